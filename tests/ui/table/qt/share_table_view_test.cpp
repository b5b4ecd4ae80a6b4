// The share table over a test-host app model: the painted controls act through the model, rows
// update in place, the selection and sort order live in the window's state, drops reorder a
// group's file, and the selected row's controls take the selection's colours.

#include <QAction>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>
#include <algorithm>
#include <cmath>

#include "library/library_validation.hpp"
#include "ui/common/qt/drivlet_palette.hpp"
#include "ui/common/qt/tool_tip_text.hpp"
#include "ui/main/deletion.hpp"
#include "ui/main/inspector_selection.hpp"
#include "ui/table/qt/share_table_fixture.hpp"
#include "ui/table/share_table_actions.hpp"

namespace drivlet::testing {
namespace {

// Each test starts a library, sends events to the table or sets model values, lets pending work
// finish with settle or waitUntil, and then reads the row model, the host's selection or the
// window's state. The row controls are painted by the delegate and are not widgets, so a test asks
// controlRect where one lies and clicks at that place in the viewport.
class ShareTableViewTest : public ShareTableFixture {};

TEST_F(ShareTableViewTest, RefusedMountShowsConnectionIssueWithTheErrorAsItsTooltip) {
    const Share guest = guestShare("Guest");
    ASSERT_NO_FATAL_FAILURE(start(LibraryDocument({guest}, {})));
    // The library is followed from storage to the model to the row, so a failed start shows at
    // which step the share was lost.
    ASSERT_EQ(storedLibrary().shares.size(), 1u);
    ASSERT_EQ(model->library->shares.size(), 1u) << model->notice->value_or("no notice");
    ASSERT_EQ(view->rows()->rowCount(), 1);
    ASSERT_EQ(view->rows()->row(0).presentation.primaryTitle, "Mount");

    const QRect mount = view->controlRect(0, RowControl::primary);
    // The centre of an empty rectangle is no point on the button, so the click would land
    // elsewhere and the wait below would run out without saying why.
    ASSERT_FALSE(mount.isEmpty());
    click(viewport(), mount.center());
    // The error is recorded before the operation has ended; on a loaded machine the row can
    // still show it working a while later.
    ASSERT_TRUE(waitUntil([&] {
        // The row holds facts that were read earlier, so each pass refreshes it before looking at
        // busy.
        view->refresh();
        return model->operationErrors->contains(guest.id) && !view->rows()->row(0).facts.busy;
    }));
    settle();
    const std::string error = model->operationErrors->at(guest.id);
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(host->selectedShare() == std::nullopt) << "a click on a control selects nothing";

    // Comfortable rows (a single share) draw the issue as its own line with its own help.
    const ShareTableModel::Row& row = view->rows()->row(0);
    const auto line =
        std::find_if(row.presentation.detailLines.begin(), row.presentation.detailLines.end(),
                     [](const auto& l) { return l.text == "Connection issue"; });
    ASSERT_NE(line, row.presentation.detailLines.end());
    const QModelIndex status = view->rows()->index(0, ShareTableModel::statusColumn);
    const QRect cell = table()->visualRect(status);
    QRect lineRect;
    // The layout is computed from the same row, cell, density and font as the table's own, which
    // gives the place of the line without searching the painted pixels.
    for (const auto& part : ShareRowDelegate::layout(row, ShareTableModel::statusColumn, cell,
                                                     view->rows()->density(), table()->font()))
        if (part.text == "Connection issue") lineRect = part.rect;
    ASSERT_FALSE(lineRect.isEmpty());
    // The help event is sent directly because a real hover would first have to wait for the
    // tooltip delay. It needs the point twice: in viewport coordinates to find the line and in
    // screen coordinates to place the tip.
    QHelpEvent help(QEvent::ToolTip, lineRect.center(), viewport()->mapToGlobal(lineRect.center()));
    QApplication::sendEvent(viewport(), &help);
    EXPECT_EQ(QToolTip::text(), ui::toolTipText(QString::fromStdString(error)));
    // Elsewhere in the cell the summary speaks.
    EXPECT_EQ(
        ShareRowDelegate::helpAt(row, ShareTableModel::statusColumn, cell, view->rows()->density(),
                                 table()->font(), cell.topLeft() + QPoint(1, 1)),
        QString::fromStdString("Not mounted, Connection issue: " + error));
}

TEST_F(ShareTableViewTest, FactChangesUpdateRowsInPlaceAndNewSharesResetKeepingTheSelection) {
    const Share a = guestShare("A"), b = guestShare("B");
    ASSERT_NO_FATAL_FAILURE(start(LibraryDocument({a, b}, {})));
    // The counters are connected after start, so the first filling of the table is not counted.
    int resets = 0, changes = 0;
    QObject::connect(view->rows(), &QAbstractItemModel::modelReset, [&] { ++resets; });
    QObject::connect(view->rows(), &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex& from, const QModelIndex& to) {
                         // A change that spans several rows, or touches A's row, fails here even
                         // when the final contents are right.
                         EXPECT_EQ(from.row(), to.row());
                         EXPECT_EQ(from.row(), rowOf(b));
                         ++changes;
                     });
    click(viewport(), cellCentre(rowOf(b), ShareTableModel::nameColumn));
    settle();
    ASSERT_EQ(host->selectedShare(), b.id);

