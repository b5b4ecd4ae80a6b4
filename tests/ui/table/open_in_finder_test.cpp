// Opening a mounted volume's folder through the desktop's default handler of folders, with the
// handler registered in temporary XDG folders. Each case runs in a fresh child process, because
// GIO reads the handler registrations once per process.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/manual_executor.hpp"
#include "model/app_model.hpp"
#include "model/composition_root.hpp"
#include "platform/desktop/workspace.hpp"
#include "support/temporary_folder.hpp"
#include "ui/table/share_table_actions.hpp"

namespace drivlet {
namespace {

namespace fs = std::filesystem;

// A folder that is not there (any more): the volume went away since the row was drawn.
const std::string goneNotice(const std::string& path) {
    return "Could not open " + path + " in the file manager. Refresh mount status and try again.";
}

class OpenInFinder : public ::testing::Test {
  protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        fs::create_directories(folder / "data/applications");
        fs::create_directories(folder / "config");
        fs::create_directories(folder / "system-data");
        fs::create_directories(folder / "system-config");
        fs::create_directories(media);
    }

    enum class Handler { none, writesWhatItGets };

    // Points GIO at the temporary folders only; with a handler, a program registered as the
    // default for folders writes the path it is given to `received`.
    void useTemporaryDesktop(Handler handler) const {
        ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", (folder / "system-data").c_str(), 1);
        ::setenv("XDG_CONFIG_DIRS", (folder / "system-config").c_str(), 1);
        ::setenv("GIO_USE_VFS", "local", 1);
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        if (handler == Handler::none) return;
        const fs::path script = folder / "handler.sh";
        std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << received.string()
                              << ".part' && mv '" << received.string() << ".part' '"
                              << received.string() << "'\n";
        fs::permissions(script, fs::perms::owner_all);
        std::ofstream(folder / "data/applications/fake-files.desktop")
            << "[Desktop Entry]\nType=Application\nName=Fake Files\nExec=" << script.string()
            << " %f\nMimeType=inode/directory;\n";
        std::ofstream(folder / "config/mimeapps.list")
            << "[Default Applications]\ninode/directory=fake-files.desktop\n";
    }

    // The notice the action leaves in a test-host model.
    std::optional<std::string> openThroughTheAction(const std::string& path) const {
        ManualExecutor executor;
        const AppModelGraph graph = makeTestHostGraph(executor, folder.string());
        platform::DesktopWorkspace workspace;
        ShareTableActions::openInFinder(*graph.model, workspace, path);
        return graph.model->notice.value();
    }

    bool waitForReceived() const {
        for (int i = 0; i < 500 && !fs::exists(received); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return fs::exists(received);
    }

    // Ends the death-test child, which skips the fixture's destructor: remove its folder first.
    [[noreturn]] void finish(int code) const {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        std::exit(code);
    }

    std::string receivedText() const {
        std::ifstream in(received);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }

    testing::TemporaryFolder temporary{"ui-open-in-finder"};
    fs::path folder = temporary.path();
    fs::path media = folder / "Volumes" / "Media";
    fs::path received = folder / "received";
};

// The death-test child runs the whole case again in a folder of its own, so every check of the
// files is made in the child and reported through its exit code.
TEST_F(OpenInFinder, TheRegisteredHandlerReceivesTheFolder) {
    EXPECT_EXIT(
        {
            useTemporaryDesktop(Handler::writesWhatItGets);
            const bool quiet = !openThroughTheAction(media.string()).has_value();
            // The handler starts detached: wait for what it wrote.
            finish(!quiet ? 1 : !waitForReceived() ? 2 : receivedText() == media.string() ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

// Without an application for folders the notice says so, and nothing about mount status.
TEST_F(OpenInFinder, WithoutAHandlerTheNoticeSaysWhatFailed) {
    const std::string path = media.string();
    EXPECT_EXIT(
        {
            useTemporaryDesktop(Handler::none);
            finish(openThroughTheAction(path) ==
                           "Could not open " + path +
                               ": no application to open folders is set up. Install a file "
                               "manager, or make one the default application for folders."
                       ? 0
                       : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(OpenInFinder, AMissingOrNonFolderPathNeverReachesTheHandler) {
    std::ofstream(folder / "file") << "x";
    for (const fs::path& path :
         {folder / "Volumes" / "Gone", folder / "file", fs::path("relative")})
        EXPECT_EXIT(
            {
                useTemporaryDesktop(Handler::writesWhatItGets);
                if (openThroughTheAction(path.string()) != goneNotice(path.string())) finish(1);
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                finish(fs::exists(received) ? 2 : 0);
            },
            ::testing::ExitedWithCode(0), "")
            << path;
}

// Each failure says what failed; only a folder that went away sends the user to mount status.
TEST(OpenFolderNotice, SaysWhatFailed) {
    using Kind = platform::FolderOpeningFailure::Kind;
    const struct {
        Kind kind;
        const char* detail;
        const char* notice;
    } cases[] = {
        {Kind::notAFolder, "Not an existing folder: /Volumes/Media",
         "Could not open /Volumes/Media in the file manager. Refresh mount status and try again."},
        {Kind::noApplication, "No application is registered as handling this file",
         "Could not open /Volumes/Media: no application to open folders is set up. Install a "
         "file manager, or make one the default application for folders."},
        {Kind::launchFailed,
         "Failed to execute child process \u201cfiles\u201d (Permission denied)",
         "Could not open /Volumes/Media in the file manager: Failed to execute child process "
         "\u201cfiles\u201d (Permission denied)."},
        {Kind::launchFailed, "The folder could not be opened.",
         "Could not open /Volumes/Media in the file manager: The folder could not be opened."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ShareTableActions::openFolderNotice("/Volumes/Media", {c.kind, c.detail}),
                  c.notice);
}

}  // namespace
}  // namespace drivlet
