/*
 * Drives the Qt sidebar inside a shown main window and checks both what it displays and what it
 * changes. The tests store shares and groups through the fixture, act on the list by selecting,
 * clicking, pressing keys or dropping, and read the outcome from the window state, the list model,
 * the library or grabbed pixels. Where a result arrives through the event loop, settle() or
 * waitFor() stands between the action and its check. Rows are looked up by group ID or scope,
 * because adding a group can shift them.
 */
#include "ui/sidebar/qt/sidebar_view.hpp"

#include <QAbstractButton>
#include <QAbstractItemModelTester>
#include <QDropEvent>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "../../main/qt/main_window_fixture.hpp"
#include "ui/main/qt/share_drag_mime.hpp"
#include "ui/main/share_group_drag_item.hpp"

namespace drivlet::ui {
namespace {

class SidebarViewTest : public testing::MainWindowFixture {
  protected:
    SidebarViewTest() {
        sidebar = new SidebarView(*view, executor, [this] { ++settingsOpened; });
        view->setSidebarWidget(sidebar);
        view->resize(1000, 600);
        view->show();
        settle();
    }

    // Sends a drop of `data` at the centre of the group's entry; returns whether it was taken.
    bool dropOn(const Uuid& groupID, QMimeData* data) {
        // Both events carry a bare pointer to `data`, so the caller keeps it alive until this
        // returns. The target is expected to name the group even when the drop is then refused:
        // hovering marks the entry, and the payload is judged at the drop.
        const int row = sidebar->rowOfGroup(groupID);
        EXPECT_GE(row, 0);
        const QPoint at = rowRect(row).center();
        QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(sidebar->list()->viewport(), &enter);
        settle();
        EXPECT_EQ(view->state().targetedGroupID.value(), groupID);
        QDropEvent drop(QPointF(at), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(sidebar->list()->viewport(), &drop);
        return drop.isAccepted();
    }

    QRect rowRect(int row) const {
        // The rectangle is in viewport coordinates, which is why drag events and grabs go to the
        // viewport and not to the list itself.
        return sidebar->list()->visualRect(sidebar->listModel()->index(row));
    }
    // The list as drawn, and the part of it that shows one row.
    QImage rowPicture(int row) const {
        return sidebar->list()
            ->viewport()
            ->grab(rowRect(row))
            .toImage()
            .convertToFormat(QImage::Format_ARGB32);
    }

    SidebarView* sidebar = nullptr;
    int settingsOpened = 0;
};

// Whether the picture holds a pixel close to `colour`.
bool shows(const QImage& picture, const QColor& colour, int tolerance = 40) {
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            const QColor pixel = picture.pixelColor(x, y);
            // The three channel differences are summed, so the tolerance is shared between them:
            // against (255, 0, 255), a pixel of (245, 10, 245) differs by 30 and matches, while
            // (235, 20, 235) differs by 60 and does not. This lets blended edges of text and marks
            // count. Alpha is ignored.
            if (std::abs(pixel.red() - colour.red()) + std::abs(pixel.green() - colour.green()) +
                    std::abs(pixel.blue() - colour.blue()) <=
                tolerance)
                return true;
        }
    }
    return false;
}

TEST_F(SidebarViewTest, ShowsTheSectionsAndChangesTheScopeOnSelection) {
    const Share share = saved("Media");
    // This button exists only while there is no group, so it has to be checked before the group is
    // saved.
    ASSERT_NE(sidebar->addAGroupButton(), nullptr);
    const ShareGroup group = savedGroup("Work & Play", {share.id});
    EXPECT_EQ(sidebar->addAGroupButton(), nullptr);
    ASSERT_EQ(sidebar->content().groupEntries.size(), 1u);
    EXPECT_EQ(sidebar->content().groupEntries[0].count, "1");

    const int row = sidebar->rowOfGroup(group.id);
    sidebar->list()->setCurrentRow(row);
    settle();
    EXPECT_EQ(view->state().scope.value(), ShareScope::group(group.id));
    EXPECT_FALSE(sidebar->content().groupEntries[0].accented);

    sidebar->addGroupButton()->click();
    ASSERT_TRUE(view->state().editor.value());
    EXPECT_TRUE(std::holds_alternative<Editor::GroupCase>(view->state().editor.value()->value()));
    sidebar->settingsLink()->click();
    EXPECT_EQ(settingsOpened, 1);

    // The menu gets no parent, so the unique_ptr is its sole owner and deletes it at the end of
    // the test.
    std::unique_ptr<QMenu> menu(sidebar->makeGroupMenu(group.id, nullptr));
    QStringList titles;
    for (auto* action : menu->actions())
        if (!action->isSeparator()) titles << action->text();
    EXPECT_EQ(titles, (QStringList{"Mount All", "Unmount All", "Edit…", "Delete…"}));
    // This index counts separators, which the titles above leave out. Delete… is the fourth title
    // but the fifth action, at index 4, because one separator comes before it.
    menu->actions().at(4)->trigger();
    EXPECT_EQ(view->state().deletion.value(), Deletion::group(group));

    view->grab().save(QStringLiteral("sidebar_view.png"));
}

// Entries are rows of a model, not widgets: a refresh that changes no entry announces nothing,
// a changed count announces that one row, and the selection and colours survive both.
TEST_F(SidebarViewTest, RefreshesAnnounceOnlyTheEntriesThatChanged) {
    const Share first = saved("Media");
    ShareGroup group = savedGroup("Work", {first.id});
    QAbstractItemModelTester tester(sidebar->listModel(),
                                    QAbstractItemModelTester::FailureReportingMode::Warning);
    // The spies start after the share and group are saved, so their counts hold nothing from the
    // setup.
    QSignalSpy changed(sidebar->listModel(), &QAbstractItemModel::dataChanged);
    QSignalSpy reset(sidebar->listModel(), &QAbstractItemModel::modelReset);
    const int row = sidebar->rowOfGroup(group.id);
    ASSERT_GE(row, 0);
    EXPECT_EQ(sidebar->listModel()->index(row).data(SidebarListModel::CountRole), "1");
    EXPECT_EQ(sidebar->list()->indexWidget(sidebar->listModel()->index(row)), nullptr)
        << "an entry is painted, not a widget";

    // A refresh of the window that changes no entry.
    view->refreshNow();
    // The notice is window state that no entry displays, so it gives the sidebar a reason to
    // refresh without a changed row.
    model->notice.set("Something else changed.");
    settle();
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(reset.count(), 0);

    // A changed count is that row's change.
    const Share second = saved("Photos");
    // Saving the second share already changes the count of all shares, so those signals are
    // dropped here. The reset spy is not cleared and therefore covers both saves.
    changed.clear();
    group.memberIDs.push_back(second.id);
    run(model->saveGroup(group));
    EXPECT_EQ(reset.count(), 0);
    bool groupRowChanged = false;
    for (const auto& arguments : changed) {
        // Argument 0 is the first index of the changed range. Other rows may be announced too; the
        // test needs one range that starts at the group's row.
        const auto index = arguments.at(0).value<QModelIndex>();
        groupRowChanged = groupRowChanged || index.row() == row;
    }
    EXPECT_TRUE(groupRowChanged);
    EXPECT_EQ(sidebar->listModel()->index(row).data(SidebarListModel::CountRole), "2");

    // Selecting the group changes its entry; a later refresh keeps the selection.
    sidebar->list()->setCurrentRow(row);
    settle();
    ASSERT_EQ(view->state().scope.value(), ShareScope::group(group.id));
    EXPECT_FALSE(sidebar->content().groupEntries[0].accented);
    view->refreshNow();
    settle();
    EXPECT_EQ(sidebar->list()->currentRow(), row);
    EXPECT_EQ(reset.count(), 0);

    // New colours are drawn at once: the selected entry's title and badge take them.
    const QColor marker(255, 0, 255);
    QPalette colours = sidebar->list()->palette();
    colours.setColor(QPalette::HighlightedText, marker);
    sidebar->list()->setPalette(colours);
    settle();
    EXPECT_TRUE(shows(rowPicture(row), marker));
    // The unselected row is the control: it must not take the highlight colour, or the check above
    // would prove nothing about selection.
    EXPECT_FALSE(shows(rowPicture(sidebar->listModel()->rowOf(ShareScope::all())), marker));

    // A new group is a new row: the model is reset, the selection found again.
    savedGroup("Play", {});
    EXPECT_EQ(reset.count(), 1);
    // The row is looked up again because the new group may have moved it; the selection has to
    // follow the group, not the old number.
    EXPECT_EQ(sidebar->list()->currentRow(), sidebar->rowOfGroup(group.id));
    ASSERT_NE(sidebar->addGroupButton(), nullptr);
}

// Groups cost no widget each, however many there are, and the list scrolls to every one.
TEST_F(SidebarViewTest, ManyGroupsAreRowsOfTheModel) {
    for (int i = 0; i < 60; ++i) savedGroup("Group " + std::to_string(i), {});
    EXPECT_EQ(sidebar->content().groupEntries.size(), 60u);
    // The search is recursive and includes the list's own viewport and scroll bars, hence a limit
    // above zero. One widget per group would give at least 60.
    EXPECT_LT(sidebar->list()->findChildren<QWidget*>().size(), 20);
    const int last = sidebar->listModel()->rowCount() - 1;
    ASSERT_NE(sidebar->listModel()->entryAt(last), nullptr);
    sidebar->list()->scrollTo(sidebar->listModel()->index(last));
    settle();
    EXPECT_TRUE(sidebar->list()->viewport()->rect().contains(rowRect(last).center()));
    // Keyboard: the arrow keys walk the entries and choose the scope.
    sidebar->list()->setFocus();
    // Starting from a known entry makes one press of Down enough: the entry for mounted shares
    // comes right after the one for all shares.
    sidebar->list()->setCurrentRow(sidebar->listModel()->rowOf(ShareScope::all()));
    QTest::keyClick(sidebar->list(), Qt::Key_Down);
    settle();
    EXPECT_EQ(view->state().scope.value(), ShareScope::mounted());
    view->grab().save(QStringLiteral("sidebar_view_many_groups.png"));
}

TEST_F(SidebarViewTest, ADroppedShareJoinsTheGroupInTheLibraryFileAndShowsTheMark) {
    const Share share = saved("Media");
    const ShareGroup group = savedGroup("Work", {});

    auto data = makeShareDragData(share.id);
    EXPECT_TRUE(dropOn(group.id, data.get()));
    EXPECT_FALSE(view->state().targetedGroupID.value());
    // The drop is accepted before the membership is saved, so the mark is awaited before the
    // library and its file are read.
    waitFor([&] { return view->state().recentlyAddedGroupID.value() == group.id; });
    EXPECT_EQ(model->library.value().groups.at(0).memberIDs, std::vector<Uuid>{share.id});
    std::ifstream file(graph.libraryURL);
    const std::string stored((std::istreambuf_iterator<char>(file)), {});
    // The first and last positions differ only if the ID occurs at least twice, once for the share
    // and once for the membership. With no occurrence both are npos, which are equal, and the
    // check fails as well.
    EXPECT_EQ(stored.find(share.id.text()) == stored.rfind(share.id.text()), false)
        << "the share and its membership are both in library.json";
    const int row = sidebar->rowOfGroup(group.id);
    EXPECT_TRUE(sidebar->listModel()->index(row).data(SidebarListModel::ShareAddedRole).toBool());
    EXPECT_TRUE(shows(rowPicture(row), QColor(52, 199, 89))) << "the green mark is drawn";
    view->grab().save(QStringLiteral("sidebar_view_added.png"));
}

TEST_F(SidebarViewTest, RefusedDropsChangeNothing) {
    const Share share = saved("Media");
    const ShareGroup group = savedGroup("Work", {share.id});
    const auto before = model->library.value();

    auto member = makeShareDragData(share.id);
    EXPECT_FALSE(dropOn(group.id, member.get())) << "already a member";
    QMimeData foreign;
    foreign.setData(
        QString::fromStdString(std::string(ShareGroupDragItem::contentType)),
        QByteArray::fromStdString(ShareGroupDragItem{share.id, Uuid::random()}.encoded()));
    EXPECT_FALSE(dropOn(group.id, &foreign)) << "another session";
    // Gives a save started by mistake the chance to run before the library is compared with the
    // earlier copy.
    settle();
    EXPECT_EQ(model->library.value(), before);
    EXPECT_FALSE(view->state().recentlyAddedGroupID.value());
    EXPECT_FALSE(model->notice.value());
}

}  // namespace
}  // namespace drivlet::ui