    // The observed map is replaced as a whole: copy it, add B's error, set it. A is left without
    // an entry, so its row has nothing to update.
    auto errors = model->operationErrors.value();
    errors[b.id] = "The server went away.";
    model->operationErrors.set(errors);
    settle();
    EXPECT_EQ(resets, 0);
    // The listener was already connected when B was clicked, so one change in all also shows that
    // selecting a row does not announce a data change.
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(view->rows()->row(rowOf(b)).presentation.issue, "The server went away.");

    LibraryDocument library = model->library.value();
    // Inserting at the front moves B from row 1 to row 2. A selection kept by row number would now
    // be on A.
    library.shares.insert(library.shares.begin(), guestShare("First"));
    model->library.set(library);
    settle();
    EXPECT_EQ(resets, 1);
    // A model reset clears Qt's selection, so the view has to select B's new row again from the
    // share id held by the host.
    const QModelIndexList selected = table()->selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected.front().row(), rowOf(b));
    EXPECT_EQ(host->selectedShare(), b.id);
}

// The model announces a change after every mount-status poll. A poll that finds the table as it
// was must leave the rows alone; one that finds a share mounted updates that row only.
TEST_F(ShareTableViewTest, AnUnchangedPollLeavesTheRowsAloneAMountUpdatesItsRow) {
    const Share a = guestShare("A"), b = guestShare("B"), c = guestShare("C");
    ASSERT_NO_FATAL_FAILURE(start(LibraryDocument({a, b, c}, {})));
    int resets = 0;
    std::vector<int> changedRows;
    QObject::connect(view->rows(), &QAbstractItemModel::modelReset, [&] { ++resets; });
    QObject::connect(view->rows(), &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex& from, const QModelIndex& to) {
                         // dataChanged may cover a range, so it is unfolded into single rows: a
                         // signal from row 0 to row 2 adds 0, 1 and 2.
                         for (int row = from.row(); row <= to.row(); ++row)
                             changedRows.push_back(row);
                     });
    const auto mounts = model->mountIndex();
    const std::string before = view->rows()->row(rowOf(b)).presentation.statusText;

    // Setting the value that is already there stands in for a poll that found nothing new.
    model->mountRecords.set(model->mountRecords.value());
    settle();
    EXPECT_EQ(model->mountIndex(), mounts) << "the same table keeps the prepared index";
    EXPECT_EQ(resets, 0);
    EXPECT_TRUE(changedRows.empty());

    // The path comes from the same rule the library uses for B. A record at a different path would
    // not make mountedHere true.
    const std::string path = LibraryValidation::requestedPath(b);
    model->mountRecords.set({MountRecord{b.server, b.shareName, b.username, path, "9:1"}});
    settle();
    EXPECT_EQ(resets, 0);
    // Comparing the whole list rules out a neighbour's update and also a second update of B.
    EXPECT_EQ(changedRows, std::vector<int>{rowOf(b)});
    EXPECT_TRUE(view->rows()->row(rowOf(b)).facts.mountedHere);
    EXPECT_NE(view->rows()->row(rowOf(b)).presentation.statusText, before);

    // In the mounted scope the same poll keeps the one row; the share unmounted empties it.
    host->state().scope.set(ShareScope::mounted());
    settle();
    ASSERT_EQ(names(), std::vector<std::string>{"B"});
    // Changing the scope replaced the visible rows and may have been counted, so the count starts
    // again before the poll under test.
    resets = 0;
    model->mountRecords.set(model->mountRecords.value());
    settle();
    EXPECT_EQ(resets, 0);
    model->mountRecords.set({});
    settle();
    // Here the set of visible rows changes, since B leaves the mounted scope, and that takes a
    // reset where a changed fact would not.
    EXPECT_EQ(resets, 1);
    EXPECT_TRUE(names().empty());
}

