// The menu-bar menu over a test-host app model on the Qt event loop: opened for real, clicked
// through its actions, and followed while open.

#include "ui/menu/qt/mount_menu_view.hpp"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "library/library_document_codec.hpp"
#include "model/composition_root.hpp"
#include "support/temporary_folder.hpp"
#include "ui/common/qt/qt_main_executor.hpp"

namespace drivlet::ui {
namespace {

// Compares the raw action text, in which an ampersand of a name is doubled, so callers must write
// "&&". Returns the first match at the top level, or null.
QAction* actionTitled(QMenu& menu, const QString& text) {
    for (QAction* action : menu.actions())
        if (action->text() == text) return action;
    return nullptr;
}

// Unlike the text form in the plain menu test, this does not show which actions are disabled. That
// has to be checked on the action itself.
QStringList titles(QMenu& menu) {
    QStringList out;
    for (QAction* action : menu.actions())
        out << (action->isSeparator() ? QStringLiteral("---") : action->text());
    return out;
}

class MountMenuViewTest : public ::testing::Test {
  protected:
    void SetUp() override {
        graph = makeTestHostGraph(executor, folder.path().string());
        const Share photos(Uuid::random(), "Photos & Videos", "nas", "photos", "alice", "photos",
                           false);
        // The library must be on disk before the model starts, and its folder may not exist yet.
        // The unnamed stream closes at the end of its statement, so the file is complete by then.
        std::filesystem::create_directories(std::filesystem::path(graph.libraryURL).parent_path());
        std::ofstream(graph.libraryURL)
            << LibraryDocumentCodec::encode(LibraryDocument({photos}, {}));
        model = graph.model;
        view = new MountMenuView(
            &menu, model, executor,
            {[this] { calls.push_back("open"); }, [this] { calls.push_back("settings"); },
             [this] {
                 // Notes whether polling was still there at the moment termination was asked for,
                 // which makes the order of the two steps visible in the list of calls.
                 calls.push_back(model->polling ? "terminate, running" : "terminate, stopped");
             }});
        model->start();
        // Both conditions matter: until the library is loaded and the mounts were seen once, the
        // menu would not yet have the lines the tests look for.
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return !*model->isLoading && model->hasObservedMounts; }, 5000));
    }
    void TearDown() override {
        // The menu closes before the model stops, and the short wait lets the event loop run what
        // is still queued while the fixture's objects exist.
        menu.hide();
        model->stop();
        QTest::qWait(20);
    }

    // Members are destroyed in reverse order, so the menu goes before the model and its graph, and
    // these go before the executor and the folder they were built on.
    testing::TemporaryFolder folder{"drivlet-menu-qt"};
    QtMainExecutor executor;
    AppModelGraph graph;
    std::shared_ptr<AppModel> model;
    QMenu menu;
    MountMenuView* view = nullptr;
    std::vector<std::string> calls;
};

TEST_F(MountMenuViewTest, NamesKeepTheirAmpersandAndTextLinesAreDisabled) {
    // Unlike exec, popup returns at once, so the test goes on and waits for the menu to show.
    menu.popup(QPoint(10, 10));
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu.isVisible(); }, 2000));
    // Qt reads a single ampersand as the mark of a shortcut letter, so the name's own one is
    // doubled in the text.
    EXPECT_EQ(titles(menu),
              (QStringList{"Open Drivlet", "0 of 1 shares mounted", "---", "Mount Photos && Videos",
                           "---", "Unmount All Shares", "Settings…", "Quit Drivlet"}));
    QAction* mount = actionTitled(menu, "Mount Photos && Videos");
    ASSERT_NE(mount, nullptr);
    // Qt derives the icon text from the text with the shortcut marks removed, which turns "&&"
    // back into the one ampersand a user sees.
    EXPECT_EQ(mount->iconText(), "Mount Photos & Videos");
    EXPECT_FALSE(mount->icon().isNull());
    EXPECT_TRUE(mount->isEnabled());
    EXPECT_FALSE(actionTitled(menu, "0 of 1 shares mounted")->isEnabled());
    EXPECT_EQ(actionTitled(menu, "Quit Drivlet")->shortcut(), QKeySequence("Ctrl+Q"));
    EXPECT_TRUE(menu.grab().save(DRIVLET_BINARY_DIR "/tray-menu.png"));
}

