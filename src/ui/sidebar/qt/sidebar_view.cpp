/*
 * Shows the library entries and groups as one flat list, with a header above and a settings button
 * below. refresh() builds a SidebarContent from the window's model and state and gives it to
 * SidebarListModel, which either updates rows in place or resets; after a reset, placeRowWidgets()
 * puts real widgets on the rows without an entry. SidebarDelegate paints the entry rows from the
 * model's roles. Clicks write the scope into the window's state, and selectCurrentScope() carries
 * it back to the list, with rebuilding_ keeping the two from answering each other. SidebarList
 * turns drag events into the callbacks that SidebarView installs.
 */
#include "ui/sidebar/qt/sidebar_view.hpp"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/common/qt/drivlet_palette.hpp"
#include "ui/common/qt/symbol_icon.hpp"
#include "ui/main/qt/main_window_view.hpp"
#include "ui/main/qt/share_drag_mime.hpp"
#include "ui/main/share_group_drag_item.hpp"
#include "ui/sidebar/qt/count_badge.hpp"

namespace drivlet::ui {

namespace {

QString text(const std::string& value) {
    return QString::fromStdString(value);
}

QLabel* plainLabel(const QString& value, QWidget* parent) {
    auto* label = new QLabel(value, parent);
    // Without this, QLabel guesses the format and could read a text with tags as markup.
    label->setTextFormat(Qt::PlainText);
    return label;
}

QToolButton* plainButton(const QString& title, std::string_view symbol, const QColor& accent,
                         QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    // A single ampersand in button text marks a shortcut letter and is not drawn. Doubling it
    // keeps it visible: "R&D" is stored as "R&&D" and shows as "R&D".
    button->setText(QString(title).replace(QLatin1Char('&'), QStringLiteral("&&")));
    button->setIcon(SymbolIcon::icon(symbol, accent));
    button->setToolButtonStyle(title.isEmpty() ? Qt::ToolButtonIconOnly
                                               : Qt::ToolButtonTextBesideIcon);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

}  // namespace

// MARK: rows

std::vector<SidebarListModel::Row> SidebarListModel::rowsOf(const SidebarContent& content) {
    std::vector<Row> rows;
    // Room for the entries plus the two headers and the optional button row: 4 library entries and
    // 2 groups reserve 9 places.
    rows.reserve(content.libraryEntries.size() + content.groupEntries.size() + 3);
    rows.push_back({RowKind::libraryHeader, std::nullopt, {}});
    for (const auto& entry : content.libraryEntries) rows.push_back({RowKind::entry, entry, {}});
    rows.push_back({RowKind::groupsHeader, std::nullopt, {}});
    for (const auto& entry : content.groupEntries) rows.push_back({RowKind::entry, entry, {}});
    if (content.showsAddGroupButton) rows.push_back({RowKind::addGroupButton, std::nullopt, {}});
    return rows;
}

int SidebarListModel::rowCount(const QModelIndex& parent) const {
    // The list is flat, so a valid parent, which would be one of the rows, has no children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant SidebarListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
    const Row& row = rows_[static_cast<std::size_t>(index.row())];
    // A row without an entry is covered by a widget and has nothing to report but its size. The
    // size is invalid until setWidgetRowSize() stores one, so a freshly reset row falls back to
    // the delegate's own measure.
    if (!row.entry) {
        if (role == Qt::SizeHintRole && row.widgetSize.isValid()) return row.widgetSize;
        return {};
    }
    const SidebarEntry& entry = *row.entry;
    switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return text(entry.title);
        case Qt::ToolTipRole:
            // Tooltips detect rich text by themselves. The conversion escapes the title, so a name
            // containing tags appears literally.
            return Qt::convertFromPlainText(text(entry.title));
        case SymbolRole:
            return text(entry.symbol);
        case CountRole:
            // No count gives an invalid QVariant, not an empty text; the delegate tests isValid()
            // to decide whether to draw a badge.
            return entry.count ? QVariant(text(*entry.count)) : QVariant();
        case AccentedRole:
            return entry.accented;
        case TargetedRole:
            return entry.targeted;
        case ShareAddedRole:
            return entry.showsShareAdded;
        default:
            return {};
    }
}

Qt::ItemFlags SidebarListModel::flags(const QModelIndex& index) const {
    // Rows covered by widgets get no flags, so neither mouse nor keyboard can make them the
    // selection.
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size()) ||
        !rows_[static_cast<std::size_t>(index.row())].entry)
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

