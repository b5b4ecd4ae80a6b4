#pragma once
// What the tests of the file choosers on an X server with a window manager stand on: Drivlet's
// main window shown where the window manager places it, the bundle's chooser program started
// through a script that notes each start, and the ways a test finds the choosers it started, their
// windows and the sheet they were opened from, and ends them.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QToolButton>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "app/shell/qt/main_window.hpp"
#include "pictures/on_screen_steps.hpp"
#include "pictures/picture_checks.hpp"
#include "pictures/picture_library.hpp"
#include "platform/processes/process_stat.hpp"
#include "support/scoped_environment.hpp"
#include "support/x_windows.hpp"
#include "ui/chooser/host/qt/file_chooser.hpp"
#include "ui/main/qt/main_window_view.hpp"

namespace drivlet::testing {

inline long long millisecondsSince(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 since)
        .count();
}

// What a /proc stat file says after the process's name (which may hold spaces and parentheses):
// its state first, then its parent; empty once the process is gone.
inline std::string statAfterName(const std::string& path) {
    // Read without exceptions: the process may end while its file is read.
    const std::string text = platform::readProcFile(path, 4096).value_or("");
    const auto close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? std::string()
                                                                  : text.substr(close + 2);
}

// The state of a process's main thread (R, S, D, Z…); 0 once it is gone.
inline char mainThreadState(pid_t pid) {
    const std::string rest =
        statAfterName("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/stat");
    return rest.empty() ? 0 : rest[0];
}

// Whether a chooser this test started still runs (as this process's child): a number in the log
// of a chooser long gone may belong to another process by now.
inline bool running(pid_t pid) {
    std::istringstream rest(statAfterName("/proc/" + std::to_string(pid) + "/stat"));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    return parent == ::getpid() && state != 'Z' && state != 'X';
}

class ChooserOnScreenFixture : public PictureLibrary {
  protected:
    // `scratchName` starts the name of the test's scratch folder, which holds its home.
    explicit ChooserOnScreenFixture(const std::string& scratchName) : scratch(scratchName) {}

    void SetUp() override {
        if (QGuiApplication::platformName() != QStringLiteral("xcb"))
            GTEST_SKIP() << "needs an X server with a window manager (with_window_manager.sh)";
        if (std::system("command -v xdotool >/dev/null && command -v xprop >/dev/null && command "
                        "-v xwininfo >/dev/null") != 0)
            GTEST_SKIP() << "needs xdotool, xprop and xwininfo";
        // The choosers open in a home of the test's own.
        std::filesystem::create_directories(home / "Documents");
        std::filesystem::create_directories(home / "Exports");
        fillHome();
        // The bundle's chooser, started through a script that notes each start (a test may have
        // it start another program, DRIVLET_TEST_CHOOSER, or on another display,
        // DRIVLET_TEST_CHOOSER_DISPLAY).
        std::ofstream(wrapper) << "#!/bin/sh\necho $$ >>'" << startLog << "'\n"
                               << "[ -z \"$DRIVLET_TEST_CHOOSER_DISPLAY\" ] || export "
                                  "DISPLAY=\"$DRIVLET_TEST_CHOOSER_DISPLAY\"\n"
                               << "exec \"${DRIVLET_TEST_CHOOSER:-" DRIVLET_BINARY_DIR
                                  "/Drivlet.app/Contents/Helpers/DrivletFileChooser}\" \"$@\"\n";
        ASSERT_EQ(::chmod(wrapper.c_str(), 0755), 0);
        ui::useFileChooserProgram(QString::fromStdString(wrapper));

        window = std::make_unique<MainWindow>(model, executor, nullptr, nullptr);
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        window->move(available.topLeft() + QPoint(40, 20));
        ASSERT_TRUE(showActive(window.get()));
        ASSERT_TRUE(pumpUntil([&] { return !window->content().isRefreshPending(); }));
        // The window manager has framed and placed the window.
        pumpFor(500);
    }

    void TearDown() override {
        stopChoosers();
        pumpFor(200);
        closeWindow();
    }

    // What a test wants in its home beside Documents and Exports, before the window shows.
    virtual void fillHome() {}