TEST_F(ShareTableViewTest, HeaderClicksSortByNameThenReverseStatusDoesNotSort) {
    // The names and servers are chosen so that library order, name order and server order all
    // differ; a sort that did nothing could not pass.
    ASSERT_NO_FATAL_FAILURE(start(LibraryDocument(
        {guestShare("share 10", "b"), guestShare("share 2", "c"), guestShare("Alpha", "a")}, {})));
    EXPECT_EQ(names(), (std::vector<std::string>{"share 10", "share 2", "Alpha"}));
    QHeaderView* header = table()->horizontalHeader();
    const auto clickHeader = [&](int section) {
        // sectionViewportPosition allows for a scrolled header, and the middle of the section
        // keeps the click away from the edges, where a drag handle would take it.
        click(header->viewport(),
              QPoint(header->sectionViewportPosition(section) + header->sectionSize(section) / 2,
                     header->height() / 2));
        settle();
    };
    clickHeader(ShareTableModel::nameColumn);
    // Digits compare as numbers: 2 comes before 10. Plain text order would put "share 10" ahead of
    // "share 2".
    EXPECT_EQ(names(), (std::vector<std::string>{"Alpha", "share 2", "share 10"}));
    EXPECT_EQ(host->sortOrder(),
              (std::vector<ShareComparator>{{ShareComparator::Field::name, true}}));
    clickHeader(ShareTableModel::nameColumn);
    EXPECT_EQ(names(), (std::vector<std::string>{"share 10", "share 2", "Alpha"}));
    clickHeader(ShareTableModel::statusColumn);
    clickHeader(ShareTableModel::actionsColumn);
    // Both clicks leave the previous order, name descending, exactly as it was; they neither clear
    // it nor reverse it.
    EXPECT_EQ(host->sortOrder(),
              (std::vector<ShareComparator>{{ShareComparator::Field::name, false}}));
    clickHeader(ShareTableModel::serverColumn);
    // A new column starts ascending again: servers a, b, c belong to Alpha, share 10 and share 2.
    EXPECT_EQ(names(), (std::vector<std::string>{"Alpha", "share 10", "share 2"}));
    EXPECT_EQ(header->sortIndicatorSection(), ShareTableModel::serverColumn);
}

TEST_F(ShareTableViewTest, DoubleClickOpensTheEditorUnlessTheShareIsBusy) {
    const Share a = guestShare("A"), b = guestShare("B");
    ASSERT_NO_FATAL_FAILURE(start(LibraryDocument({a, b}, {})));
    doubleClick(viewport(), cellCentre(rowOf(a), ShareTableModel::nameColumn));
    ASSERT_TRUE(shareEditor());
    EXPECT_EQ(shareEditor()->share, a);
    EXPECT_FALSE(shareEditor()->isNew);
    // Editing passes no choice of groups, unlike Duplicate, which hands over the groups of the
    // original.
    EXPECT_EQ(shareEditor()->initialGroupIDs, std::nullopt);

    // The editor value is cleared first; otherwise A's editor would still be there when B is
    // checked for not opening one.
    state->editor.set(std::nullopt);
    // Taking the lease on B's operation key makes the row busy without starting a mount, so the
    // state lasts exactly until the release below.
    const auto lease = model->operationCoordinator->acquire({MountOperationKey(b)},
                                                            MountOperationKind::manualMount);
    ASSERT_TRUE(lease);
    settle();
    EXPECT_FALSE(view->rows()->row(rowOf(b)).presentation.menuEnabled);
    // A busy row also stops being draggable, so it cannot be picked up for reordering while its
    // operation runs.
    EXPECT_FALSE(view->rows()->flags(view->rows()->index(rowOf(b), 0)) & Qt::ItemIsDragEnabled);
    doubleClick(viewport(), cellCentre(rowOf(b), ShareTableModel::nameColumn));
    EXPECT_FALSE(state->editor.value()) << "a busy share does not open";
    model->operationCoordinator->release(*lease);
}

