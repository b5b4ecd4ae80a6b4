// What the installed copy says of the mount-folder helper, and when it offers to set it up, as
// its user meets it: inside the private root of with_installed_copy.sh (Drivlet laid out by
// scripts/install), the installed application runs as an unprivileged account on a private X
// display. No systemd runs here: the units are switched as files (systemctl works offline in
// this root), and nothing serves the helper's socket unless a test starts it.
//   - The privilege prompt grants turning the helper on, but the socket never starts listening:
//     a share at its default location fails with the sentence that says so, and nothing speaks
//     of a previous version of Drivlet.
//   - The helper was on, and is turned off as the settings switch turns it off: the next start
//     of the window does not offer to set it up again, and the install's units are still there.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/uuid.hpp"
#include "e2e/e2e_support.hpp"
#include "e2e/installed_copy_fixture.hpp"
#include "library/library_document.hpp"
#include "library/share.hpp"
#include "platform/service/installed_app.hpp"
#include "platform/service/mount_folder_helper_endpoint.hpp"

// Last: its macros (None, Bool, Status …) would clash with names in the headers above.
#include <X11/Xlib.h>  // NOLINT(llvm-include-order)

namespace drivlet::testing {
namespace {

const std::string installedApp(platform::kInstalledAppExecutablePath);
const std::string pkexec = "/usr/bin/pkexec";
const std::string displayName = ":48";
const std::string socketUnit(platform::kMountFolderHelperSocketUnit);
const std::string serviceUnit(platform::kMountFolderHelperServiceUnit);
const std::string bundleUnits =
    std::string(platform::kInstalledAppBundlePath) + "/Contents/Library/LaunchDaemons/";

// How many top-level windows the display shows (with more than a pixel to them): the main window
// alone, or the main window and a sheet over it. -1 when the display cannot be opened.
int shownWindows() {
    Display* connection = XOpenDisplay(displayName.c_str());
    if (connection == nullptr) return -1;
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    int shown = 0;
    if (XQueryTree(connection, DefaultRootWindow(connection), &root, &parent, &children, &count)) {
        for (unsigned int index = 0; index < count; ++index) {
            XWindowAttributes attributes{};
            if (XGetWindowAttributes(connection, children[index], &attributes) &&
                attributes.map_state == IsViewable && attributes.width > 1 && attributes.height > 1)
                ++shown;
        }
    }
    if (children != nullptr) XFree(children);
    XCloseDisplay(connection);
    return shown;
}

class HelperStateTest : public InstalledCopyTest {
  protected:
    HelperStateTest() : InstalledCopyTest("", displayName) {}

    void SetUp() override {
        InstalledCopyTest::SetUp();
        if (!isSetUp()) return;
        // Each case starts from the layout as installed: the helper off, nothing of the user's.
        runTool("/usr/bin/systemctl", {"disable", socketUnit, serviceUnit});
        for (const char* folder : {"/.config", "/.local"})
            fs::remove_all(user->account().home + folder);
        for (const std::string& path : {pkexec, asked, granted}) fs::remove(path);
        ASSERT_NO_FATAL_FAILURE(startDisplay());
        ASSERT_TRUE(waitUntil(20, [] { return shownWindows() >= 0; })) << readFile(xLog);
    }

    void TearDown() override {
        stopApp();
        InstalledCopyTest::TearDown();
        fs::remove(pkexec);
        if (HasFailure()) {
            std::cerr << "--- scripts/install:\n" << readFile("/tmp/install.log");
            if (user) std::cerr << "--- the application's output:\n" << readFile(user->log);
        }
    }

    // A guest share at its default location (/Volumes/Public): mounting it needs a mount folder
    // from the helper before anything else.
    void saveLibraryWithADefaultLocationShare() {
        const std::string server = environment("DRIVLET_TEST_SMB_HOST");
        const std::string shareName = environment("DRIVLET_TEST_SMB_GUEST_SHARE");
        const Share guest(Uuid::random(), "Public", server, shareName, "guest", shareName, false,
                          std::nullopt, std::nullopt, ShareConnectAs::guest);
        user->saveLibrary(LibraryDocument({guest}, {}));
    }

    // The installed copy, as the user starts it from the desktop's menu, until it serves
    // drivlet-cli and shows its main window.
    void startApp() {
        // The keyring's folders are its own; the app keeps to the login's places, where its
        // library and settings stay from one start to the next.
        ASSERT_NO_FATAL_FAILURE(user->startAppCommand(
            {"/usr/bin/env", "-u", "XDG_DATA_HOME", "-u", "XDG_CONFIG_HOME", "-u", "XDG_CACHE_HOME",
             "HOME=" + user->account().home, "DISPLAY=" + display, installedApp}));
        ASSERT_TRUE(waitUntil(20, [] { return shownWindows() >= 1; })) << "no window showed";
        // drivlet-cli answers once the library is loaded, when a due sheet shows.
        ASSERT_TRUE(waitUntil(30, [&] { return user->cli({"status"}).exitCode == 0; }))
            << "drivlet-cli got no answer";
    }

    // Ends the application, and waits for its windows to go.
    void stopApp() {
        if (!user || user->appChain() <= 0) return;
        user->stopApp();
        waitUntil(10, [] { return shownWindows() == 0; });
    }

