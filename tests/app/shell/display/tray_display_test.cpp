// The menu-bar item and the main window on a real X server (see with_display.sh): without a
// system tray the main window must show even for a hidden launch, since nothing else would
// reach the app; with one the icon is embedded and a hidden launch shows no window, and while a
// file chooser is up the icon takes no click, given as real X input.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMenu>
#include <QSize>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindow>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <utility>

#include "app/shell/qt/pondrix_app.hpp"
#include "model/composition_root.hpp"
#include "support/scoped_environment.hpp"
#include "support/temporary_folder.hpp"
#include "support/x_windows.hpp"
#include "ui/chooser/host/qt/file_chooser.hpp"
#include "ui/common/qt/qt_main_executor.hpp"

namespace drivlet {
namespace {

// This process's smallest shown window (the tray icon's) and its size, as the X server has them;
// none when there is none.
std::optional<std::pair<unsigned long, QSize>> iconWindow() {
    std::optional<std::pair<unsigned long, QSize>> smallest;
    for (const unsigned long id : testing::shownWindowsOf(::getpid())) {
        const QSize window = testing::xWindowInside(id).size();
        if (window.width() > 1 && window.height() > 1 &&
            (!smallest || window.width() * window.height() <
                              smallest->second.width() * smallest->second.height()))
            smallest = std::make_pair(id, window);
    }
    return smallest;
}

bool processUntil(const std::function<bool()>& done, int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > milliseconds) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

// Counts the mouse button releases the X server sends the application, as core events or as
// the input extension's (XI_ButtonRelease), which Qt asks for where the server has it.
class ButtonReleases final : public QAbstractNativeEventFilter {
  public:
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        const int kind = event->response_type & 0x7f;
        constexpr std::uint16_t inputButtonRelease = 5;
        if (kind == XCB_BUTTON_RELEASE ||
            (kind == XCB_GE_GENERIC &&
             static_cast<const xcb_ge_generic_event_t*>(message)->event_type == inputButtonRelease))
            ++count;
        return false;
    }
    int count = 0;
};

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

    // Launches the application hidden, as at login, once a tray is there, and waits until the
    // tray has embedded its icon.
    void launchIntoTheTray() {
        ASSERT_TRUE(processUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 30'000))
            << "no system tray appeared";
        app = std::make_unique<PondrixApp>(executor, collaborators, PondrixApp::Options{true});
        app->finishLaunching();
        ASSERT_TRUE(processUntil([&] { return !app->statusItem()->geometry().isEmpty(); }, 30'000))
            << "the icon was not embedded in the tray";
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
    ASSERT_NO_FATAL_FAILURE(launchIntoTheTray());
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

TEST_F(TrayDisplayTest, WithATrayTheIconTakesNoClickWhileAFileChooserIsUp) {
    if (std::system("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "needs xdotool";
    ASSERT_NO_FATAL_FAILURE(launchIntoTheTray());
    QMenu* menu = app->statusMenu();
    // The icon shows once the tray has mapped its window, which may come after the icon learnt
    // its place.
    std::optional<std::pair<unsigned long, QSize>> icon;
    ASSERT_TRUE(processUntil([&] { return (icon = iconWindow()).has_value(); }, 30'000))
        << "the icon's window was not found on the display";
    // A person's click on the icon, through the X server, in the middle of its window wherever
    // the tray has it at that moment (the tray may still move it as it makes room for it).
    const auto click = [&](int button) {
        const std::string command =
            "timeout 10 xdotool mousemove --window " + std::to_string(icon->first) + " " +
            std::to_string(icon->second.width() / 2) + " " +
            std::to_string(icon->second.height() / 2) + " click " + std::to_string(button);
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
    };

    // The chooser stays until the application has had both clicks: they reach it while the
    // chooser is up, however long the machine takes to deliver them.
    ui::useFileChooserProgram(QStringLiteral(DRIVLET_STAND_IN_CHOOSER));
    const testing::ScopedEnvironment driven("DRIVLET_STAND_IN_CHOOSER", "wait");
    const std::string log = (folder.path() / "choosers.log").string();
    const testing::ScopedEnvironment logged("DRIVLET_STAND_IN_CHOOSER_LOG", log);
    ButtonReleases releases;
    QCoreApplication::instance()->installNativeEventFilter(&releases);
    bool upMeanwhile = false;
    bool menuMeanwhile = false;
    std::optional<std::chrono::steady_clock::time_point> clicked;
    bool hadTheClicks = false;
    bool cancelled = false;
    QTimer look;
    look.setInterval(20);
    QObject::connect(&look, &QTimer::timeout, [&] {
        menuMeanwhile |= menu->isVisible();
        if (!clicked) {
            clicked = std::chrono::steady_clock::now();
            upMeanwhile = ui::fileChooserIsUp();
            click(1);
            click(3);
            return;
        }
        hadTheClicks = releases.count >= 2;
        // Clicks held back for later (as a wait that defers input holds them) never come: the
        // chooser goes after a while all the same, and the test fails.
        if (!cancelled && (hadTheClicks || std::chrono::steady_clock::now() - *clicked >
                                               std::chrono::seconds(30))) {
            cancelled = true;
            pid_t chooser = 0;
            std::ifstream(log) >> chooser;
            if (chooser > 0) ::kill(chooser, SIGUSR1);
        }
    });
    // From inside the wait for the chooser.
    QTimer::singleShot(0, [&] { look.start(); });
    ui::FileChooserRequest request;
    request.kind = ui::FileChooserRequest::Kind::openFile;
    request.startFolders = {folder.path().string()};
    ui::runFileChooser(nullptr, request);
    look.stop();
    QCoreApplication::instance()->removeNativeEventFilter(&releases);
    ui::useFileChooserProgram(QString());
    processUntil([] { return false; }, 300);
    EXPECT_TRUE(hadTheClicks) << "the application had the clicks only after the chooser";
    EXPECT_TRUE(upMeanwhile) << "the test shows nothing: no chooser was up";
    EXPECT_FALSE(menuMeanwhile) << "a click given while the chooser was up opened the menu";
    EXPECT_FALSE(menu->isVisible()) << "a click given while the chooser was up opened the menu";

    // Afterwards the same click opens it.
    click(3);
    EXPECT_TRUE(processUntil([&] { return menu->isVisible(); }, 10'000));
    menu->hide();
}

}  // namespace
}  // namespace drivlet