// Two quick clicks on a row's control are two clicks on it: the second is never taken for the
// row's double-click, which would open the share's editor.
TEST_F(ShareTableViewTest, ADoubleClickOnARowsControlIsTwoClicksOnItAndOpensNoEditor) {
    const Share share = guestShare("Guest");
    ASSERT_NO_FATAL_FAILURE(start(LibraryDocument({share}, {})));
    std::vector<RowControl> clicked;
    // The test listens to the delegate's signal and so counts clicks as reported, independent of
    // what the model does with them.
    QObject::connect(view->delegate(), &ShareRowDelegate::controlClicked, view,
                     [&](int, RowControl control, QRect) { clicked.push_back(control); });
    for (const RowControl control : {RowControl::primary, RowControl::ping}) {
        SCOPED_TRACE(control == RowControl::primary ? "Mount" : "ping");
        clicked.clear();
        const QRect rect = view->controlRect(rowOf(share), control);
        ASSERT_FALSE(rect.isEmpty());
        // Qt delivers the second press of a double-click as a double-click event, not as a press.
        // The delegate has to take that event as a click on the control, or the list below would
        // hold one entry.
        doubleClick(viewport(), rect.center());
        EXPECT_FALSE(state->editor.value()) << "the double-click opened the editor";
        EXPECT_EQ(clicked, (std::vector<RowControl>{control, control}));
        // What the clicks started ends before the next control is tried.
        ASSERT_TRUE(waitUntil([&] {
            // During the Mount round the share has no ping state yet, so its presence is tested
            // before isRunning is read. Without this wait, a control could still be disabled by
            // the operation of the round before.
            view->refresh();
            return !view->rows()->row(rowOf(share)).facts.busy &&
                   !(model->pingState(share) && model->pingState(share)->isRunning);
        }));
    }
    EXPECT_TRUE(model->operationErrors->contains(share.id)) << "Mount was clicked";
    EXPECT_TRUE(host->selectedShare() == std::nullopt) << "a click on a control selects nothing";
}

