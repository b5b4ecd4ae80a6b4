// Turning the mount-folder helper on from the installed copy, as its user does: inside the
// private root of with_installed_copy.sh (Drivlet laid out by scripts/install), the installed
// application runs as an unprivileged account on a private X display, shows its first-start
// sheet, and the user presses Return on "Set Up Helper…". The privileged step fails (no
// privilege prompt is installed) or succeeds (a stand-in prompt that records what it was asked
// to run and exits 0); either way the application stays up and keeps serving drivlet-cli.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "e2e/e2e_support.hpp"
#include "e2e/installed_copy_fixture.hpp"
#include "platform/service/installed_app.hpp"

namespace drivlet::testing {
namespace {

const std::string installedApp(platform::kInstalledAppExecutablePath);
const std::string pkexec = "/usr/bin/pkexec";

class HelperSwitchTest : public InstalledCopyTest {
  protected:
    HelperSwitchTest() : InstalledCopyTest("", ":47") {}

    void SetUp() override {
        InstalledCopyTest::SetUp();
        if (!isSetUp()) return;
        // A display of the test's own.
        ASSERT_NO_FATAL_FAILURE(startDisplay());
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
        if (user) user->stopApp();
        InstalledCopyTest::TearDown();
        std::filesystem::remove(pkexec);
        if (HasFailure()) {
            if (user) std::cerr << "--- the application's output:\n" << readFile(user->log);
            std::cerr << "--- the display's output:\n" << readFile(xLog);
        }
    }

    // The installed copy, as the user starts it from the desktop's menu, in the user's own
    // session bus and keyring (which keep the display from what they start: it is given again).
    void startApp() { user->startAppCommand({"/usr/bin/env", "DISPLAY=" + display, installedApp}); }

    std::vector<pid_t> drivletProcesses() const {
        return processesWhere([](const std::string& id) {
            std::error_code error;
            const auto exe = std::filesystem::read_symlink("/proc/" + id + "/exe", error);
            return !error && exe == installedApp;
        });
    }

    // The user presses Return on the first-start sheet, once it shows over the main window.
    void pressSetUpHelper() {
        const ToolRun press = user->run({DRIVLET_PRESS_RETURN, "2"});
        ASSERT_EQ(press.exitCode, 0) << press.standardError;
    }

    // Still running, and still answering drivlet-cli, some seconds after the switch.
    void expectTheAppStaysUp() {
        EXPECT_FALSE(waitUntil(3, [&] { return isGoneOrZombie(user->appChain()); }))
            << "the application ended after the switch";
        const ToolRun status = user->cli({"status"});
        EXPECT_EQ(status.exitCode, 0) << status.standardOutput << status.standardError;
        EXPECT_EQ(drivletProcesses().size(), 1u);
    }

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
        // Where systemd does not run the computer there is nothing to start: the units are only
        // linked.
        const std::string now = std::filesystem::exists("/run/systemd/system") ? "--now\n" : "";
        EXPECT_EQ(readFile(asked), "/usr/bin/systemctl\nenable\n" + now + units + ".socket\n" +
                                       units + ".service\n");
        expectTheAppStaysUp();
        user->stopApp();
    }
}

}  // namespace
}  // namespace drivlet::testing
