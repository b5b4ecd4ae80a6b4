// The real application quits at once on SIGTERM (a logout) while an export waits in a volume that
// holds the move of its file into place: driven as a user drives it, through real X input on an
// X server with a window manager (with_window_manager.sh), in a scratch home of its own
// (with_scratch_home.sh), where this test serves the volume. Elsewhere it skips.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fuse.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "support/command_output.hpp"
#include "support/holding_fuse_server.hpp"
#include "support/scoped_environment.hpp"

extern char** environ;

namespace drivlet::testing {
namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

// What a command printed; empty when it failed.
std::string output(const std::string& command) {
    testing::CommandRun ran = testing::runCommand(command);
    return ran.succeeded ? std::move(ran.output) : std::string();
}

// Real input through the X server's test extension, as a person gives it.
void xdo(const std::string& arguments) {
    EXPECT_EQ(std::system(("timeout 10 xdotool " + arguments + " >/dev/null 2>&1").c_str()), 0)
        << "xdotool " << arguments;
}

// The shown window whose name is `name` (a regular expression): its id and where its inside lies
// on the screen, once it shows (within `within`); none when it never does.
struct Shown {
    std::string window;
    int x = 0;
    int y = 0;
};
std::optional<Shown> shownWindow(const std::string& name, std::chrono::seconds within) {
    const std::string found =
        output("timeout " + std::to_string(within.count()) +
               " xdotool search --sync --onlyvisible --name '" + name + "' 2>/dev/null | head -1");
    if (found.empty()) return std::nullopt;
    Shown shown;
    shown.window = found.substr(0, found.find('\n'));
    std::istringstream geometry(
        output("xdotool getwindowgeometry --shell " + shown.window + " 2>/dev/null"));
    for (std::string line; std::getline(geometry, line);) {
        if (line.starts_with("X=")) shown.x = std::stoi(line.substr(2));
        if (line.starts_with("Y=")) shown.y = std::stoi(line.substr(2));
    }
    return shown;
}

// The window that has the input focus, and its name, as the window manager gave it.
std::string activeWindow() {
    const std::string found = output("xdotool getactivewindow 2>/dev/null");
    return found.substr(0, found.find('\n'));
}
std::string activeWindowName() {
    return output("xdotool getactivewindow getwindowname 2>/dev/null");
}

// The shown windows of the process `pid`.
int shownWindowsOf(pid_t pid) {
    const std::string found =
        output("xdotool search --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null");
    return static_cast<int>(std::count(found.begin(), found.end(), '\n'));
}

// The application, killed unless it has ended when the test leaves it.
struct Application {
    pid_t pid = 0;
    bool reaped = false;
    bool ended() { return reaped = reaped || ::waitpid(pid, nullptr, WNOHANG) == pid; }
    ~Application() {
        if (pid <= 0 || ended()) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
};

bool waitUntil(std::chrono::seconds within, const std::function<bool()>& condition) {
    const Steady::time_point giveUp = Steady::now() + within;
    while (!condition()) {
        if (Steady::now() > giveUp) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

TEST(QuitDuringAStuckExport, SigtermEndsTheApplicationWithinThreeSeconds) {
    const char* scratch = std::getenv("DRIVLET_SCRATCH_HOME");
    if (scratch == nullptr || std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs a scratch home and an X server with a window manager";
    if (std::system("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "needs xdotool";
    const fs::path home = scratch;

    // A library of one share, and the folder the export goes to, on a volume that holds the move
    // of a file into place.
    const fs::path data = home / ".local/share/drivlet";
    fs::create_directories(data);
    fs::permissions(data, fs::perms::owner_all);
    std::ofstream(data / "library.json")
        << R"({"version": 4, "groups": [], "shares": [{"id": "00000000-0000-4000-8000-000000000001",)"
           R"( "name": "Media", "server": "127.0.0.1", "shareName": "media", "username": "alice",)"
           R"( "mountFolderName": "Media", "autoReconnect": false}]})";
    fs::permissions(data / "library.json", fs::perms::owner_read | fs::perms::owner_write);
    const fs::path exports = home / "Exports";
    fs::create_directories(exports);
    HoldingFuseServer volume;
    ASSERT_TRUE(volume.mount(exports.string())) << std::strerror(errno);
    volume.hold(FUSE_RENAME);
    volume.hold(FUSE_RENAME2);

    const std::string log = (home / "app.log").string();
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT, 0600);
    ::posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::string program = DRIVLET_APP;
    char* arguments[] = {program.data(), nullptr};
    // What the application makes in the temporary folder (Qt's runtime folder, where no
    // XDG_RUNTIME_DIR names one) goes with the scratch home.
    const ScopedEnvironment temporary("TMPDIR", home.string());
    Application app;
    ASSERT_EQ(::posix_spawn(&app.pid, program.c_str(), &actions, nullptr, arguments, environ), 0);
    ::posix_spawn_file_actions_destroy(&actions);

    // Export… from the toolbar's More menu, then the sheet's Export… (its default button), then
    // the chooser's name field: the target's full path.
    const std::optional<Shown> window = shownWindow("^Drivlet$", 60s);
    ASSERT_TRUE(window) << "the main window never showed";
    const int windows = shownWindowsOf(app.pid);
    xdo("mousemove " + std::to_string(window->x + 988) + " " + std::to_string(window->y + 22) +
        " click 1");
    ASSERT_TRUE(waitUntil(20s, [&] { return shownWindowsOf(app.pid) > windows; }))
        << "the More menu never showed";
    xdo("mousemove " + std::to_string(window->x + 1027) + " " + std::to_string(window->y + 68) +
        " click 1");
    ASSERT_TRUE(shownWindow("^Export Shares$", 20s)) << "the export sheet never showed";
    xdo("key Return");
    const std::optional<Shown> chooser = shownWindow("^Export selected shares", 30s);
    ASSERT_TRUE(chooser) << "the chooser never showed";
    // Keys go where the window manager puts the focus, and while the chooser is up Drivlet's
    // own windows drop them: type only once the chooser has the focus, as a person would.
    ASSERT_TRUE(waitUntil(20s, [&] { return activeWindow() == chooser->window; }))
        << "the chooser never took the input focus; it went to: " << activeWindowName();
    xdo("key ctrl+a");
    xdo("type --delay 5 '" + (exports / "Drivlet Export.json").string() + "'");
    xdo("key Return");
    const bool held = waitUntil(60s, [&] { return volume.requestsHeld() > 0; });
    const std::string focusedAfterwards = held ? std::string() : activeWindowName();
    const bool chooserShownAfterwards =
        !held && shownWindow("^Export selected shares", 1s).has_value();

    // A logout while the volume holds the move.
    const Steady::time_point asked = Steady::now();
    ::kill(app.pid, SIGTERM);
    const bool quit = waitUntil(10s, [&] { return app.ended(); });
    const Steady::duration took = Steady::now() - asked;
    ::testing::Test::RecordProperty(
        "millisecondsToEnd",
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    volume.answerHeld();
    volume.stop();
    EXPECT_TRUE(held) << "the move into place never reached the volume; the chooser was "
                      << (chooserShownAfterwards ? "still shown" : "gone")
                      << ", the focus on: " << focusedAfterwards;
    EXPECT_TRUE(quit) << "SIGTERM did not end the application";
    EXPECT_LT(took, 3s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                        << " ms";
    if (HasFailure()) {
        std::ifstream in(log);
        std::cerr << "--- the application's output:\n" << in.rdbuf();
    }
}

}  // namespace
}  // namespace drivlet::testing
