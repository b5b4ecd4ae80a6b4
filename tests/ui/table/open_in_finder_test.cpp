// Opening a mounted volume's folder through the desktop's default handler of folders, with the
// handler registered in temporary XDG folders. Each case runs in a fresh child process, because
// GIO reads the handler registrations once per process.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/manual_executor.hpp"
#include "library/folder_looks.hpp"
#include "model/app_model.hpp"
#include "model/composition_root.hpp"
#include "platform/desktop/workspace.hpp"
#include "support/private_mounts.hpp"
#include "support/silent_fuse_server.hpp"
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

    // The notice the action leaves in a test-host model once it has ended.
    std::optional<std::string> openThroughTheAction(const std::string& path) const {
        ManualExecutor executor;
        const AppModelGraph graph = makeTestHostGraph(executor, folder.string());
        const TaskHandle opening = ShareTableActions::openInFinder(
            graph.model, std::make_shared<platform::DesktopWorkspace>(), path);
        if (!executor.runUntil([&] { return opening.done(); }, 60)) return "never ended";
        return graph.model->notice.value();
    }

    bool waitForReceived() const {
        for (int i = 0; i < 500 && !fs::exists(received); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return fs::exists(received);
    }

    std::string receivedText() const {
        std::ifstream in(received);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }

    // A death-test child, which ends without the fixture's destructor, makes its own folder in
    // this one.
    testing::TemporaryFolderForChildren temporary{"ui-open-in-finder"};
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
            std::exit(!quiet                             ? 1
                      : !waitForReceived()               ? 2
                      : receivedText() == media.string() ? 0
                                                         : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

// Without an application for folders the notice says so, and nothing about mount status.
TEST_F(OpenInFinder, WithoutAHandlerTheNoticeSaysWhatFailed) {
    const std::string path = media.string();
    EXPECT_EXIT(
        {
            useTemporaryDesktop(Handler::none);
            std::exit(openThroughTheAction(path) ==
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
                if (openThroughTheAction(path.string()) != goneNotice(path.string())) std::exit(1);
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                std::exit(fs::exists(received) ? 2 : 0);
            },
            ::testing::ExitedWithCode(0), "")
            << path;
}

// The folder of a share whose server reads each request and never answers (a volume of the
// test's own, in a mount namespace of its own): the action says so once the question about the
// folder is past its deadline, the handler is never started, and nothing waits in the volume but
// the question's child. The death-test child ends itself if anything waits longer.
TEST_F(OpenInFinder, AFolderThatDoesNotAnswerIsSaidSoAndNeverHandedOver) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a volume needs root";
    const std::string path = media.string();
    EXPECT_EXIT(
        {
            ::alarm(static_cast<unsigned>(folderLookDeadlineSeconds) + 30);
            if (!testing::enterPrivateMountNamespace().empty()) std::exit(4);
            testing::SilentFuseServer server;
            if (!server.mount(path)) std::exit(5);
            useTemporaryDesktop(Handler::writesWhatItGets);
            const std::optional<std::string> notice = openThroughTheAction(path);
            const bool reached = server.requestsHeldAt(path) > 0;
            server.stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            std::exit(notice != ShareTableActions::openFolderNotice(
                                    path, {platform::FolderOpeningFailure::Kind::notAnswering, ""})
                          ? 1
                      : !reached             ? 2
                      : fs::exists(received) ? 3
                                             : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

// The hand-over names the folder to the application for folders without asking the folder what
// it is: a folder on a volume that does not answer reaches the handler at once.
TEST_F(OpenInFinder, TheHandOverNeverAsksTheFolder) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a volume needs root";
    const std::string path = media.string();
    EXPECT_EXIT(
        {
            ::alarm(30);
            if (!testing::enterPrivateMountNamespace().empty()) std::exit(4);
            testing::SilentFuseServer server;
            if (!server.mount(path)) std::exit(5);
            useTemporaryDesktop(Handler::writesWhatItGets);
            const bool handed = !platform::handFolderToFileManager(path).has_value();
            const bool received = waitForReceived() && receivedText() == path;
            const bool untouched = server.requestsHeldAt(path) == 0;
            server.stop();
            std::exit(!handed ? 1 : !received ? 2 : !untouched ? 3 : 0);
        },
        ::testing::ExitedWithCode(0), "");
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
        {Kind::notAnswering, "No answer from /Volumes/Media",
         "Could not open /Volumes/Media in the file manager: it has not answered after 3 seconds. "
         "The share's server may not be responding."},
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
