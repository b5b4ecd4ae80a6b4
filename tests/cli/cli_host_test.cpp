// The real drivlet-cli against the real model: a bundle copy whose application is the headless
// host, started by the tool through the bundle like the application, with the live graph over
// the scratch home, a mount table file, the private Secret Service of with_keyring.sh and no
// tools of the system (generated ones where a test mounts).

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

#include "base/uuid.hpp"
#include "cli/tool_run.hpp"
#include "library/keychain_credential_store.hpp"
#include "library/library_document_codec.hpp"
#include "platform/places/app_paths.hpp"
#include "support/fake_tool.hpp"
#include "support/temporary_folder.hpp"

namespace drivlet::testing {
namespace {

// Each test gets a temporary folder with the bundle, the host's configuration, its mount table and
// its pid file, while the library and the control socket live in the scratch home. A test writes
// library.json and, if it needs tools, the configuration first, then calls run: the first run is
// what starts the host, and later runs find it.
class CliHostTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The tool starts the host and exits, so the host loses its parent. As subreaper the test
        // process inherits it and can wait for it with waitpid.
        ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        fs::permissions(folder.path(), fs::perms(0755));
        const std::string home = app_paths::homeFolder();
        struct statfs status {};
        const char* scratch = std::getenv("DRIVLET_SCRATCH_HOME");
        // The tests write a library and save a password, so they go on only if the home folder is
        // the one named in the variable and lies on a tmpfs. After a skip TearDown still runs; it
        // finds no pid file and kills nothing.
        if (scratch == nullptr || home != scratch || ::statfs(home.c_str(), &status) != 0 ||
            status.f_type != TMPFS_MAGIC) {
            GTEST_SKIP() << "needs the scratch home of with_scratch_home.sh";
        }
        data = app_paths::dataFolder();
        control = app_paths::controlFolder();
        fs::create_directories(data);
        fs::create_directories(folder.path() / "Volumes");
        fs::create_directories(folder.path() / "tmp");
        // The table starts with a root file system alone, so no share counts as mounted until a
        // row for it is added.
        writeFile(folder.path() / "mountinfo", "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n");
        writeHostConfiguration();
    }