// Returns true after a reset, which tells the caller that the row widgets are gone and must be
// placed again.
bool SidebarListModel::show(const SidebarContent& content) {
    std::vector<Row> rows = rowsOf(content);
    // Two lists count as the same when kinds and scopes match in order and number. A renamed group
    // or a new count keeps the rows; an added, removed or moved group does not.
    const bool sameRows = std::equal(
        rows.begin(), rows.end(), rows_.begin(), rows_.end(), [](const Row& a, const Row& b) {
            return a.kind == b.kind && (a.entry ? a.entry->scope : std::optional<ShareScope>()) ==
                                           (b.entry ? b.entry->scope : std::optional<ShareScope>());
        });
    if (!sameRows) {
        // The view drops its index widgets on a reset, and the selection with them, so this path
        // is taken just when the rows themselves differ.
        beginResetModel();
        rows_ = std::move(rows);
        endResetModel();
        return true;
    }
    // The lengths are equal here, so one index serves both lists. Rows without an entry compare
    // equal and are skipped, which keeps their widgets and stored sizes.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].entry == rows_[i].entry) continue;
        rows_[i].entry = std::move(rows[i].entry);
        const QModelIndex changed = index(static_cast<int>(i));
        Q_EMIT dataChanged(changed, changed);
    }
    return false;
}

void SidebarListModel::setWidgetRowSize(int row, QSize size) {
    if (row < 0 || row >= static_cast<int>(rows_.size())) return;
    rows_[static_cast<std::size_t>(row)].widgetSize = size;
    // The announcement makes the view lay the row out again with the new size.
    Q_EMIT dataChanged(index(row), index(row), {Qt::SizeHintRole});
}

SidebarListModel::RowKind SidebarListModel::kindAt(int row) const {
    // at() throws for a row outside the list, whereas entryAt() answers null; callers have to pass
    // a row below rowCount().
    return rows_.at(static_cast<std::size_t>(row)).kind;
}

const SidebarEntry* SidebarListModel::entryAt(int row) const {
    // Callers pass the row of an invalid index, which is -1, and rely on getting null. The pointer
    // leads into rows_ and must not be kept across show().
    if (row < 0 || row >= static_cast<int>(rows_.size())) return nullptr;
    const auto& entry = rows_[static_cast<std::size_t>(row)].entry;
    return entry ? &*entry : nullptr;
}

int SidebarListModel::rowOf(const ShareScope& scope) const {
    for (std::size_t row = 0; row < rows_.size(); ++row)
        if (rows_[row].entry && rows_[row].entry->scope == scope) return static_cast<int>(row);
    // Also the answer for a scope that no longer has a row, such as that of a deleted group.
    return -1;
}

// MARK: painting

QSize SidebarDelegate::sizeHint(const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
    // Only rows covered by a widget report a size of their own; the others are measured here.
    const QVariant widgetSize = index.data(Qt::SizeHintRole);
    if (widgetSize.isValid()) return widgetSize.toSize();
    const QFont& font = option.font;
    // The row is as high as the tallest of symbol, title and badge, so a row with a badge is never
    // too low for it.
    int height = std::max(symbolSize, QFontMetrics(font).height());
    const QVariant count = index.data(SidebarListModel::CountRole);
    if (count.isValid())
        height =
            std::max(height, CountBadge::size(CountBadge::font(font), count.toString()).height());
    // The width covers symbol and title but not the badge or check mark; paint() takes the room
    // for those from the title and shortens it.
    return {symbolSize + spacing + QFontMetrics(font).horizontalAdvance(index.data().toString()) +
                2 * horizontalInset,
            height + 2 * verticalInset};
}

void SidebarDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
    // A row without a symbol is one covered by a widget, and painting a panel there would show
    // behind the widget.
    if (!index.data(SidebarListModel::SymbolRole).isValid()) return;
    // A copy, because initStyleOption() fills the option in and the one passed here is const.
    QStyleOptionViewItem panel = option;
    initStyleOption(&panel, index);
    const QWidget* view = option.widget;
    QStyle* style = view ? view->style() : QApplication::style();
    // The selection (or hover) behind the row, as the style draws it for any item.
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &panel, painter, view);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QPalette& colours = option.palette;
    // Drawn after the style's panel and before the contents, so the tint covers a selection but
    // not the symbol or text.
    if (index.data(SidebarListModel::TargetedRole).toBool()) {
        QColor fill = drivletAccent(colours);
        fill.setAlphaF(0.16);
        painter->setPen(Qt::NoPen);
        painter->setBrush(fill);
        painter->drawRoundedRect(QRectF(option.rect), 8, 8);
    }

    // Only the selected entry's symbol is not accented. Its title and badge take the selected
    // foreground too: the window's own text colours do not read on the selection tint.
    const bool selected = !index.data(SidebarListModel::AccentedRole).toBool();
    const QColor selectedText = colours.color(QPalette::HighlightedText);
    QRect content =
        option.rect.adjusted(horizontalInset, verticalInset, -horizontalInset, -verticalInset);
    // Centres a square vertically in the row: with a top of 4, a height of 20 and a side of 16, it
    // starts at 4 + (20 - 16) / 2 = 6.
    const auto centredSquare = [&](int x, int side) {
        return QRect(x, content.top() + (content.height() - side) / 2, side, side);
    };
    SymbolIcon::paint(*painter, centredSquare(content.left(), symbolSize),
                      index.data(SidebarListModel::SymbolRole).toString().toStdString(),
                      selected ? selectedText : drivletAccent(colours));
    // This is the first x to the right of the free room, since QRect::right() is the last pixel
    // inside. Pieces are placed from the right and move it left. From 200, a badge 30 wide starts
    // at 170 and the gap leaves 164; with the title starting at 30, its width is 134.
    int right = content.right() + 1;
    if (index.data(SidebarListModel::ShareAddedRole).toBool()) {
        right -= symbolSize;
        SymbolIcon::paint(*painter, centredSquare(right, symbolSize), "checkmark.circle.fill",
                          QColor(52, 199, 89));
        right -= spacing;
    }
    const QVariant count = index.data(SidebarListModel::CountRole);
    if (count.isValid()) {
        const QFont badgeFont = CountBadge::font(option.font);
        const QSize badge = CountBadge::size(badgeFont, count.toString());
        right -= badge.width();
        CountBadge::paint(
            *painter,
            QRect(QPoint(right, content.top() + (content.height() - badge.height()) / 2), badge),
            badgeFont, count.toString(), selected ? selectedText : secondaryLabel(colours));
        right -= 6;  // the least room between the title and what follows it
    }
    const int titleLeft = content.left() + symbolSize + spacing;
    // In a very narrow column the pieces on the right can pass the title's start; the width then
    // stops at 0 instead of turning negative.
    const QRect title(titleLeft, content.top(), std::max(0, right - titleLeft), content.height());
    painter->setFont(option.font);
    painter->setPen(selected ? selectedText : colours.color(QPalette::Text));
    painter->drawText(title, Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(option.font)
                          .elidedText(index.data().toString(), Qt::ElideRight, title.width()));
    painter->restore();
}

// MARK: the list

