/*
 * Shows the shares in a table and keeps it in step with the app model and the host. Change signals
 * from both lead to refresh(), which either re-reads the rows already shown or puts a newly sorted
 * list in their place, then brings the selection and the sort arrow in line with the host. User
 * input runs the other way: clicks, menu choices and drops become calls on the host or on
 * ShareTableActions rather than edits of the rows. syncingSelection_ keeps the two directions
 * apart, so that a selection set by a refresh is not reported back as the user's choice.
 */
#include "ui/table/qt/share_table_view.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <QTextDocument>
#include <QVBoxLayout>
#include <algorithm>

#include "model/app_model.hpp"
#include "ui/common/qt/drivlet_palette.hpp"
#include "ui/table/share_row_facts.hpp"
#include "ui/table/share_table_actions.hpp"
#include "ui/table/share_table_rules.hpp"

namespace drivlet {
namespace {

QString tableText(const std::string& text) {
    return QString::fromStdString(text);
}

// Qt reads "&" in menu and button texts as a mnemonic marker.
QString menuText(const std::string& text) {
    // "R&D" becomes "R&&D", which Qt draws as "R&D"; with a single "&" the sign would vanish and D
    // would become the shortcut.
    return tableText(text).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

}  // namespace

// The host is held by reference and has to outlive the view. refresh() comes last because it
// already uses the table, its headers, the row model and the selection model.
ShareTableView::ShareTableView(std::shared_ptr<AppModel> model, ShareTableHost& host,
                               std::shared_ptr<platform::Workspace> workspace, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), host_(host), workspace_(std::move(workspace)) {
    setObjectName(QStringLiteral("shareTableView"));
    table_ = new QTableView(this);
    table_->setObjectName(QStringLiteral("shareTable"));
    // The callback looks at selectedGroup_ each time a row is read, not once at construction.
    // refresh() therefore has to store the group before it touches the rows, or they would carry
    // positions from the group shown before.
    rows_ = new ShareTableModel(
        [this](const Share& share) {
            return gatherShareRowFacts(*model_, share, selectedGroup_ ? &*selectedGroup_ : nullptr);
        },
        this);
    delegate_ = new ShareRowDelegate(this);
    table_->setModel(rows_);
    table_->setItemDelegate(delegate_);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setAlternatingRowColors(false);
    table_->setShowGrid(false);
    table_->setWordWrap(false);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setMouseTracking(true);
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    table_->setContextMenuPolicy(Qt::CustomContextMenu);
    table_->setDragEnabled(true);
    table_->setAcceptDrops(true);
    table_->setDropIndicatorShown(true);
    table_->setDragDropOverwriteMode(true);
    table_->setDragDropMode(QAbstractItemView::DragDrop);
    table_->setDefaultDropAction(Qt::MoveAction);
    ui::applySelectionTint(table_);

    QHeaderView* header = table_->horizontalHeader();
    header->setSectionsClickable(true);
    header->setSectionsMovable(false);
    header->setHighlightSections(false);
    header->setMinimumSectionSize(1);
    header->setSectionResizeMode(ShareTableModel::nameColumn, QHeaderView::Stretch);
    // The Status column holds its own words whole in this font, wider than its least where
    // they need it.
    const int status = ShareRowDelegate::statusColumnWidth(table_->font(), statusWidth);
    for (const auto& [column, width] : {std::pair{ShareTableModel::serverColumn, serverWidth},
                                        std::pair{ShareTableModel::statusColumn, status},
                                        std::pair{ShareTableModel::actionsColumn, actionsWidth}}) {
        header->setSectionResizeMode(column, QHeaderView::Fixed);
        header->resizeSection(column, width);
    }
    // With Status at 145 this is 180 + 125 + 145 + 175 + 2 = 627; a font that needs a wider Status
    // column raises the minimum by the same amount instead of taking it from Name.
    table_->setMinimumWidth(nameMinimumWidth + serverWidth + status + actionsWidth + 2);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(table_);

    connect(header, &QHeaderView::sectionClicked, this, &ShareTableView::headerClicked);
    // setModel() created this selection model. Setting another model later would bring a new one,
    // and this connection would stay behind on the old one.
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &ShareTableView::selectionDidChange);
    // A double-click on a row's control is two clicks on it (see eventFilter).
    table_->viewport()->installEventFilter(this);
    // Passes on only the row's id, so that openSelectedShare() works from the library's current
    // shares rather than from the row's snapshot.
    connect(table_, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
        if (!index.isValid()) return;
        openSelectedShare({rows_->shares().at(static_cast<std::size_t>(index.row())).id});
    });
    connect(table_, &QTableView::customContextMenuRequested, this, [this](const QPoint& at) {
        const QModelIndex index = table_->indexAt(at);
        if (!index.isValid()) return;
        // A menu only for a share the library still holds.
        const auto share =
            libraryShare(rows_->shares().at(static_cast<std::size_t>(index.row())).id);
        if (!share) return;
        showMenu(makeShareRowMenu(*share, this), table_->viewport()->mapToGlobal(at));
    });
    connect(delegate_, &ShareRowDelegate::controlClicked, this, &ShareTableView::controlClicked);
    connect(rows_, &ShareTableModel::sharesDropped, this, &ShareTableView::sharesDropped);

