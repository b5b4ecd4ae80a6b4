// The real drivlet-cli against the real model: a bundle copy whose application is the headless
// host, started by the tool through the bundle like the application, with the live graph over
// the scratch home, an empty mount table file and no tools of the system.

#include <gtest/gtest.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "base/app_paths.hpp"
#include "base/uuid.hpp"
#include "cli/tool_run.hpp"
#include "library/library_document_codec.hpp"
#include "support/temporary_folder.hpp"

namespace drivlet::testing {
namespace {

class CliHostTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        fs::permissions(folder.path(), fs::perms(0755));
        const std::string home = app_paths::homeFolder();
        struct statfs status {};
        const char* scratch = std::getenv("DRIVLET_SCRATCH_HOME");
        if (scratch == nullptr || home != scratch || ::statfs(home.c_str(), &status) != 0 ||
            status.f_type != TMPFS_MAGIC) {
            GTEST_SKIP() << "needs the scratch home of with_scratch_home.sh";
        }
        data = app_paths::dataFolder(home);
        fs::create_directories(data);
        fs::create_directories(folder.path() / "Volumes");
        fs::create_directories(folder.path() / "tmp");
        writeFile(folder.path() / "mountinfo", "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n");
        writeFile(folder.path() / "host.json",
                  "{\"mount_table\":\"" + (folder / "mountinfo") + "\",\"volumes_root\":\"" +
                      (folder / "Volumes") + "\",\"temporary_directory\":\"" + (folder / "tmp") +
                      "\",\"pid_file\":\"" + (folder / "host.pid") + "\"}");
    }

    void TearDown() override {
        if (const pid_t pid = hostPid(); pid > 0 && ::kill(pid, 0) == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        reapLeftBehind();
    }

    // Test.app/Contents/{Info.plist, MacOS/drivlet-cli, MacOS/Drivlet (the host)}.
    std::string makeBundle(const std::string& version) {
        const fs::path contents = folder.path() / "Test.app" / "Contents";
        fs::create_directories(contents / "MacOS");
        writeFile(contents / "Info.plist", infoPlist(version));
        fs::copy_file(DRIVLET_CLI_TOOL, contents / "MacOS" / "drivlet-cli");
        fs::copy_file(DRIVLET_TEST_HOST, contents / "MacOS" / "Drivlet");
        return (contents / "MacOS" / "drivlet-cli").string();
    }

    ToolRun run(const std::string& tool, const std::vector<std::string>& arguments) {
        return runTool(tool, arguments, {"DRIVLET_TEST_HOST_CONFIG=" + (folder / "host.json")});
    }

    pid_t hostPid() const {
        const std::string text = readFile(folder.path() / "host.pid");
        return text.empty() ? -1 : static_cast<pid_t>(std::stol(text));
    }

    TemporaryFolder folder{"drivlet-cli-host"};
    std::string data;
};

TEST_F(CliHostTest, TheToolStartsTheHostThroughItsBundleAndTheModelAnswers) {
    const Share media(Uuid::random(), "Media", "nas", "Media", "alice", "Media", false);
    writeFile(fs::path(data) / "library.json",
              LibraryDocumentCodec::encode(LibraryDocument({media}, {})));
    const std::string tool = makeBundle("7.6.5");

    const ToolRun status = run(tool, {"status", "--json"});
    EXPECT_EQ(status.exitCode, 0) << status.standardError;
    EXPECT_NE(status.standardOutput.find("\"app_version\":\"7.6.5\""), std::string::npos)
        << status.standardOutput;
    EXPECT_NE(status.standardOutput.find("\"name\":\"Media\""), std::string::npos);
    EXPECT_NE(status.standardOutput.find("\"state\":\"unmounted\""), std::string::npos);
    const pid_t host = hostPid();
    ASSERT_GT(host, 0);

    // The second request finds the host running: nothing new is started.
    const ToolRun text = run(tool, {"status"});
    EXPECT_EQ(text.exitCode, 0) << text.standardError;
    EXPECT_NE(text.standardOutput.find("Media"), std::string::npos) << text.standardOutput;
    EXPECT_EQ(hostPid(), host);

    const ToolRun unknown = run(tool, {"connect", "Nobody", "--json"});
    EXPECT_EQ(unknown.exitCode, 3);
    EXPECT_NE(unknown.standardOutput.find("\"code\":\"share_not_found\""), std::string::npos)
        << unknown.standardOutput;

    // SIGTERM stops the model, which takes its socket file away.
    const std::string socket = data + "/control.sock";
    struct stat info {};
    ASSERT_EQ(::lstat(socket.c_str(), &info), 0);
    ASSERT_EQ(::kill(host, SIGTERM), 0);
    int exitStatus = -1;
    ASSERT_EQ(::waitpid(host, &exitStatus, 0), host);
    EXPECT_TRUE(WIFEXITED(exitStatus) && WEXITSTATUS(exitStatus) == 0);
    EXPECT_NE(::lstat(socket.c_str(), &info), 0);
}

TEST_F(CliHostTest, AConnectToAShareWithoutASavedPasswordSendsTheUserToTheApp) {
    const Share media(Uuid::random(), "Media", "nas", "Media", "alice", "Media", false);
    writeFile(fs::path(data) / "library.json",
              LibraryDocumentCodec::encode(LibraryDocument({media}, {})));
    const std::string tool = makeBundle("7.6.5");

    const ToolRun connect = run(tool, {"connect", "Media", "--json"});
    EXPECT_EQ(connect.exitCode, 1) << connect.standardError;
    EXPECT_NE(connect.standardOutput.find(
                  "Open Drivlet on this Mac and mount “Media” once manually, then try again."),
              std::string::npos)
        << connect.standardOutput;
    EXPECT_NE(connect.standardOutput.find("\"reason\":\"credentials_unavailable\""),
              std::string::npos);

    const ToolRun text = run(tool, {"connect", "Media"});
    EXPECT_EQ(text.exitCode, 1);
    EXPECT_NE(text.standardError.find("once manually"), std::string::npos) << text.standardError;
}

}  // namespace
}  // namespace drivlet::testing