TEST_F(ShareTableViewTest, DroppingAOnCSavesTheNewOrderOnlyWhenReorderingIsAllowed) {
    const Share a = guestShare("A"), b = guestShare("B"), c = guestShare("C"), d = guestShare("D");
    const ShareGroup group{Uuid::random(), "Group", {a.id, b.id, c.id, d.id}};
    ASSERT_NO_FATAL_FAILURE(start(LibraryDocument({a, b, c, d}, {group})));
    state->scope.set(ShareScope::group(group.id));
    settle();
    ASSERT_EQ(names(), (std::vector<std::string>{"A", "B", "C", "D"}));
    // Positions are shown counting from one: C has index 2 in the group and wears the badge 3.
    EXPECT_EQ(view->rows()->row(rowOf(c)).presentation.positionBadge, "3");

    // The caller owns what mimeData returns. The same object serves all three drops, so it is
    // deleted after the last one.
    QMimeData* dragged = view->rows()->mimeData({view->rows()->index(rowOf(a), 0)});
    ASSERT_TRUE(dragged);
    const auto dropOn = [&](const Share& target) {
        // Row and column -1 with a valid parent index is Qt's form for a drop on an item itself,
        // as opposed to a drop between two items.
        view->rows()->dropMimeData(dragged, Qt::MoveAction, -1, -1,
                                   view->rows()->index(rowOf(target), 0));
        // The longer wait gives an unwanted save time to reach the stored library. The first two
        // drops are judged by nothing having changed, which a short wait could not show.
        settle(150);
    };
    // The order is read from the stored library and not from the model, so a change held in memory
    // alone does not count as saved.
    const auto members = [&] { return storedLibrary().groups.at(0).memberIDs; };

    // With a search text, or a sort order, nothing is saved.
    state->search.set("nas");
    settle();
    // The search still shows all four shares, so the refused drop is due to the search text itself
    // and not to a missing row.
    ASSERT_EQ(view->rows()->rowCount(), 4);
    dropOn(c);
    EXPECT_EQ(members(), group.memberIDs);
    state->search.set("");
    // Sorting by name gives the same visible order as the group, A to D. The refusal therefore
    // comes from a sort order being set, not from how the rows look.
    host->setSortOrder({{ShareComparator::Field::name, true}});
    settle();
    dropOn(c);
    EXPECT_EQ(members(), group.memberIDs);
    host->setSortOrder({});
    settle();

    dropOn(c);
    ASSERT_TRUE(waitUntil([&] { return members() != group.memberIDs; }));
    // A is taken out, leaving B, C, D, and put in at index 2, where C stood before: B, C, A, D.
    // Dragging downwards thus lands behind the target.
    EXPECT_EQ(members(), (std::vector<Uuid>{b.id, c.id, a.id, d.id}));
    settle();
    EXPECT_EQ(names(), (std::vector<std::string>{"B", "C", "A", "D"}));
    delete dragged;
}

// The most distinct pixel of a rectangle from its top-left corner's colour.
QColor inkOf(const QImage& image, QRect area) {
    // The corner has to be free of ink, since everything is measured against it. Antialiased edges
    // blend with the background, so the pixel farthest from it is the one nearest to the colour
    // the glyph was drawn in. An area of one colour returns that colour.
    const QColor background = image.pixelColor(area.topLeft());
    QColor best = background;
    int bestDistance = -1;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The distance is the sum of the three channel differences, from 0 for equal colours
            // to 765 between black and white.
            const int distance = std::abs(c.red() - background.red()) +
                                 std::abs(c.green() - background.green()) +
                                 std::abs(c.blue() - background.blue());
            if (distance > bestDistance) {
                bestDistance = distance;
                best = c;
            }
        }
    return best;
}

// The tolerance is shared by the three channels together: white against (235, 235, 235) differs by
// 60 and passes, while (234, 234, 234) gives 63 and does not.
bool tableColourNear(const QColor& a, const QColor& b, int tolerance = 60) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
               std::abs(a.blue() - b.blue()) <=
           tolerance;
}

TEST_F(ShareTableViewTest, SelectedRowControlsTurnWhiteAndTheLabelColourWhenInactive) {
    const Share a = guestShare("A"), b = guestShare("B");
    ASSERT_NO_FATAL_FAILURE(start(LibraryDocument({a, b}, {})));
    const QRect menuA = view->controlRect(rowOf(a), RowControl::menu);
    const QRect menuB = view->controlRect(rowOf(b), RowControl::menu);
    click(viewport(), cellCentre(rowOf(a), ShareTableModel::nameColumn));
    settle();
    ASSERT_EQ(host->selectedShare(), a.id);

    // Both rows are read from one picture. B must keep the accent, which shows that the white
    // belongs to the selection and not to the whole table.
    QImage image = viewport()->grab().toImage();
    EXPECT_TRUE(tableColourNear(inkOf(image, menuA), Qt::white))
        << inkOf(image, menuA).name().toStdString();
    const QColor accent = ui::drivletAccent(table()->palette());
    EXPECT_TRUE(tableColourNear(inkOf(image, menuB), accent))
        << inkOf(image, menuB).name().toStdString();
    // The picture is kept for looking at; whether saving worked is not checked.
    image.save(QString::fromStdString(std::string(DRIVLET_BINARY_DIR) + "/share-table-active.png"));

    QWidget other;
    other.resize(100, 100);
    other.show();
    activate(&other);
    // Without this check, a window that stayed active would be painted in its active colours, and
    // the failure would look like a wrong label colour.
    ASSERT_FALSE(window->isActiveWindow());
    image = viewport()->grab().toImage();
    // The inactive colour group is named outright, so the expected colour does not depend on which
    // window has the focus when the palette is read.
    const QColor label = table()->palette().color(QPalette::Inactive, QPalette::WindowText);
    EXPECT_TRUE(tableColourNear(inkOf(image, menuA), label))
        << inkOf(image, menuA).name().toStdString();
    EXPECT_TRUE(tableColourNear(inkOf(image, menuB), accent));
}

