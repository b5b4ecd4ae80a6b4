// Turning the mount-folder helper on from the installed copy, as its user does: inside the
// private root of with_installed_copy.sh (Drivlet laid out by scripts/install), the installed
// application runs as an unprivileged account on a private X display, shows its first-start
// sheet, and the user presses Return on "Set Up Helper…". The privileged step fails (no
// privilege prompt is installed) or succeeds (a stand-in prompt that records what it was asked
// to run and exits 0); either way the application stays up and keeps serving drivlet-cli.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/e2e_support.hpp"
#include "platform/service/installed_app.hpp"
#include "platform/system/app_paths.hpp"
#include "support/private_smbd.hpp"

namespace drivlet::testing {
namespace {

const std::string installedApp(platform::kInstalledAppExecutablePath);
const std::string pkexec = "/usr/bin/pkexec";
const std::string display = ":47";

class HelperSwitchTest : public ::testing::Test, protected InstalledCopyAccount {
  protected:
    void SetUp() override {
        DRIVLET_REQUIRE_PRIVATE_SMBD();
        ASSERT_NO_FATAL_FAILURE(readInstalledCopyAccount(*this));
        data = app_paths::AppFolders::below(home).control;
        ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        // A display of the test's own, which any local client may use.
        server = spawnLogged(
            {"/usr/bin/Xvfb", display, "-nolisten", "tcp", "-screen", "0", "1280x900x24"},
            "/tmp/drivlet-xvfb.log");
        ASSERT_GT(server, 0);
        ASSERT_TRUE(waitUntil(20, [] { return std::filesystem::exists("/tmp/.X11-unix/X47"); }))
            << readFile("/tmp/drivlet-xvfb.log");
        std::filesystem::remove(pkexec);
    }

    void TearDown() override {
        // What showed on the display, while the application still runs.
        if (HasFailure()) {
            const ToolRun windows =
                runTool("/usr/bin/xwininfo", {"-display", display, "-root", "-tree"});
            std::cerr << "--- the display's windows:\n"
                      << windows.standardOutput << windows.standardError;
        }
        stopApp();
        if (server > 0) {
            ::kill(server, SIGTERM);
            ::waitpid(server, nullptr, 0);
        }
        std::filesystem::remove(pkexec);
        if (HasFailure()) {
            std::cerr << "--- the application's output:\n" << readFile(log);
            std::cerr << "--- the display's output:\n" << readFile("/tmp/drivlet-xvfb.log");
        }
    }

    std::vector<std::string> asUser(const std::vector<std::string>& command) const {
        return loginCommand(command, {"DISPLAY=" + display});
    }

    // The installed copy, as the user starts it from the desktop's menu, in the user's own
    // session bus and keyring (which keep the display from what they start: it is given again).
    void startApp() {
        ASSERT_EQ(app, -1);
        app = spawnLogged(asUser({DRIVLET_SOURCE_DIR "/tests/platform/with_keyring.sh",
                                  "/usr/bin/env", "DISPLAY=" + display, installedApp}),
                          log);
        ASSERT_GT(app, 0);
        ASSERT_TRUE(waitUntil(40, [&] { return hasControlSocket(data) || isGoneOrZombie(app); }))
            << "the application did not start";
        ASSERT_TRUE(hasControlSocket(data)) << "the application ended at start";
    }

    void stopApp() {
        if (app <= 0) return;
        for (const pid_t pid : drivletProcesses()) ::kill(pid, SIGTERM);
        if (!waitUntil(30, [&] { return isGoneOrZombie(app); })) ::kill(app, SIGKILL);
        ::waitpid(app, nullptr, 0);
        app = -1;
    }

    std::vector<pid_t> drivletProcesses() const {
        return processesWhere([](const std::string& id) {
            std::error_code error;
            const auto exe = std::filesystem::read_symlink("/proc/" + id + "/exe", error);
            return !error && exe == installedApp;
        });
    }

    // The user presses Return on the first-start sheet, once it shows over the main window.
    void pressSetUpHelper() {
        std::vector<std::string> line = asUser({DRIVLET_PRESS_RETURN, "2"});
        const ToolRun press = runTool(line.front(), {line.begin() + 1, line.end()});
        ASSERT_EQ(press.exitCode, 0) << press.standardError;
    }

    // Still running, and still answering drivlet-cli, some seconds after the switch.
    void expectTheAppStaysUp() {
        EXPECT_FALSE(waitUntil(3, [&] { return isGoneOrZombie(app); }))
            << "the application ended after the switch";
        const std::vector<std::string> line = asUser({"drivlet-cli", "status"});
        const ToolRun status = runTool(line.front(), {line.begin() + 1, line.end()});
        EXPECT_EQ(status.exitCode, 0) << status.standardOutput << status.standardError;
        EXPECT_EQ(drivletProcesses().size(), 1u);
    }

    std::string log = "/tmp/drivlet-app.log";
    std::string data;
    pid_t server = -1;
    pid_t app = -1;
};

TEST_F(HelperSwitchTest, SettingUpTheHelperFromTheInstalledCopyLeavesTheApplicationRunning) {
    const std::string asked = "/tmp/pkexec.args";
    const std::string units = std::string(platform::kInstalledAppBundlePath) +
                              "/Contents/Library/LaunchDaemons/local.pondrix.Pondrix."
                              "MountFolderHelper";
    const struct {
        const char* name;
        // What the stand-in prompt does once it has noted what it was asked to run.
        const char* then;
    } prompts[] = {
        // The command runs without the privilege it needs (and no systemd runs here):
        // systemctl refuses with its own words.
        {"refused", "exec \"$@\""},
        {"granted", "exit 0"},
    };
    for (const auto& prompt : prompts) {
        SCOPED_TRACE(prompt.name);
        std::filesystem::remove(asked);
        std::ofstream(pkexec) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > " << asked << ".new\nmv "
                              << asked << ".new " << asked << "\n"
                              << prompt.then << "\n";
        ::chmod(pkexec.c_str(), 0755);
        ASSERT_NO_FATAL_FAILURE(startApp());
        ASSERT_NO_FATAL_FAILURE(pressSetUpHelper());
        ASSERT_TRUE(waitUntil(20, [&] { return std::filesystem::exists(asked); }))
            << "the privilege prompt was never asked";
        EXPECT_EQ(readFile(asked), "/usr/bin/systemctl\nenable\n--now\n" + units + ".socket\n" +
                                       units + ".service\n");
        expectTheAppStaysUp();
        stopApp();
    }
}

}  // namespace
}  // namespace drivlet::testing