    // Both callbacks capture a bare `this`, so their connections are kept in connections_ and must
    // not outlast the view.
    connections_.push_back(model_->objectWillChange.connect([this] { scheduleRefresh(); }));
    connections_.push_back(host_.changed.connect([this] { scheduleRefresh(); }));
    refresh();
}

// Lets go of the model's and the host's callbacks first, while refreshLater_ and the other members
// they reach still exist.
ShareTableView::~ShareTableView() {
    connections_.clear();
}

void ShareTableView::scheduleRefresh() {
    // A will-change notice comes before the value is stored: read it on the next turn.
    refreshLater_.schedule();
}

// Collects the inputs that decide which rows appear and in what order, and compares them with
// those of the last full update. Equal inputs mean the same list, so only facts are read again;
// otherwise the shares are filtered, sorted and handed to the row model anew.
void ShareTableView::refresh() {
    refreshLater_.done();
    selectedGroup_ = host_.selectedGroup();
    RowsKey key;
    const auto searchIndex = model_->searchIndex();
    // Compared by address, not content: a new index object counts as a changed library. As the key
    // shares ownership, the old object stays alive and its address cannot be reused for a new one.
    key.library = searchIndex;
    key.scope = host_.scope();
    // Mount changes can add or remove rows only in this scope. Elsewhere both fields keep their
    // defaults, so a mount or status change leaves the key equal and takes the cheaper path.
    if (key.scope && key.scope->kind() == ShareScope::Kind::mounted) {
        key.mounts = model_->mountIndex();
        key.statusAvailable = !model_->statusError->has_value();
    }
    key.search = host_.search();
    key.sortOrder = host_.sortOrder();
    // On the first call rowsKey_ is empty and differs from any key, which forces the full path.
    // The density is asked for the current row count, which is still right here because an equal
    // key stands for the same list.
    const bool sameRows =
        rowsKey_ == key &&
        host_.rowDensity(static_cast<std::size_t>(rows_->rowCount())) == rows_->density();
    // Keeps selection changes that come from updating the rows away from the host, which would
    // otherwise lose its selected share. The former value is restored afterwards, so nested use
    // does not lift the guard too early.
    const bool wasSyncing = std::exchange(syncingSelection_, true);
    if (sameRows) {
        rows_->refreshRows();
    } else {
        const ShareSelection visible = host_.visibleShares();
        const ShareRowDensity density = host_.rowDensity(visible.size());
        ShareSelection shares = ranks_.sorted(visible, key.sortOrder, searchIndex);
        const int height = ShareRowDelegate::rowHeight(density, table_->font());
        if (table_->verticalHeader()->defaultSectionSize() != height)
            table_->verticalHeader()->setDefaultSectionSize(height);
        rows_->setShares(std::move(shares), density);
        // Moved only now, since the sort above still reads key.sortOrder.
        rowsKey_ = std::move(key);
    }
    syncingSelection_ = wasSyncing;
    // Needed on both paths: the host's selected share can change while the rows stay the same.
    syncSelection();
    applySortIndicator();
}