SidebarList::SidebarList(QWidget* parent) : QListView(parent) {
    setAcceptDrops(true);
    // The view's own indicator would mark a place between rows. Drops here go onto a group, which
    // the delegate tints through TargetedRole.
    setDropIndicatorShown(false);
    setDragDropMode(QAbstractItemView::DropOnly);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

int SidebarList::currentRow() const {
    return currentIndex().isValid() ? currentIndex().row() : -1;
}

void SidebarList::setCurrentRow(int row) {
    // A negative row, or a list without a model, gives an invalid index, which clears the current
    // row.
    setCurrentIndex(model() && row >= 0 ? model()->index(row, 0) : QModelIndex());
}

void SidebarList::dragEnterEvent(QDragEnterEvent* event) {
    // Entering is treated as a first move, so the group under the pointer is marked and the drag
    // accepted without waiting for another event.
    dragMoveEvent(event);
}

void SidebarList::dragMoveEvent(QDragMoveEvent* event) {
    const auto group = groupAt ? groupAt(event->position().toPoint()) : std::nullopt;
    // The group left behind is released before the new one is marked, so two groups are not
    // targeted together. Moving from group A to B sends false for A, then true for B.
    if (hovered_ && hovered_ != group && setDropTarget) setDropTarget(false, *hovered_);
    hovered_ = group;
    if (!group ||
        !event->mimeData()->hasFormat(text(std::string(ShareGroupDragItem::contentType)))) {
        event->ignore();
        return;
    }
    // Sent again for each accepted move over the same group, so the callback has to cope with
    // repeats.
    if (setDropTarget) setDropTarget(true, *group);
    event->acceptProposedAction();
}

void SidebarList::dragLeaveEvent(QDragLeaveEvent* event) {
    if (hovered_ && setDropTarget) setDropTarget(false, *hovered_);
    hovered_.reset();
    event->accept();
}

void SidebarList::dropEvent(QDropEvent* event) {
    const auto group = groupAt ? groupAt(event->position().toPoint()) : std::nullopt;
    // No leave event follows a drop, so the mark is removed here, whether or not the drop is then
    // taken.
    if (hovered_ && setDropTarget) setDropTarget(false, *hovered_);
    hovered_.reset();
    // The callback runs only over a group, and its result decides the answer to the drag's source:
    // a refused drop is ignored, not accepted.
    const bool taken = group && drop && drop(event->mimeData(), *group);
    if (taken) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

// MARK: the column

SidebarView::SidebarView(MainWindowView& window, MainExecutor& executor,
                         std::function<void()> openSettings, QWidget* parent)
    : QWidget(parent),
      window_(window),
      actions_(window.input().sharedModel(), window.sharedState(), executor) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QWidget(this);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(20, 12, 20, 22);
    headerRow->setSpacing(11);
    auto* icon = new QLabel(header);
    const QIcon appIcon = QIcon::fromTheme(QStringLiteral("drivlet"));
    // When the icon theme has no application icon, a drawn symbol takes its place at the same
    // size.
    icon->setPixmap(appIcon.isNull()
                        ? SymbolIcon::icon("externaldrive", drivletAccent(this), 26).pixmap(30, 30)
                        : appIcon.pixmap(30, 30));
    icon->setFixedSize(30, 30);
    headerRow->addWidget(icon);
    auto* title = plainLabel(QStringLiteral("Drivlet"), header);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.25);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    headerRow->addWidget(title);
    headerRow->addStretch(1);
    layout->addWidget(header);

    list_ = new SidebarList(this);
    // Model and delegate are children of the list and go with it, so rows_ needs no deletion of
    // its own.
    rows_ = new SidebarListModel(list_);
    list_->setModel(rows_);
    list_->setItemDelegate(new SidebarDelegate(list_));
    layout->addWidget(list_, 1);
    list_->groupAt = [this](const QPoint& point) -> std::optional<Uuid> {
        // The point is in viewport coordinates, as both drag events and context menu requests give
        // it. Off the rows, indexAt() has row -1 and entryAt() gives null.
        const SidebarEntry* entry = rows_->entryAt(list_->indexAt(point).row());
        if (!entry || !entry->groupID) return std::nullopt;
        return entry->groupID;
    };
    list_->setDropTarget = [this](bool hovering, const Uuid& id) {
        actions_.setDropTarget(hovering, id);
    };
    list_->drop = [this](const QMimeData* data, const Uuid& id) {
        // The group is looked up again at the moment of the drop. If it has gone since the drag
        // began, the result is false and the drop is refused.
        const auto group = groupNamed(id);
        return group && actions_.acceptDroppedShare(acceptedShareDrop(data), *group);
    };
    // This must come after setModel(), which gives the view a new selection model; a connection
    // made earlier would listen to the wrong one.
    QObject::connect(list_->selectionModel(), &QItemSelectionModel::currentChanged, this,
                     [this](const QModelIndex& current) {
                         const SidebarEntry* entry = rows_->entryAt(current.row());
                         // While rebuilding_ is set, the change comes from this class and not the
                         // user, so it must not be written to the state. An invalid index has no
                         // entry and leaves the scope alone.
                         if (rebuilding_ || !entry) return;
                         if (window_.state().scope.value() != entry->scope)
                             window_.state().scope.set(entry->scope);
                     });
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // Anywhere but on a group there is no menu.
        const auto group = list_->groupAt(at);
        if (!group) return;
        QMenu* menu = makeGroupMenu(*group, this);
        // popup() returns at once, so the menu cannot be deleted after the call. Without this
        // attribute, each request would leave a menu behind as a child of the view.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(list_->viewport()->mapToGlobal(at));
    });

    settings_ = plainButton(QStringLiteral("Settings"), "gearshape", drivletAccent(this), this);
    settings_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* settingsBox = new QWidget(this);
    auto* settingsRow = new QHBoxLayout(settingsBox);
    settingsRow->setContentsMargins(20, 20, 20, 20);
    settingsRow->addWidget(settings_);
    layout->addWidget(settingsBox);
    QObject::connect(settings_, &QAbstractButton::clicked, this, [openSettings] {
        if (openSettings) openSettings();
    });

    connections_.push_back(window_.refreshed.connect([this] { refresh(); }));
    // The signal reports later changes only; this call fills the list the first time.
    refresh();
}