TEST_F(ShareTableViewTest, MenusKeepAmpersandsOfNamesAndActOnTheShare) {
    const Share photos = guestShare("Photos & Videos");
    const ShareGroup first{Uuid::random(), "First", {photos.id}};
    ASSERT_NO_FATAL_FAILURE(start(LibraryDocument({photos}, {first})));
    click(viewport(), view->controlRect(0, RowControl::menu).center());
    // The menu is read straight after the click, so opening it must not block until it is closed.
    QMenu* menu = view->openMenu();
    ASSERT_TRUE(menu);
    // iconText drops single ampersands as shortcut marks and turns a doubled one into one. A name
    // put into the text unescaped would come back without its ampersand.
    EXPECT_EQ(menu->menuAction()->iconText(), "Actions for Photos & Videos");
    QStringList titles;
    for (QAction* action : menu->actions())
        if (!action->isSeparator()) titles << action->iconText();
    EXPECT_EQ(titles, (QStringList{"Info…", "Ping Server", "Edit…", "Duplicate…", "Delete…"}));

    // Each call builds a fresh menu and does not touch the open one. A title that is not found
    // triggers nothing, and the checks after the call then fail.
    const auto trigger = [&](const QString& title) {
        for (QAction* action : view->makeShareRowMenu(photos, window.get())->actions())
            if (action->iconText() == title) action->trigger();
    };
    trigger("Duplicate…");
    ASSERT_TRUE(shareEditor());
    EXPECT_TRUE(shareEditor()->isNew);
    EXPECT_EQ(shareEditor()->share.name, "Photos & Videos Copy");
    // The copy starts with the groups of the original, so it is offered as a member of First as
    // well.
    EXPECT_EQ(shareEditor()->initialGroupIDs, (std::set<Uuid>{first.id}));
    trigger("Info…");
    EXPECT_EQ(state->inspector.value(),
              (ui::InspectorSelection{photos.id, ui::InspectorSection::connection}));
    trigger("Delete…");
    // The item records which share is to be deleted in the window's state; that request is what is
    // compared here, not the library.
    EXPECT_EQ(state->deletion.value(), ui::Deletion::share(photos));
    menu->close();
}

TEST_F(ShareTableViewTest, OpenInFinderFailureSetsTheNotice) {
    const Share guest = guestShare("Media");
    ASSERT_NO_FATAL_FAILURE(start(LibraryDocument({guest}, {})));
    // A mounted record for the share: the row offers Open in Finder.
    model->mountRecords.set(
        {MountRecord{"nas.local", "Media", std::nullopt, "/Volumes/Media", "1:2"}});
    settle();
    const QRect open = view->controlRect(0, RowControl::openInFinder);
    ASSERT_FALSE(open.isEmpty());
    // The workspace is told to fail before the click, because the request runs on another thread
    // and could otherwise be answered first.
    workspace->fail = true;
    click(viewport(), open.center());
    // Asked off the main thread: the notice comes once the workspace has answered.
    ASSERT_TRUE(waitUntil([&] { return model->notice.value().has_value(); }));
    // The path is noted even though opening fails, and exactly one entry means that a failure is
    // not tried again.
    EXPECT_EQ(workspace->opened, (std::vector<std::string>{"/Volumes/Media"}));
    // The expected notice is built by the same function from the same path and failure, so the
    // test fixes which failure is reported and leaves the wording in one place.
    EXPECT_EQ(
        model->notice.value(),
        ShareTableActions::openFolderNotice(
            "/Volumes/Media", {platform::FolderOpeningFailure::Kind::noApplication, "no handler"}));
}

