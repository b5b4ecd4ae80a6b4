/*
 * Serves the share list to the view as a table, building a row's facts and presentation only when
 * something first asks for them and caching the result in a slot beside the share. A new selection
 * either resets the model and empties the slots or, when the same shares stay in the same order,
 * renews the slots already built. Drops change nothing here; they are passed on as a signal.
 */
#include "ui/table/qt/share_table_model.hpp"

#include <algorithm>

namespace drivlet {
namespace {

QString modelText(const std::string& text) {
    return QString::fromStdString(text);
}

const char* const headers[] = {"Name", "Server", "Status", "Actions"};

}  // namespace

ShareTableModel::ShareTableModel(FactsSource facts, QObject* parent)
    : QAbstractTableModel(parent), facts_(std::move(facts)) {}

// Returns true when the model was reset. Order counts: ids A, B followed by B, A reset it, while
// A, B with A renamed only refreshes. A density change resets too, since presentations are built
// for one density. The sizes are compared first because std::equal reads as many old elements as
// there are new ones.
bool ShareTableModel::setShares(ShareSelection shares, ShareRowDensity density) {
    const bool sameIDs = density == density_ && shares.size() == shares_.size() &&
                         (shares == shares_ ||
                          std::equal(shares.begin(), shares.end(), shares_.begin(),
                                     [](const Share& a, const Share& b) { return a.id == b.id; }));
    if (!sameIDs) {
        beginResetModel();
        shares_ = std::move(shares);
        density_ = density;
        // Clearing first drops the old rows; resizing alone would keep them beside the wrong
        // shares.
        rows_.clear();
        rows_.resize(shares_.size());
        endResetModel();
        return true;
    }
    // The ids match but other fields may differ, so the new shares go in before the rows are
    // rebuilt from them.
    shares_ = std::move(shares);
    refreshRows();
    return false;
}

void ShareTableModel::refreshRows() {
    // Only rows someone has read can be out of date on screen; the rest are read when asked.
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (!rows_[i]) continue;
        auto fresh = std::make_unique<Row>(Row{shares_[i], facts_(shares_[i]), {}});
        ++factReads_;
        fresh->presentation = presentShareRow(fresh->share, fresh->facts, density_);
        const bool same = fresh->share == rows_[i]->share && fresh->facts == rows_[i]->facts;
        // The slot is replaced before the signal, so a listener reads the new row. A reference
        // obtained earlier from row() dangles from here on.
        rows_[i] = std::move(fresh);
        if (!same) {
            const int r = static_cast<int>(i);
            Q_EMIT dataChanged(index(r, 0), index(r, columnCount_ - 1));
        }
    }
}

// Fills the slot on first use, then answers from it until a refresh or reset. A position out of
// range throws from at() before shares_ is indexed, even a negative one, which converts to a huge
// unsigned value.
const ShareTableModel::Row& ShareTableModel::row(int position) const {
    auto& slot = rows_.at(static_cast<std::size_t>(position));
    if (!slot) {
        const Share& share = shares_[static_cast<std::size_t>(position)];
        slot = std::make_unique<Row>(Row{share, facts_(share), {}});
        ++factReads_;
        slot->presentation = presentShareRow(slot->share, slot->facts, density_);
    }
    return *slot;
}

std::optional<int> ShareTableModel::rowOf(const Uuid& id) const {
    for (std::size_t i = 0; i < shares_.size(); ++i)
        if (shares_[i].id == id) return static_cast<int>(i);
    return std::nullopt;
}

// The table is flat: a valid parent is a cell, and cells have no children.
int ShareTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(shares_.size());
}

int ShareTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : columnCount_;
}

QVariant ShareTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const Share& share = shares_[static_cast<std::size_t>(index.row())];
    // Answered before the column is looked at, so a cell of any column yields its share's id.
    if (role == shareIDRole) return modelText(share.id.text());
    switch (index.column()) {
        case nameColumn:
            if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return modelText(share.name);
            if (role == Qt::AccessibleDescriptionRole)
                return modelText(row(index.row()).presentation.subtitle);
            break;
        case serverColumn:
            if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return modelText(share.server);
            break;
        case statusColumn:
            if (role == Qt::DisplayRole) return modelText(row(index.row()).presentation.statusText);
            if (role == Qt::AccessibleTextRole || role == Qt::AccessibleDescriptionRole)
                return modelText(row(index.row()).presentation.summary);
            break;
        case actionsColumn:
            if (role == Qt::AccessibleTextRole) return modelText(row(index.row()).presentation.menuHelp);
            break;
        default:
            break;
    }
    return {};
}

QVariant ShareTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= columnCount_)
        return {};
    return QString::fromLatin1(headers[section]);
}

Qt::ItemFlags ShareTableModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsDropEnabled;
    // Drops stay enabled on rows that cannot be dragged; canDropMimeData refuses those.
    if (row(index.row()).presentation.draggable) flags |= Qt::ItemIsDragEnabled;
    return flags;
}

QStringList ShareTableModel::mimeTypes() const {
    return {QString::fromLatin1(ui::ShareGroupDragItem::contentType.data(),
                                static_cast<int>(ui::ShareGroupDragItem::contentType.size()))};
}

QMimeData* ShareTableModel::mimeData(const QModelIndexList& indexes) const {
    if (indexes.isEmpty()) return nullptr;
    // One selected row can arrive as several indexes, one per cell; the first decides, so a drag
    // carries a single share.
    const int position = indexes.front().row();
    // A busy share stays where it is.
    if (!row(position).presentation.draggable) return nullptr;
    const ui::ShareGroupDragItem item{shares_[static_cast<std::size_t>(position)].id,
                                      ui::ShareGroupDragItem::currentSessionID()};
    auto* data = new QMimeData;
    data->setData(mimeTypes().front(), QByteArray::fromStdString(item.encoded()));
    return data;
}

Qt::DropActions ShareTableModel::supportedDropActions() const {
    return Qt::MoveAction | Qt::CopyAction;
}

Qt::DropActions ShareTableModel::supportedDragActions() const {
    return Qt::MoveAction | Qt::CopyAction;
}

// A valid parent means the drop lies on a row; between rows or on empty space Qt passes an invalid
// one.
bool ShareTableModel::canDropMimeData(const QMimeData* data, Qt::DropAction, int, int,
                                      const QModelIndex& parent) const {
    return data && parent.isValid() && data->hasFormat(mimeTypes().front()) &&
           row(parent.row()).presentation.draggable;
}

bool ShareTableModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row,
                                   int column, const QModelIndex& parent) {
    if (!canDropMimeData(data, action, row, column, parent)) return false;
    // Each dragged item is one encoded object; the platform hands one representation.
    std::vector<ui::ShareGroupDragItem> items;
    if (const auto item =
            ui::ShareGroupDragItem::decode(data->data(mimeTypes().front()).toStdString()))
        items.push_back(*item);
    // Data of the right type that fails to decode ends here, without a signal.
    if (items.empty()) return false;
    Q_EMIT sharesDropped(items, shares_[static_cast<std::size_t>(parent.row())]);
    // The drop never moves rows here: the new order comes back with the library.
    return false;
}

}  // namespace drivlet