// Returns a copy, so the result stays valid when the library changes; nothing when the group does
// not exist.
std::optional<ShareGroup> SidebarView::groupNamed(const Uuid& id) const {
    for (const auto& group : window_.model().library.value().groups)
        if (group.id == id) return group;
    return std::nullopt;
}

int SidebarView::rowOfGroup(const Uuid& groupID) const {
    return rows_->rowOf(ShareScope::group(groupID));
}

void SidebarView::refresh() {
    SidebarContent content = SidebarContent::make(
        window_.model(), window_.state(),
        [](std::size_t n) { return QLocale().toString(static_cast<qulonglong>(n)).toStdString(); });
    // The window refreshes for any change of the model or its state; most leave the entries as
    // they are.
    if (shown_ && content == content_) {
        // The scope is applied even when the entries are unchanged, in case the list's current row
        // differs from it.
        selectCurrentScope();
        return;
    }
    // From now on equal content may be skipped. Before the first pass, content_ holds a default
    // value that says nothing about what is on screen.
    shown_ = true;
    content_ = std::move(content);
    // Changes of the current row while the model is being replaced must not reach the state, or a
    // reset could overwrite the user's scope.
    rebuilding_ = true;
    if (rows_->show(content_)) placeRowWidgets();
    rebuilding_ = false;
    // A reset loses the current row, so it is restored from the state. This has to come after the
    // guarded stretch, because selectCurrentScope() clears rebuilding_ itself when it ends.
    selectCurrentScope();
}