// Makes the table follow the host: the selected id is looked up among the rows, wherever sorting
// has put it. If that share is not listed, the table's selection is cleared without telling the
// host, so the row is selected again once the share reappears and the host still names it.
void ShareTableView::syncSelection() {
    const std::optional<Uuid> wanted = host_.selectedShare();
    const std::optional<int> row = wanted ? rows_->rowOf(*wanted) : std::nullopt;
    QItemSelectionModel* selection = table_->selectionModel();
    const QModelIndexList current = selection->selectedRows();
    // Leaves a selection that is already right untouched.
    if (row && current.size() == 1 && current.front().row() == *row) return;
    if (!row && current.isEmpty()) return;
    const bool wasSyncing = std::exchange(syncingSelection_, true);
    if (row)
        selection->select(rows_->index(*row, 0),
                          QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    else
        selection->clearSelection();
    syncingSelection_ = wasSyncing;
}

// Carries the user's selection to the host as an id, because row numbers change with sorting and
// filtering. No selected row is passed on as no share.
void ShareTableView::selectionDidChange() {
    if (syncingSelection_) return;
    const QModelIndexList selected = table_->selectionModel()->selectedRows();
    if (selected.size() == 1)
        host_.setSelectedShare(
            rows_->shares().at(static_cast<std::size_t>(selected.front().row())).id);
    else
        host_.setSelectedShare(std::nullopt);
}

// The header can show one arrow, so only the first comparator counts. A leading field other than
// name puts the arrow on Server.
void ShareTableView::applySortIndicator() {
    QHeaderView* header = table_->horizontalHeader();
    const std::vector<ShareComparator> order = host_.sortOrder();
    if (order.empty()) {
        header->setSortIndicatorShown(false);
        return;
    }
    const int column = order.front().field == ShareComparator::Field::name
                           ? ShareTableModel::nameColumn
                           : ShareTableModel::serverColumn;
    // Setting the arrow from code emits sortIndicatorChanged as a user's click does; it is blocked
    // because the arrow merely mirrors an order the host already has.
    const QSignalBlocker blocker(header);
    header->setSortIndicatorShown(true);
    header->setSortIndicator(column,
                             order.front().ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

void ShareTableView::headerClicked(int section) {
    // Status and Actions do not sort.
    if (section == ShareTableModel::nameColumn)
        host_.setSortOrder(
            sortOrderAfterHeaderClick(host_.sortOrder(), ShareComparator::Field::name));
    else if (section == ShareTableModel::serverColumn)
        host_.setSortOrder(
            sortOrderAfterHeaderClick(host_.sortOrder(), ShareComparator::Field::server));
    // Runs for Status and Actions too: QHeaderView moves its own arrow to a clicked section, and
    // this puts it back where the host's order wants it.
    applySortIndicator();
}

// Goes through the row's cells with the delegate's layout(), using the same facts, density and
// font as isOnControl(), and returns the first part that matches. A row not read yet is read from
// the app model on the way.
QRect ShareTableView::controlRect(int row, RowControl control) const {
    if (row < 0 || row >= rows_->rowCount()) return {};
    for (int column = 0; column < rows_->columnCount(); ++column) {
        const QModelIndex index = rows_->index(row, column);
        const QRect cell = table_->visualRect(index);
        for (const auto& part : ShareRowDelegate::layout(rows_->row(row), column, cell,
                                                         rows_->density(), table_->font()))
            if (part.control == control) return part.rect;
    }
    return {};
}

// Searches the library as it is now, since the rows may lag behind until the next refresh. The
// result is a copy, so the caller can keep it when the library changes.
std::optional<Share> ShareTableView::libraryShare(const Uuid& id) const {
    for (const Share& share : model_->library->shares)
        if (share.id == id) return share;
    return std::nullopt;
}

void ShareTableView::openSelectedShare(const std::set<Uuid>& rowIDs) {
    const auto share = shareToOpen(rowIDs, model_->library->shares,
                                   [this](const Share& s) { return isShareBusy(*model_, s); });
    if (share) host_.openShareEditor(*share, false, std::nullopt);
}

void ShareTableView::controlClicked(int row, RowControl control, QRect rect) {
    if (row < 0 || row >= rows_->rowCount()) return;
    const ShareTableModel::Row& snapshot = rows_->row(row);
    // Copied because `snapshot` refers into the row model, where a refresh set off by the action
    // could replace the row.
    const Share share = snapshot.share;
    switch (control) {
        case RowControl::ping:
            ShareTableActions::pingShare(*model_, share);
            break;
        case RowControl::openInFinder:
            if (snapshot.presentation.openInFinderPath)
                ShareTableActions::openInFinder(model_, workspace_,
                                                *snapshot.presentation.openInFinderPath);
            break;
        case RowControl::primary:
            // Follows the presentation in the row's snapshot, so the click does what the button
            // showed. Any value other than unmount mounts.
            if (snapshot.presentation.primary == PrimaryRowAction::unmount)
                ShareTableActions::unmountShares(*model_, {share});
            else
                ShareTableActions::mountShares(*model_, {share});
            break;
        case RowControl::menu:
            showMenu(makeShareRowMenu(share, this),
                     table_->viewport()->mapToGlobal(rect.bottomLeft()));
            break;
        case RowControl::none:
            break;
    }
}

// Builds the menu from facts gathered at this moment, not from the row's snapshot. They are
// gathered without a group, so groupPosition stays empty. Titles and enabled states are then fixed
// for as long as the menu is open.
QMenu* ShareTableView::makeShareRowMenu(const Share& share, QWidget* parent) {
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("shareRowMenu"));
    // Closing the menu deletes it, and the QPointer openMenu_ then becomes null by itself.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setAttribute(Qt::WA_WindowPropagation);
    menu->setTitle(menuText("Actions for " + share.name));
    // Tool tips accept rich text, so a share named "<b>x</b>" would lose its tags without this
    // conversion. They have no mnemonics, hence tableText() and not menuText().
    menu->setToolTip(Qt::convertFromPlainText(tableText("Actions for " + share.name)));
    const ShareRowFacts facts = gatherShareRowFacts(*model_, share);
    for (const ShareRowMenuItem& item : shareRowMenu(facts)) {
        if (item.action == ShareRowMenuAction::separator) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(menuText(item.title));
        action->setEnabled(item.enabled);
        action->setData(static_cast<int>(item.action));
        if (item.destructive) action->setObjectName(QStringLiteral("destructive"));
        const ShareRowMenuAction which = item.action;
        // The share is captured by value because the action fires after this method has returned.
        // With `this` as context the connection ends with the view.
        connect(action, &QAction::triggered, this,
                [this, which, share] { runMenuAction(which, share); });
    }
    return menu;
}

// Keeps at most one row menu open. popup() returns at once, so the caller must not expect a choice
// to have been made.
void ShareTableView::showMenu(QMenu* menu, QPoint globalPosition) {
    if (openMenu_) openMenu_->close();
    openMenu_ = menu;
    menu->popup(globalPosition);
}

void ShareTableView::runMenuAction(ShareRowMenuAction action, const Share& share) {
    switch (action) {
        case ShareRowMenuAction::info:
            host_.showInspector(share.id);
            break;
        case ShareRowMenuAction::showMountLocations:
            // Asked again at the time of the choice; if the conflict has gone since the menu was
            // built, nothing is shown.
            if (auto message = model_->locationConflictMessage(share))
                ShareTableActions::showNotice(*model_, std::move(*message));
            break;
        case ShareRowMenuAction::pingServer:
            ShareTableActions::pingShare(*model_, share);
            break;
        case ShareRowMenuAction::resumeReconnection:
            ShareTableActions::resumeReconnection(*model_, share);
            break;
        case ShareRowMenuAction::pauseReconnection:
            ShareTableActions::pauseReconnection(*model_, share);
            break;
        case ShareRowMenuAction::edit:
            host_.openShareEditor(share, false, std::nullopt);
            break;
        case ShareRowMenuAction::duplicate: {
            // The copy and its starting groups only go to the editor; nothing is stored in the
            // library here.
            DuplicatedShare copy = duplicateShare(share, model_->library->groups);
            host_.openShareEditor(copy.copy, true, std::move(copy.initialGroupIDs));
            break;
        }
        case ShareRowMenuAction::showConnectionError:
            // The error may have been cleared while the menu was open, in which case the choice
            // has no effect.
            if (const auto found = model_->operationErrors->find(share.id);
                found != model_->operationErrors->end())
                ShareTableActions::showNotice(*model_, found->second);
            break;
        case ShareRowMenuAction::remove:
            host_.requestDeletion(share);
            break;
        case ShareRowMenuAction::separator:
            break;
    }
}

void ShareTableView::sharesDropped(const std::vector<ui::ShareGroupDragItem>& items,
                                   const Share& target) {
    const RowDropContext context{host_.canReorderShares(), host_.selectedGroup(),
                                 ui::ShareGroupDragItem::currentSessionID()};
    // Without an order the drop is ignored. The call below reads context.selectedGroup without
    // testing it, so reorderForDrop() may return an order only when the context holds a group.
    const auto order = reorderForDrop(context, items, target, isShareBusy(*model_, target));
    if (!order) return;
    ShareTableActions::reorderGroup(model_, context.selectedGroup->id, *order);
}

bool ShareTableView::isOnControl(QPoint at) const {
    const QModelIndex index = table_->indexAt(at);
    if (!index.isValid()) return false;
    const std::vector<ShareRowDelegate::Part> parts =
        ShareRowDelegate::layout(rows_->row(index.row()), index.column(), table_->visualRect(index),
                                 rows_->density(), table_->font());
    return ShareRowDelegate::controlAt(parts, at) != nullptr;
}

bool ShareTableView::eventFilter(QObject* watched, QEvent* event) {
    // The second press of a double-click on a row's control (Mount, say) counts as a press on
    // that control, so that the user's two quick clicks are two clicks on it; the table would
    // take it for the row's double-click and open the share's editor.
    if (watched != table_->viewport() || event->type() != QEvent::MouseButtonDblClick)
        return QWidget::eventFilter(watched, event);
    const auto* doubleClick = static_cast<QMouseEvent*>(event);
    // Returning false lets the table handle the event as usual, so a double-click beside the
    // controls still opens the editor.
    if (doubleClick->button() != Qt::LeftButton || !isOnControl(doubleClick->position().toPoint()))
        return false;
    // Qt delivers a double-click as press, release, double-click, release. With this replacement
    // the table sees press, release, press, release, the last release being the real one.
    QMouseEvent press(QEvent::MouseButtonPress, doubleClick->position(),
                      doubleClick->globalPosition(), doubleClick->button(), doubleClick->buttons(),
                      doubleClick->modifiers(), doubleClick->pointingDevice());
    // Passes through this same filter, but as a plain press it is let through, so there is no
    // recursion.
    QCoreApplication::sendEvent(table_->viewport(), &press);
    // Swallows the original event, so doubleClicked is not emitted.
    return true;
}

void ShareTableView::changeEvent(QEvent* event) {
    // The selected row's controls follow whether the window is active.
    if (event->type() == QEvent::ActivationChange) table_->viewport()->update();
    QWidget::changeEvent(event);
}

}  // namespace drivlet
