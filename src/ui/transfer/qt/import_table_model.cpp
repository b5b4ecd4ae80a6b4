/*
 * Answers Qt's view queries for the import review from presentations that are built on first use
 * and held per row. A controller signal empties the affected slots and emits dataChanged; the view
 * then asks data() and flags() again, and both go through row(), which rebuilds an empty slot.
 * Nothing is written through the model, since setData is not overridden. The free functions supply
 * header titles and fit the column widths to the space available.
 */
#include "ui/transfer/qt/import_table_model.hpp"

#include <algorithm>
#include <iterator>

#include "mount/routes/finder_name_support.hpp"
#include "ui/transfer/qt/import_table_delegate.hpp"

namespace drivlet::ui {

namespace {

// Indexed by ImportTableModel::Column, as is widths below, so a new or moved column must change
// the enum, columnCount_ and both arrays together.
constexpr const char* titles[] = {"Select",         "Name",           "Server / share", "Action",
                                  "Existing share", "Mount location", "Groups",         "Password"};
constexpr int widths[] = {42, 160, 155, 90, 135, 155, 145, 180};

const QString emptyCellDash = QStringLiteral("\u2014");

// Any word other than "replace" and "new" reads as Skip, an unknown one included.
QString actionTitle(const std::string& word) {
    if (word == "replace") return QStringLiteral("Replace");
    if (word == "new") return QStringLiteral("New");
    return QStringLiteral("Skip");
}

}  // namespace

QString importColumnTitle(int column) {
    return QString::fromUtf8(titles[column]);
}
// The wider password minimum counts only here; importColumnWidths may still shrink that column
// below it.
int importColumnWidth(int column, const QFontMetrics& metrics) {
    if (column == ImportTableModel::password)
        return std::max(widths[column], ImportTableDelegate::passwordColumnWidth(metrics));
    return widths[column];
}

std::vector<int> importColumnWidths(int available, const QFontMetrics& metrics) {
    constexpr int nameColumn = 1;
    constexpr int narrowest = 42;
    std::vector<int> result;
    for (int column = 0; column < ImportTableModel::columnCount_; ++column)
        result.push_back(importColumnWidth(column, metrics));
    int total = 0;
    for (const int width : result) total += width;
    if (available >= total) {
        // The room left over goes to the two columns whose texts are as long as the user made
        // them: the name, and the mount destination, whose remark (" (Default)") follows a path.
        const int spare = available - total;
        // Halving rounds down and the name takes the rest, so an odd spare is used up: 101 gives
        // the mount location 50 and the name 51.
        result[ImportTableModel::mountLocation] += spare / 2;
        result[nameColumn] += spare - spare / 2;
        return result;
    }
    // Shrink in proportion; the rounding's remainder comes off the name.
    int given = 0;
    for (int& width : result) {
        // With the password at its base 180 the total is 1062. For 531 available the columns halve
        // to 80, 77, 45, 67, 77, 72 and 90, while the first is held at 42 instead of 21, which
        // makes 550.
        width = std::max(narrowest, width * available / total);
        given += width;
    }
    // The difference can go either way: 19 too many in that example cuts the name from 80 to 61,
    // while rounding losses alone make it negative and widen the name. With eight columns held at
    // 42 the sum never drops below 336, however little is available.
    result[nameColumn] = std::max(narrowest, result[nameColumn] - (given - available));
    return result;
}

// The number of slots is set once from the preview and never changes, so both signals are handled
// as changed contents, not as inserted or removed rows.
ImportTableModel::ImportTableModel(std::shared_ptr<ImportEditorController> controller,
                                   QObject* parent)
    : QAbstractTableModel(parent),
      controller_(std::move(controller)),
      rows_(controller_->preview().rows.size()) {
    rowChanged_ = controller_->rowChanged.connect([this](std::size_t index) {
        // Emptied before the signal goes out, because a view may read the row while dataChanged is
        // being delivered and would get the old presentation.
        rows_.at(index).reset();
        const int row = static_cast<int>(index);
        Q_EMIT dataChanged(this->index(row, 0), this->index(row, columnCount_ - 1));
    });
    rowsChanged_ = controller_->rowsChanged.connect([this] {
        for (auto& row : rows_) row.reset();
        // Without rows the last index would be row -1, so nothing is emitted.
        if (!rows_.empty()) {
            Q_EMIT dataChanged(index(0, 0),
                               index(static_cast<int>(rows_.size()) - 1, columnCount_ - 1));
        }
    });
}

int ImportTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int ImportTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : columnCount_;
}