    // The privilege prompt: it notes what it was asked to run, then waits for this test, as root,
    // to run it (the prompt granting it) and hands on its exit status.
    void installGrantingPrompt() {
        std::ofstream(pkexec) << "#!/bin/sh\n"
                              << "printf '%s\\n' \"$@\" > " << asked << ".new\n"
                              << "mv " << asked << ".new " << asked << "\n"
                              << "while [ ! -e " << granted << " ]; do sleep 0.1; done\n"
                              << "exit \"$(cat " << granted << ")\"\n";
        ::chmod(pkexec.c_str(), 0755);
    }
    ToolRun grantWhatThePromptWasAsked() {
        EXPECT_TRUE(waitUntil(30, [&] { return fs::exists(asked); }))
            << "the privilege prompt was never asked";
        std::vector<std::string> words;
        std::istringstream lines(readFile(asked));
        for (std::string line; std::getline(lines, line);) words.push_back(line);
        if (words.empty()) return {};
        const ToolRun run = runTool(words.front(), {words.begin() + 1, words.end()});
        std::ofstream(granted + ".new") << run.exitCode << "\n";
        fs::rename(granted + ".new", granted);
        return run;
    }

    // Whether the window shows only itself for some seconds: no sheet comes over it.
    bool showsNoSheet() {
        return !waitUntil(6, [] { return shownWindows() > 1; });
    }

    std::string unitState() {
        return runTool("/usr/bin/systemctl", {"is-enabled", socketUnit}).standardOutput;
    }

    std::string asked = "/tmp/pkexec.args";
    std::string granted = "/tmp/pkexec.granted";
};

TEST_F(HelperStateTest, ATurnedOnHelperWhoseSocketDoesNotListenIsSaidToBeSo) {
    ASSERT_FALSE(fs::exists(platform::kMountFolderHelperSocketPath));
    ASSERT_NO_FATAL_FAILURE(saveLibraryWithADefaultLocationShare());
    installGrantingPrompt();
    ASSERT_NO_FATAL_FAILURE(startApp());
    // The first-start sheet offers the set-up; the user presses Return on "Set Up Helper…" and
    // the prompt grants it: systemctl enables the units, and fails to start the socket (no
    // systemd runs here), which leaves the helper on and its socket without a listener.
    ASSERT_TRUE(waitUntil(30, [] { return shownWindows() >= 2; })) << "no set-up sheet showed";
    const ToolRun press = user->run({DRIVLET_PRESS_RETURN, "2"});
    ASSERT_EQ(press.exitCode, 0) << press.standardError;
    const ToolRun enable = grantWhatThePromptWasAsked();
    ASSERT_EQ(unitState(), "enabled\n") << enable.standardOutput << enable.standardError;
    EXPECT_FALSE(fs::exists(platform::kMountFolderHelperSocketPath));

    // The share at its default location needs its folder from the helper, which cannot start.
    const std::string notListening =
        "Mount folder helper is turned on, but nothing listens on its socket, so it cannot "
        "start. Turn it off and on in Drivlet Settings, or give this share a Custom location.";
    const ToolRun connect = user->cli({"connect", "Public"});
    EXPECT_EQ(connect.exitCode, 1) << connect.standardOutput << connect.standardError;
    ToolRun status = user->cli({"status", "--json"});
    const json::Json row = shareRow(status, "Public");
    ASSERT_TRUE(row.is_object()) << status.standardOutput << status.standardError;
    EXPECT_EQ(row.value("last_error", ""), notListening) << status.standardOutput;
    for (const std::string& said : {connect.standardOutput + connect.standardError,
                                    status.standardOutput, readFile(user->log)})
        EXPECT_EQ(said.find("previous version"), std::string::npos) << said;
    EXPECT_FALSE(fs::exists("/Volumes/Public"));
}

TEST_F(HelperStateTest, AHelperTurnedOffIsNotOfferedForSetUpAgain) {
    // The helper is on (set up once, as the switch turns it on), and the window offers nothing.
    const ToolRun enable = runTool("/usr/bin/systemctl",
                                   {"enable", bundleUnits + socketUnit, bundleUnits + serviceUnit});
    ASSERT_EQ(enable.exitCode, 0) << enable.standardError;
    ASSERT_EQ(unitState(), "enabled\n");
    ASSERT_NO_FATAL_FAILURE(startApp());
    EXPECT_TRUE(showsNoSheet()) << "a sheet showed while the helper is on";
    stopApp();

    // Turned off as the settings switch turns it off (the stop that follows the disable fails
    // here, where no systemd runs): the units stay where the install put them.
    const ToolRun disable =
        runTool("/usr/bin/systemctl", {"disable", "--now", socketUnit, serviceUnit});
    EXPECT_EQ(unitState(), "disabled\n") << disable.standardError;
    for (const std::string& unit : {socketUnit, serviceUnit}) {
        const std::string path = "/usr/local/lib/systemd/system/" + unit;
        std::error_code error;
        EXPECT_EQ(fs::read_symlink(path, error).string(), bundleUnits + unit) << path;
    }

    // The window opened again does not bring the first-start sheet back.
    ASSERT_NO_FATAL_FAILURE(startApp());
    EXPECT_TRUE(showsNoSheet()) << "the set-up sheet came back after the helper was turned off";
}

}  // namespace
}  // namespace drivlet::testing