TEST_F(MountMenuViewTest, AFailedMountAddsTheReviewItemToTheOpenMenu) {
    menu.popup(QPoint(10, 10));
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu.isVisible(); }, 2000));
    // The item must be missing first, or finding it later would not show that the failed mount
    // added it.
    ASSERT_EQ(actionTitled(menu, "Review Connection Errors…"), nullptr);
    QAction* mount = actionTitled(menu, "Mount Photos && Videos");
    ASSERT_NE(mount, nullptr);
    // Triggering the action in code does not close the menu as a click would, so the menu is still
    // open when the error arrives.
    mount->trigger();
    // The test host's mount fails; the open menu follows the model's new error.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return actionTitled(menu, "Review Connection Errors…") != nullptr; }, 5000));
    EXPECT_TRUE(menu.isVisible());
    EXPECT_FALSE(model->operationErrors->empty());

    // Reviewing errors opens the main window, which is why "open" is recorded twice before
    // "settings".
    actionTitled(menu, "Review Connection Errors…")->trigger();
    actionTitled(menu, "Open Drivlet")->trigger();
    actionTitled(menu, "Settings…")->trigger();
    EXPECT_EQ(calls, (std::vector<std::string>{"open", "open", "settings"}));
}

TEST_F(MountMenuViewTest, QuitStopsTheModelBeforeTerminating) {
    menu.popup(QPoint(10, 10));
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu.isVisible(); }, 2000));
    ASSERT_TRUE(model->polling);
    actionTitled(menu, "Quit Drivlet")->trigger();
    // Checked without running the event loop in between, so the stop and the request to terminate
    // both happen within the trigger.
    EXPECT_EQ(calls, std::vector<std::string>{"terminate, stopped"});
}

TEST_F(MountMenuViewTest, AnOpenMenuUpdatesItsItemsInPlace) {
    menu.popup(QPoint(10, 10));
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu.isVisible(); }, 2000));
    // This pointer is kept across the change. The wait below watches this very object, so a menu
    // that replaced its actions would not pass.
    QAction* status = actionTitled(menu, "0 of 1 shares mounted");
    ASSERT_NE(status, nullptr);
    model->statusError.set("Mount status is unavailable: test");
    model->notice.set(std::nullopt);  // two changes, one update
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return status->text() == "Mount status unavailable"; }, 2000));
    // The same action objects were updated; the unmounted share without reconnection is off.
    EXPECT_EQ(actionTitled(menu, "Mount status unavailable"), status);
    EXPECT_FALSE(actionTitled(menu, "Mount Photos && Videos")->isEnabled());
}

TEST_F(MountMenuViewTest, AMenuTheTrayShowsItselfFollowsTheModelWhileItIsOpen) {
    // A tray that speaks the desktop's D-Bus protocol shows the menu in its own process: the
    // widget never shows, and the menu hears only that it is about to show and to hide.
    Q_EMIT menu.aboutToShow();
    // Found right after the signal, with no wait, so the items are brought up to date while the
    // signal is being handled.
    QAction* status = actionTitled(menu, "0 of 1 shares mounted");
    ASSERT_NE(status, nullptr);
    model->statusError.set("Mount status is unavailable: test");
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return status->text() == "Mount status unavailable"; }, 2000));
    EXPECT_FALSE(actionTitled(menu, "Mount Photos && Videos")->isEnabled());

    Q_EMIT menu.aboutToHide();
    model->statusError.set(std::nullopt);
    // Gives an unwanted update time to arrive. Without the wait the next check would pass even if
    // the closed menu still followed the model.
    QTest::qWait(100);
    EXPECT_EQ(status->text(), "Mount status unavailable") << "a closed menu waits for its showing";
    Q_EMIT menu.aboutToShow();
    // The second showing catches up at once with the change made while the menu was closed, and
    // reuses the same action.
    EXPECT_EQ(actionTitled(menu, "0 of 1 shares mounted"), status);
    EXPECT_FALSE(menu.isVisible());
}

}  // namespace
}  // namespace drivlet::ui