// The returned reference holds until a controller signal empties this slot. An index outside the
// table, negative ones included, makes at() throw.
const ImportRowPresentation& ImportTableModel::row(int index) const {
    auto& cached = rows_.at(static_cast<std::size_t>(index));
    if (!cached) {
        cached = presentImportRow(controller_->preview(), controller_->review(),
                                  static_cast<std::size_t>(index));
    }
    return *cached;
}

QVariant ImportTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const ImportRowPresentation& p = row(index.row());
    const auto text = [](const std::string& s) { return QString::fromStdString(s); };
    if (role == Qt::CheckStateRole && index.column() == select) {
        return p.included ? Qt::Checked : Qt::Unchecked;
    }
    if (role == Qt::AccessibleTextRole && index.column() == select) return text(p.includeLabel);
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
    const bool tip = role == Qt::ToolTipRole;
    switch (index.column()) {
        case select:
            return tip ? QVariant() : QVariant();
        case name:
            // Where Finder names are not supported, the notice follows the row's own help on a new
            // line, or stands alone if that help is empty.
            if (tip && p.finderName && !FinderNameSupport::current().isSupported)
                return text(p.nameHelp.empty() ? std::string(importVolumeNameUnusable)
                                               : p.nameHelp + "\n" + importVolumeNameUnusable);
            if (tip) return text(p.nameHelp);
            return text(p.nameText);
        case serverShare:
            return text(p.serverShare);
        case action:
            return tip ? QVariant() : QVariant(actionTitle(p.actionWord));
        case existingShare: {
            if (!p.replaces) return tip ? QVariant() : QVariant(emptyCellDash);
            if (tip) return QStringLiteral("Choose the saved share to replace");
            for (const auto& choice : p.replacementChoices) {
                if (choice.id == p.targetID) return text(choice.title);
            }
            // A target that matches none of the choices leaves the cell blank, unlike the dash of
            // a row that replaces nothing.
            return QString();
        }
        case mountLocation:
            if (p.skipped) return tip ? QVariant() : QVariant(emptyCellDash);
            if (tip) return text(p.mountHelp);
            return p.folderEditable ? text(p.folderText) : text(p.mountText);
        case groups:
            if (p.skipped) return tip ? QVariant() : QVariant(emptyCellDash);
            return tip ? text("Destination groups: " + p.groupsSummary) : text(p.groupsSummary);
        case password:
            if (p.skipped) return tip ? QVariant() : QVariant(emptyCellDash);
            if (p.guest) {
                return tip ? QStringLiteral("Guest shares connect without a password.")
                           : text(p.passwordPlaceholder);
            }
            // Only the help text is handed out; the display role stays empty for a row that needs
            // a password.
            return tip ? text(p.passwordHelp) : QVariant();
        default:
            return {};
    }
}

QVariant ImportTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // The range check protects importColumnTitle, which indexes its array unchecked.
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < columnCount_) {
        return importColumnTitle(section);
    }
    return {};
}

Qt::ItemFlags ImportTableModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled;
    // During a save every cell is disabled, whatever its row would allow.
    if (controller_->saving()) return Qt::NoItemFlags;
    const ImportRowPresentation& p = row(index.row());
    if ((index.column() == name && p.nameEditable) ||
        (index.column() == mountLocation && p.folderEditable) ||
        (index.column() == password && p.passwordControl)) {
        flags |= Qt::ItemIsEditable;
    }
    return flags;
}

}  // namespace drivlet::ui
