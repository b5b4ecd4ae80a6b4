// The main window's commands over the app model in virtual time: the refresh shortcut, the
// diagnostic copy with its alert, the update command's enabling and quitting.

#include "app/settings/qt/app_commands.hpp"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QTest>
#include <QVBoxLayout>

#include "model/model_fixture.hpp"

namespace drivlet {
namespace {

// Puts the commands on a menu bar in a bare window; the two callbacks append to `calls`, which so
// keeps their order. The model, the executor and the scripted mount reads come from the base
// fixture.
class AppCommandsTest : public testing::ModelTest {
  protected:
    AppCommandsTest() {
        auto* layout = new QVBoxLayout(&window);
        bar = new QMenuBar(&window);
        layout->setMenuBar(bar);
        commands = new AppCommands(
            bar, model, executor, updater,
            {[this] { calls.push_back("settings"); },
             [this] {
                 // Notes whether the model still polls at the moment of the call, so that a stop
                 // that came only after the terminate callback would show up as "terminate,
                 // running".
                 calls.push_back(model->polling ? "terminate, running" : "terminate, stopped");
             }});
    }

    QWidget window;
    QMenuBar* bar = nullptr;
    UpdateController updater{json::Json::object()};
    AppCommands* commands = nullptr;
    std::vector<std::string> calls;
};

TEST_F(AppCommandsTest, MenusHoldTheCommandsInOrder) {
    QStringList menus;
    for (QAction* action : bar->actions()) menus << action->text();
    EXPECT_EQ(menus, (QStringList{"Drivlet", "View", "Help"}));
    QStringList app;
    for (QAction* action : bar->actions()[0]->menu()->actions())
        app << (action->isSeparator() ? "---" : action->text());
    // Separators take up positions in the list, and the last test triggers Settings and Quit by
    // those positions, so a change of order here must be carried over there.
    EXPECT_EQ(app, (QStringList{"Check for Updates…", "---", "Settings…", "---", "Quit Drivlet"}));
    const QList<QAction*> help = bar->actions()[2]->menu()->actions();
    ASSERT_EQ(help.size(), 2);
    EXPECT_TRUE(help[0]->isSeparator());
    EXPECT_EQ(help[1]->text(), "Copy Diagnostic Info");
    EXPECT_EQ(commands->refreshMountStatus()->shortcut(), QKeySequence("Ctrl+R"));
}

TEST_F(AppCommandsTest, ControlRRefreshesOnceAndDropsAnOvertakenResult) {
    const Share a = testing::makeShare("A");
    writeLibrary({a});
    startAndLoad();
    window.show();
    window.activateWindow();
    // Qt delivers a window's shortcuts only while that window is active, so the key press below
    // would be lost without this wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.isActiveWindow(); }, 2000));
    const int before = mounts->reads();
    // From here reads wait until the test answers them by index, which lets it choose the order in
    // which two refreshes finish.
    mounts->close();

    QTest::keyClick(&window, Qt::Key_R, Qt::ControlModifier);
    ASSERT_TRUE(waitFor([&] { return mounts->waiting() == 1; }));
    // A newer refresh overtakes it; the shortcut's older result must not win afterwards.
    auto newer = model->refreshMountStatus(true);
    spawn(executor, std::move(newer));
    ASSERT_TRUE(waitFor([&] { return mounts->waiting() == 2; }));
    // Read 1, the newer one, is answered first with A's record, and read 0, the shortcut's,
    // afterwards with an empty list. If the late answer were taken, the size would drop from 1 to
    // 0.
    mounts->answer(1, {testing::recordOf(a)});
    ASSERT_TRUE(waitFor([&] { return model->mountRecords->size() == 1; }));
    mounts->answer(0, {});
    settle();
    EXPECT_EQ(model->mountRecords->size(), 1u);
    EXPECT_GE(mounts->reads(), before + 2);
    mounts->open();
}

TEST_F(AppCommandsTest, CopyLeavesTheReportAsTheOnlyClipboardItemAndAlerts) {
    startAndLoad();
    auto* rich = new QMimeData;
    rich->setHtml("<b>old</b>");
    rich->setText("old");
    rich->setData("application/x-drivlet-test", "bytes");
    // The clipboard takes ownership of the data, so the test does not delete it. It holds HTML,
    // plain text and a custom format, of which only plain text may be offered after the copy.
    QApplication::clipboard()->setMimeData(rich);

    commands->copyDiagnosticInfo()->trigger();
    ASSERT_TRUE(waitFor([&] { return commands->copiedAlert() != nullptr; }));
    const QMimeData* copied = QApplication::clipboard()->mimeData();
    EXPECT_EQ(copied->formats(), QStringList{"text/plain"});
    EXPECT_NE(copied->text(), "old");
    EXPECT_FALSE(copied->text().isEmpty());

    QMessageBox* alert = commands->copiedAlert();
    EXPECT_EQ(alert->text(), "Diagnostic info copied");
    EXPECT_TRUE(alert->informativeText().startsWith("Paste it into your message to support. "));
    EXPECT_EQ(alert->windowModality(), Qt::ApplicationModal);
    ASSERT_EQ(alert->buttons().size(), 1);
    EXPECT_EQ(alert->buttons()[0]->text(), "OK");
    alert->buttons()[0]->click();
    // Runs the pending deferred deletions now instead of waiting for the event loop, so the closed
    // alert is gone before the pointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(commands->copiedAlert(), nullptr);
}

TEST_F(AppCommandsTest, CheckForUpdatesFollowsAvailabilityAndQuitStopsFirst) {
    EXPECT_FALSE(commands->checkForUpdates()->isEnabled());
    updater.isAvailable.set(true);
    // The change of availability reaches the action through the executor, so the action is still
    // to be updated until the queue has run.
    executor.runUntilIdle();
    EXPECT_TRUE(commands->checkForUpdates()->isEnabled());

    // The model is started first because over one that never ran, "terminate, stopped" would prove
    // nothing about quitting.
    startAndLoad();
    // Items 2 and 4 are Settings and Quit; the separators at 1 and 3 count too.
    bar->actions()[0]->menu()->actions()[2]->trigger();
    bar->actions()[0]->menu()->actions()[4]->trigger();
    EXPECT_EQ(calls, (std::vector<std::string>{"settings", "terminate, stopped"}));
}

}  // namespace
}  // namespace drivlet