    // The application's own chooser again, and the window gone.
    void closeWindow() {
        ui::useFileChooserProgram(QString());
        window.reset();
        pumpFor(100);
    }

    // Tests with a volume that does not answer mount it in a namespace of their own (the test's
    // command makes one).
    static bool inOwnMountNamespace() {
        const auto link = [](const char* path) {
            std::error_code error;
            return std::filesystem::read_symlink(path, error).string();
        };
        return ::geteuid() == 0 && link("/proc/self/ns/mnt") != link("/proc/1/ns/mnt");
    }

    ui::MainViewState& state() { return window->content().state(); }

    // The choosers started so far, in order.
    std::vector<pid_t> choosers() const {
        std::vector<pid_t> pids;
        std::ifstream log(startLog);
        for (pid_t pid = 0; log >> pid;) pids.push_back(pid);
        return pids;
    }

    // The shown window of the chooser started last, or 0.
    unsigned long shownChooser() const {
        const std::vector<pid_t> pids = choosers();
        if (pids.empty()) return 0;
        unsigned long largest = 0;
        int largestArea = 0;
        for (const unsigned long id : shownWindowsOf(pids.back())) {
            const QRect inside = xWindowInside(id);
            const int area = inside.width() * inside.height();
            if (area > largestArea) {
                largest = id;
                largestArea = area;
            }
        }
        return largestArea > 100 ? largest : 0;
    }

    // Ends every chooser this test started that still runs.
    void stopChoosers() const {
        for (const pid_t pid : choosers())
            if (running(pid)) ::kill(pid, SIGKILL);
    }

    // The user presses Escape in the chooser, as Cancel would.
    void cancelChooser() {
        const unsigned long id = shownChooser();
        ASSERT_NE(id, 0u) << "no chooser shows";
        xdo("windowactivate --sync " + std::to_string(id));
        xdo("key --clearmodifiers Escape");
    }

    // The ways a user closes a chooser's window: Escape (as its Cancel), the window manager's
    // close, and its force-quit.
    struct WayToClose {
        const char* name;
        std::function<void(unsigned long window)> close;
    };
    static std::vector<WayToClose> waysToClose() {
        return {{"Escape",
                 [](unsigned long window) {
                     xdo("windowactivate --sync " + std::to_string(window));
                     xdo("key --clearmodifiers Escape");
                 }},
                {"the window manager's close",
                 [](unsigned long window) { askWindowManagerToClose(window); }},
                {"force-quit",
                 [](unsigned long window) { xdo("windowkill " + std::to_string(window)); }}};
    }

    // The sheet the window shows now, if one shows.
    QDialog* shownSheet() const {
        for (QDialog* dialog : window->findChildren<QDialog*>())
            if (dialog->isVisible() && dialog->parent() == window.get()) return dialog;
        return nullptr;
    }

    // The steps of a person choosing Import… in the More menu: a click on More, then one on the
    // item once the menu shows; `at`, when given, learns where the item was.
    std::vector<std::function<bool()>> chooseImport(QPoint* at = nullptr) {
        auto* more = window->findChild<QToolButton*>(QStringLiteral("moreActionsButton"));
        auto* menu = window->findChild<QMenu*>(QStringLiteral("moreActionsMenu"));
        EXPECT_TRUE(more && menu);
        return {[more] {
                    clickAt(centreOf(more));
                    return true;
                },
                [menu, at] {
                    if (!menu->isVisible()) return false;
                    for (QAction* action : menu->actions()) {
                        if (action->text() != QStringLiteral("Import…")) continue;
                        const QPoint item =
                            menu->mapToGlobal(menu->actionGeometry(action).center());
                        if (at != nullptr) *at = item;
                        clickAt(item);
                    }
                    return true;
                }};
    }

    TemporaryFolder scratch;
    const std::filesystem::path home = scratch.path() / "home";
    const std::string wrapper = scratch / "chooser";
    const std::string startLog = scratch / "choosers.log";
    ScopedEnvironment homeFolder{"HOME", home.string()};
    ScopedEnvironment config{"XDG_CONFIG_HOME", (home / ".config").string()};
    std::unique_ptr<MainWindow> window;
};

}  // namespace drivlet::testing