void SidebarView::placeRowWidgets() {
    // The view takes ownership of the widget, which is why the callers create it without a parent.
    // The model then stores its size hint, so the delegate gives the row enough height.
    const auto place = [this](int row, QWidget* widget) {
        list_->setIndexWidget(rows_->index(row), widget);
        rows_->setWidgetRowSize(row, widget->sizeHint());
    };
    // The section headers start where the entries' symbols do, not at the list's edge.
    QLabel* libraryHeader = plainLabel(QStringLiteral("Library"), nullptr);
    libraryHeader->setContentsMargins(6, 0, 6, 0);
    // rowsOf() puts the library header first, so its row needs no search.
    place(0, libraryHeader);

    // The button's row is optional and the previous button went with the reset, so the pointer
    // must not keep its old value. addGroup_ needs no such step: the groups header is in each list
    // of rows.
    addAGroup_ = nullptr;
    for (int row = 0; row < rows_->rowCount(); ++row) {
        if (rows_->kindAt(row) == SidebarListModel::RowKind::groupsHeader) {
            auto* groupsHeader = new QWidget;
            auto* groupsRow = new QHBoxLayout(groupsHeader);
            groupsRow->setContentsMargins(6, 8, 6, 0);
            groupsRow->addWidget(plainLabel(QStringLiteral("Groups"), groupsHeader));
            groupsRow->addStretch(1);
            auto* add = plainButton(QString(), "plus", drivletAccent(this), groupsHeader);
            // The button has an icon and no text, so the tooltip and the accessible name are what
            // tells its purpose.
            add->setToolTip(QStringLiteral("Add Group"));
            add->setAccessibleName(QStringLiteral("Add Group"));
            QObject::connect(add, &QAbstractButton::clicked, this, [this] { actions_.addGroup(); });
            groupsRow->addWidget(add);
            addGroup_ = add;
            place(row, groupsHeader);
        } else if (rows_->kindAt(row) == SidebarListModel::RowKind::addGroupButton) {
            auto* button = plainButton(QStringLiteral("Add a group"), "folder.badge.plus",
                                       drivletAccent(this), nullptr);
            QPalette accented = button->palette();
            accented.setColor(QPalette::ButtonText, drivletAccent(this));
            button->setPalette(accented);
            QObject::connect(button, &QAbstractButton::clicked, this,
                             [this] { actions_.addGroup(); });
            addAGroup_ = button;
            place(row, button);
        }
    }
}

void SidebarView::selectCurrentScope() {
    // Keeps the selection made here from being reported back as if the user had clicked.
    rebuilding_ = true;
    const auto selected = window_.state().scope.value();
    // -1 stands for no scope as well as for a scope without a row; in both cases nothing is
    // selected.
    const int selectedRow = selected ? rows_->rowOf(*selected) : -1;
    if (list_->currentRow() != selectedRow) list_->setCurrentRow(selectedRow);
    // Current row and selection are separate in a Qt view, so the selection is cleared explicitly.
    if (selectedRow < 0) list_->clearSelection();
    rebuilding_ = false;
}

QMenu* SidebarView::makeGroupMenu(const Uuid& groupID, QWidget* parent) {
    auto* menu = new QMenu(parent);
    menu->setAttribute(Qt::WA_WindowPropagation);
    const auto group = groupNamed(groupID);
    // A group that has gone leaves the menu empty, but the caller still gets a menu, never null.
    if (!group) return menu;
    // Worked out once, when the menu is built; the entries do not follow later changes while the
    // menu is open.
    const auto state = GroupMenuState::make(window_.model(), *group);
    auto* mount = menu->addAction(QStringLiteral("Mount All"));
    mount->setEnabled(state.mountAllEnabled);
    QObject::connect(mount, &QAction::triggered, this,
                     [this, g = *group] { actions_.mountAll(g); });
    auto* unmount = menu->addAction(QStringLiteral("Unmount All"));
    unmount->setEnabled(state.unmountAllEnabled);
    QObject::connect(unmount, &QAction::triggered, this,
                     [this, g = *group] { actions_.unmountAll(g); });
    menu->addSeparator();
    auto* edit = menu->addAction(QStringLiteral("Edit…"));
    edit->setEnabled(state.editEnabled);
    QObject::connect(edit, &QAction::triggered, this,
                     [this, g = *group] { actions_.editGroup(g); });
    auto* remove = menu->addAction(QStringLiteral("Delete…"));
    remove->setEnabled(state.deleteEnabled);
    QObject::connect(remove, &QAction::triggered, this,
                     [this, g = *group] { actions_.deleteGroup(g); });
    return menu;
}

}  // namespace drivlet::ui
