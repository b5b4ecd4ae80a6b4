#include "ui/sidebar/qt/sidebar_view.hpp"

#include <QAbstractButton>
#include <QDropEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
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
        const int row = sidebar->rowOfGroup(groupID);
        EXPECT_GE(row, 0);
        const QPoint at = sidebar->list()->visualItemRect(sidebar->list()->item(row)).center();
        QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(sidebar->list()->viewport(), &enter);
        settle();
        EXPECT_EQ(view->state().targetedGroupID.value(), groupID);
        QDropEvent drop(QPointF(at), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(sidebar->list()->viewport(), &drop);
        return drop.isAccepted();
    }

    SidebarView* sidebar = nullptr;
    int settingsOpened = 0;
};

TEST_F(SidebarViewTest, ShowsTheSectionsAndChangesTheScopeOnSelection) {
    const Share share = saved("Media");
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

    std::unique_ptr<QMenu> menu(sidebar->makeGroupMenu(group.id, nullptr));
    QStringList titles;
    for (auto* action : menu->actions())
        if (!action->isSeparator()) titles << action->text();
    EXPECT_EQ(titles, (QStringList{"Mount All", "Unmount All", "Edit…", "Delete…"}));
    menu->actions().at(4)->trigger();
    EXPECT_EQ(view->state().deletion.value(), Deletion::group(group));

    view->grab().save(QStringLiteral("sidebar_view.png"));
}

TEST_F(SidebarViewTest, RowsAreRebuiltOnlyWhenTheirEntriesOrColoursChange) {
    const Share first = saved("Media");
    ShareGroup group = savedGroup("Work", {first.id});
    const auto rowWidget = [&] {
        return QPointer<QWidget>(
            sidebar->list()->itemWidget(sidebar->list()->item(sidebar->rowOfGroup(group.id))));
    };
    // Rows given up are deleted later; a refresh called from here leaves them pending.
    const auto settleDeletes = [&] {
        settle();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    const auto badge = [&] {
        return rowWidget()->findChild<QLabel*>(QStringLiteral("countBadge"))->text();
    };

    // A refresh of the window that changes no entry keeps the row widgets.
    QPointer<QWidget> row = rowWidget();
    ASSERT_FALSE(row.isNull());
    view->refreshNow();
    model->notice.set("Something else changed.");
    settleDeletes();
    EXPECT_FALSE(row.isNull());
    EXPECT_EQ(rowWidget(), row);

    // A changed count is drawn.
    const Share second = saved("Photos");
    group.memberIDs.push_back(second.id);
    run(model->saveGroup(group));
    EXPECT_TRUE(row.isNull());
    EXPECT_EQ(badge(), QStringLiteral("2"));

    // Selecting the group changes its entry; a later refresh keeps the selection.
    sidebar->list()->setCurrentRow(sidebar->rowOfGroup(group.id));
    settleDeletes();
    ASSERT_EQ(view->state().scope.value(), ShareScope::group(group.id));
    row = rowWidget();
    view->refreshNow();
    settleDeletes();
    EXPECT_EQ(rowWidget(), row);
    EXPECT_EQ(sidebar->list()->currentRow(), sidebar->rowOfGroup(group.id));

    // New colours rebuild the rows, which bake them in.
    QPalette colours = sidebar->palette();
    colours.setColor(QPalette::HighlightedText, QColor(1, 2, 3));
    sidebar->setPalette(colours);
    view->refreshNow();
    settleDeletes();
    EXPECT_TRUE(row.isNull());
    EXPECT_EQ(sidebar->list()->currentRow(), sidebar->rowOfGroup(group.id));
}

TEST_F(SidebarViewTest, ADroppedShareJoinsTheGroupInTheLibraryFileAndShowsTheMark) {
    const Share share = saved("Media");
    const ShareGroup group = savedGroup("Work", {});

    auto data = makeShareDragData(share.id);
    EXPECT_TRUE(dropOn(group.id, data.get()));
    EXPECT_FALSE(view->state().targetedGroupID.value());
    waitFor([&] { return view->state().recentlyAddedGroupID.value() == group.id; });
    EXPECT_EQ(model->library.value().groups.at(0).memberIDs, std::vector<Uuid>{share.id});
    std::ifstream file(graph.libraryURL);
    const std::string stored((std::istreambuf_iterator<char>(file)), {});
    EXPECT_EQ(stored.find(share.id.text()) == stored.rfind(share.id.text()), false)
        << "the share and its membership are both in library.json";
    const int row = sidebar->rowOfGroup(group.id);
    auto* rowWidget = sidebar->list()->itemWidget(sidebar->list()->item(row));
    ASSERT_NE(rowWidget, nullptr);
    EXPECT_NE(rowWidget->findChild<QLabel*>(QStringLiteral("shareAddedMark")), nullptr);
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
    settle();
    EXPECT_EQ(model->library.value(), before);
    EXPECT_FALSE(view->state().recentlyAddedGroupID.value());
    EXPECT_FALSE(model->notice.value());
}

}  // namespace
}  // namespace drivlet::ui