// The label Qt shows a tooltip in, while one shows.
QLabel* shownToolTip() {
    // Qt's tooltip label is a private class, so it is found by class name among the top-level
    // windows. It derives from QLabel, which makes the cast valid, and it can outlive its hiding,
    // hence the test for visibility.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->inherits("QTipLabel") && widget->isVisible())
            return static_cast<QLabel*>(widget);
    return nullptr;
}

// The folder button's tooltip names the folder on one line, whatever the folder's name holds;
// a long sentence still wraps.
TEST_F(ShareTableViewTest, TheFolderButtonsTooltipKeepsThePathOnOneLine) {
    const Share files = guestShare("Files");
    Share marked = guestShare("Marked");
    // The name holds an ampersand and a tag, both of which mean something in rich text. The share
    // name on the server stays "Marked", so the record below still matches.
    marked.name = "R&D <b>Files";
    ASSERT_NO_FATAL_FAILURE(start(LibraryDocument({files, marked}, {})));
    ASSERT_EQ(view->rows()->rowCount(), 2);
    const QString markedFolder = QStringLiteral("/Volumes/R&D <b>Files");
    model->mountRecords.set(
        {MountRecord{files.server, files.shareName, std::nullopt, "/Volumes/Files", "1:2"},
         MountRecord{marked.server, marked.shareName, std::nullopt, markedFolder.toStdString(),
                     "1:3"}});
    settle();
    for (int row = 0; row < 2; ++row) {
        SCOPED_TRACE(row);
        const QRect open = view->controlRect(row, RowControl::openInFinder);
        ASSERT_FALSE(open.isEmpty());
        QHelpEvent help(QEvent::ToolTip, open.center(), viewport()->mapToGlobal(open.center()));
        QApplication::sendEvent(viewport(), &help);
        QLabel* tip = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] { return (tip = shownToolTip()) != nullptr; }, 2000));
        // Reading the tip's text as HTML gives what the user sees. If the folder were not escaped,
        // the tag would be taken as markup and "<b>" would be missing from the plain text.
        QTextDocument shown;
        shown.setHtml(tip->text());
        const QString folder = row == 0 ? QStringLiteral("/Volumes/Files") : markedFolder;
        EXPECT_EQ(shown.toPlainText(), "Open " + folder + " in the file manager");
        // Less than two line spacings leaves room for one line with its margins, but not for a
        // second line.
        EXPECT_LT(tip->height(), 2 * tip->fontMetrics().lineSpacing()) << "one line";
        QToolTip::hideText();
        // The next round must not find this tip still on screen and take it for its own.
        ASSERT_TRUE(QTest::qWaitFor([&] { return shownToolTip() == nullptr; }, 2000));
    }

    // Five repetitions make 175 characters, long enough to need several lines. This guards against
    // keeping the folder on one line by turning wrapping off for all tips.
    const QString sentence = QString("The server refused the connection. ").repeated(5);
    QToolTip::showText(viewport()->mapToGlobal(QPoint(10, 10)), ui::toolTipText(sentence),
                       viewport());
    QLabel* tip = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (tip = shownToolTip()) != nullptr; }, 2000));
    EXPECT_GT(tip->height(), 2 * tip->fontMetrics().lineSpacing()) << "a long text wraps";
    QToolTip::hideText();
}

TEST_F(ShareTableViewTest, FiveThousandRowsCreateNoWidgetPerRow) {
    std::vector<Share> shares;
    for (int i = 0; i < 5000; ++i) shares.push_back(guestShare("share " + std::to_string(i)));
    ASSERT_NO_FATAL_FAILURE(start(LibraryDocument(shares, {})));
    ASSERT_EQ(view->rows()->rowCount(), 5000);
    // The limit leaves room for the table's own parts, such as headers and scroll bars; a single
    // widget per row would already make 5000.
    EXPECT_LT(table()->findChildren<QWidget*>().size(), 40);
    // Drawing asks for the facts row by row, so the number of reads follows the height of the
    // window and not the size of the library.
    EXPECT_LT(view->rows()->factReads(), 200u) << "only drawn rows read their facts";
}

}  // namespace
}  // namespace drivlet::testing
