// The menu-bar item and the main window on a real X server (see with_display.sh): without a
// system tray the main window must show even for a hidden launch, since nothing else would
// reach the app; with one the icon is embedded and a hidden launch shows no window.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QSystemTrayIcon>
#include <QWindow>

#include "app/shell/qt/pondrix_app.hpp"
#include "model/composition_root.hpp"
#include "support/temporary_folder.hpp"
#include "ui/common/qt/qt_main_executor.hpp"

namespace drivlet {
namespace {

bool processUntil(const std::function<bool()>& done, int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > milliseconds) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

class TrayDisplayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run through with_display.sh";
        graph = makeTestHostGraph(executor, folder.path().string());
        AppDelegate::Collaborators c;
        c.model = [this] { return graph.model; };
        c.updater = [this]() -> UpdateController& { return updater; };
        c.makeStandardUpdater = [](UpdateController&) { return nullptr; };
        c.handleControlURL = [](AppModel&, const std::string&) {};
        c.isRunningUnitTests = [] { return false; };
        c.hasStartedServices = &started;
        collaborators = std::move(c);
    }
    void TearDown() override {
        app.reset();
        graph.model->stop();
        processUntil([] { return false; }, 50);
    }

    testing::TemporaryFolder folder{"drivlet-tray"};
    QtMainExecutor executor;
    AppModelGraph graph;
    UpdateController updater{json::Json::object()};
    bool started = false;
    AppDelegate::Collaborators collaborators;
    std::unique_ptr<PondrixApp> app;
};

TEST_F(TrayDisplayTest, WithoutATrayAHiddenLaunchStillShowsTheMainWindow) {
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    app = std::make_unique<PondrixApp>(executor, collaborators, PondrixApp::Options{true});
    app->finishLaunching();
    ASSERT_TRUE(processUntil([&] { return app->mainWindow() != nullptr; }, 30'000));
    EXPECT_TRUE(processUntil(
        [&] {
            QWindow* window = app->mainWindow()->windowHandle();
            return window != nullptr && window->isExposed();
        },
        30'000))
        << "the main window must be mapped on the display";
}

TEST_F(TrayDisplayTest, WithATrayTheIconIsEmbeddedAndAHiddenLaunchShowsNoWindow) {
    ASSERT_TRUE(processUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 30'000))
        << "no system tray appeared";
    app = std::make_unique<PondrixApp>(executor, collaborators, PondrixApp::Options{true});
    app->finishLaunching();
    EXPECT_TRUE(processUntil([&] { return !app->statusItem()->geometry().isEmpty(); }, 30'000))
        << "the icon was not embedded in the tray";
    EXPECT_EQ(app->mainWindow(), nullptr);
    app->openMainWindow();
    ASSERT_NE(app->mainWindow(), nullptr);
    EXPECT_TRUE(processUntil(
        [&] {
            QWindow* window = app->mainWindow()->windowHandle();
            return window != nullptr && window->isExposed();
        },
        30'000));
}

}  // namespace
}  // namespace drivlet