    void TearDown() override {
        // Signal 0 only asks whether the process exists. A test that has already waited for its
        // host gets an error here, and nothing is killed.
        if (const pid_t pid = hostPid(); pid > 0 && ::kill(pid, 0) == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        reapLeftBehind();
    }

    // Test.app/Contents/{Info.plist, MacOS/drivlet-cli, MacOS/Drivlet (the host)}.
    std::string makeBundle(const std::string& version) {
        // copy_file refuses an existing target, so a test can call this once. The version lands in
        // Info.plist, and the host's status reply is expected to repeat it.
        const fs::path contents = folder.path() / "Test.app" / "Contents";
        fs::create_directories(contents / "MacOS");
        writeFile(contents / "Info.plist", infoPlist(version));
        fs::copy_file(DRIVLET_CLI_TOOL, contents / "MacOS" / "drivlet-cli");
        fs::copy_file(DRIVLET_TEST_HOST, contents / "MacOS" / "Drivlet");
        return (contents / "MacOS" / "drivlet-cli").string();
    }

    // The host's configuration, with the tools it runs instead of the system's.
    void writeHostConfiguration(const std::string& tools = "{}") {
        // `tools` goes in as raw JSON and must be a complete object. Calling this again replaces
        // the whole file; the mount test does so before its first run.
        writeFile(folder.path() / "host.json",
                  "{\"mount_table\":\"" + (folder / "mountinfo") + "\",\"volumes_root\":\"" +
                      (folder / "Volumes") + "\",\"temporary_directory\":\"" + (folder / "tmp") +
                      "\",\"pid_file\":\"" + (folder / "host.pid") + "\",\"tools\":" + tools + "}");
    }

    ToolRun run(const std::string& tool, const std::vector<std::string>& arguments) {
        // The variable is set for the tool, and the host gets it by inheritance when the tool
        // starts it.
        return runTool(tool, arguments, {"DRIVLET_TEST_HOST_CONFIG=" + (folder / "host.json")});
    }

    pid_t hostPid() const {
        const std::string text = readFile(folder.path() / "host.pid");
        // A missing file reads as empty text and gives -1. Callers must check for a pid above 0
        // before they signal, because kill with -1 reaches every process the user may signal.
        return text.empty() ? -1 : static_cast<pid_t>(std::stol(text));
    }

    TemporaryFolder folder{"drivlet-cli-host"};
    std::string data;
    std::string control;
};

TEST_F(CliHostTest, TheToolStartsTheHostThroughItsBundleAndTheModelAnswers) {
    const Share media(Uuid::random(), "Media", "nas", "Media", "alice", "Media", false);
    writeFile(fs::path(data) / "library.json",
              LibraryDocumentCodec::encode(LibraryDocument({media}, {})));
    const std::string tool = makeBundle("7.6.5");

    const ToolRun status = run(tool, {"status", "--json"});
    EXPECT_EQ(status.exitCode, 0) << status.standardError;
    // 7.6.5 stands in this bundle's Info.plist, so the reply shows that the bundled host answered.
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
    const std::string socket = control + "/control.sock";
    struct stat info {};
    // The socket file has to exist before the signal, or its absence at the end would prove
    // nothing.
    ASSERT_EQ(::lstat(socket.c_str(), &info), 0);
    ASSERT_EQ(::kill(host, SIGTERM), 0);
    int exitStatus = -1;
    // Waiting for the exit first makes the last lstat see the folder as the host left it.
    ASSERT_EQ(::waitpid(host, &exitStatus, 0), host);
    EXPECT_TRUE(WIFEXITED(exitStatus) && WEXITSTATUS(exitStatus) == 0);
    EXPECT_NE(::lstat(socket.c_str(), &info), 0);
}

TEST_F(CliHostTest, AConnectToAShareWithoutASavedPasswordSendsTheUserToItsPassword) {
    // The identifier is random and no password is stored under it, so the keyring has nothing for
    // this share.
    const Share media(Uuid::random(), "Media", "nas", "Media", "alice", "Media", false);
    writeFile(fs::path(data) / "library.json",
              LibraryDocumentCodec::encode(LibraryDocument({media}, {})));
    const std::string tool = makeBundle("7.6.5");

    const ToolRun connect = run(tool, {"connect", "Media", "--json"});
    EXPECT_EQ(connect.exitCode, 1) << connect.standardError;
    EXPECT_NE(connect.standardOutput.find(
                  "No password is saved for “Media”. In Drivlet, choose Edit… on “Media” and "
                  "enter its password under Password, then try again."),
              std::string::npos)
        << connect.standardOutput;
    EXPECT_NE(connect.standardOutput.find("\"reason\":\"credentials_unavailable\""),
              std::string::npos);

    // Without --json the same failure goes to standard error.
    const ToolRun text = run(tool, {"connect", "Media"});
    EXPECT_EQ(text.exitCode, 1);
    EXPECT_NE(text.standardError.find("under Password"), std::string::npos) << text.standardError;
    EXPECT_EQ(text.standardError.find("once manually"), std::string::npos) << text.standardError;
}

TEST_F(CliHostTest, AConnectMountsThroughTheHostsToolsAndTheStatusShowsTheMount) {
    // The host signs in and mounts with generated tools: smbclient takes the password at its
    // prompt with echo off, and rclone's mount adds the share's row to the host's mount table
    // file.
    const std::string password = "correct horse";
    const std::string mountPath = app_paths::homeFolder() + "/Mounts/Media";
    fs::create_directories(mountPath);
    FakeToolFolder tools("cli-host-tools");
    // The script turns echo off before it prompts, and IFS= with -r reads the line unchanged, so
    // the space in the password survives. The four backslashes of the literal are two in the
    // script and one in the prompt, which reads [WORKGROUP\alice]. A wrong password prints a logon
    // failure and exits with 1.
    const std::string smbclient =
        tools.script("smbclient",
                     "/usr/bin/stty -echo\nprintf 'Password for [WORKGROUP\\\\alice]:'\n"
                     "IFS= read -r typed\n/usr/bin/stty echo\nprintf '\\n'\n"
                     "[ \"$typed\" = '" +
                         password +
                         "' ] && exit 0\n"
                         "echo 'session setup failed: NT_STATUS_LOGON_FAILURE'; exit 1");
    // Each run adds a line to the file `mounts`, which lets the test count runs. Nothing is really
    // mounted: the script only appends a mountinfo row, with 27 as parent because that is the
    // identifier of the root row from SetUp.
    const std::string rclone = tools.script(
        "rclone", "echo run >> " + tools.file("mounts") +
                      "\n"
                      "echo '300 27 0:77 / " +
                      mountPath +
                      " rw,nosuid,nodev - cifs //nas/Media rw,vers=3.1.1,username=alice,uid=" +
                      std::to_string(::getuid()) + "' >> " + (folder / "mountinfo"));
    // The new configuration must be in place before the first run, which starts the host.
    writeHostConfiguration("{\"smbclient\":\"" + smbclient + "\",\"rclone\":\"" + rclone +
                           "\",\"fusermount3\":\"/bin/false\"}");

    const Share media(Uuid::random(), "Media", "nas", "Media", "alice", "Media", false, mountPath);
    writeFile(fs::path(data) / "library.json",
              LibraryDocumentCodec::encode(LibraryDocument({media}, {})));
    // The password is stored under the share's identifier, the same one that is written to
    // library.json.
    KeychainCredentialStore(std::string(applicationKeychainService))
        .save(SecretString(password), media.id);
    const std::string tool = makeBundle("7.6.5");

    const ToolRun connect = run(tool, {"connect", "Media", "--json"});
    EXPECT_EQ(connect.exitCode, 0) << connect.standardOutput << connect.standardError;
    EXPECT_NE(connect.standardOutput.find("\"result\":\"mounted\""), std::string::npos)
        << connect.standardOutput;
    EXPECT_NE(connect.standardOutput.find("\"mount_path\":\"" + mountPath + "\""),
              std::string::npos);
    // One line means that rclone ran once.
    EXPECT_EQ(readFile(tools.file("mounts")), "run\n");

    const ToolRun status = run(tool, {"status", "--json"});
    EXPECT_EQ(status.exitCode, 0) << status.standardError;
    EXPECT_NE(status.standardOutput.find("\"mounted\":true"), std::string::npos)
        << status.standardOutput;
    EXPECT_NE(status.standardOutput.find("\"state\":\"mounted\""), std::string::npos);

    // Once mounted, a second connect mounts nothing more.
    const ToolRun again = run(tool, {"connect", "Media"});
    EXPECT_EQ(again.exitCode, 0) << again.standardError;
    EXPECT_EQ(again.standardOutput, "Media: already mounted at " + mountPath + "\n");
    EXPECT_EQ(readFile(tools.file("mounts")), "run\n");
}

}  // namespace
}  // namespace drivlet::testing
