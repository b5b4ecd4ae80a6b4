// The user-space mount step against generated tools: an smbclient that asks for the password on
// its terminal with echo off, and an rclone that obscures what it reads and, for a mount, records
// its arguments, environment and configuration before it exits as the test says.

#include "mount/routes/rclone_mount_command.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "mount/process/command_data_runner.hpp"
#include "mount/process/secure_process_runner.hpp"
#include "mount/process/tool_paths.hpp"
#include "support/fake_tool.hpp"

namespace drivlet {
namespace {

namespace fs = std::filesystem;
using testing::fileContents;

const std::string password = "s3cret pass";

class RcloneMountCommandTest : public ::testing::Test {
  protected:
    RcloneMountCommandTest() {
        fs::create_directory(folder.file("scratch"));
        ::chmod(folder.file("scratch").c_str(), 0700);
        fs::create_directory(folder.file("volume"));
        smbclient("if [ \"$typed\" = '" + password +
                  "' ]; then exit 0; fi\n"
                  "echo 'session setup failed: NT_STATUS_LOGON_FAILURE'; exit 1");
        rclone("exit 0");
        share = Share(Uuid::random(), "Media", "files", "Media", "CORP;alice", "Media", false,
                      folder.file("volume"));
    }

    // The sign-in tool: records its arguments, reads the password with echo off, then `verdict`.
    void smbclient(const std::string& verdict) {
        folder.script("smbclient", "printf '%s\\n' \"$*\" > " + folder.file("signin.args") +
                                       "\n/usr/bin/stty -echo\nprintf 'Password for "
                                       "[CORP\\\\alice]:'\nIFS= read -r typed\n/usr/bin/stty "
                                       "echo\nprintf '\\n'\n" +
                                       verdict);
    }

    // rclone: "obscure -" answers "OBSCURED-" and what it read, blanks as "_" (the real form
    // has none); "mount" keeps a copy of its
    // arguments, environment, configuration and the configuration folder's mode, then `mount`.
    void rclone(const std::string& mount) {
        folder.script("rclone",
                      "if [ \"$1\" = obscure ]; then printf 'OBSCURED-%s\\n' \"$(/usr/bin/tr ' ' "
                      "_)\"; exit 0; "
                      "fi\n"
                      "echo \"$*\" > " +
                          folder.file("mount.args") + "\n/usr/bin/env > " +
                          folder.file("mount.env") + "\n/usr/bin/cp \"$5\" " +
                          folder.file("mount.conf") +
                          "\n/usr/bin/stat -c %a \"$(/usr/bin/dirname \"$5\")\" > " +
                          folder.file("mount.mode") + "\n" + mount);
    }

    RcloneMountCommand command() {
        ToolPaths paths;
        paths.smbclient = folder.file("smbclient");
        paths.rclone = folder.file("rclone");
        paths.fusermount3 = folder.file("fusermount3");
        return RcloneMountCommand({
            .terminal = std::make_shared<SecureProcessRunner>(),
            .tools = std::make_shared<CommandDataRunner>(),
            .dialect = RcloneMountDialect::of(paths),
            .unmount = UnmountDialect::fuse(paths),
            .signIn = ShareListingDialect::smbclient(paths),
            .scratchDirectory = folder.file("scratch"),
        });
    }

    bool scratchIsEmpty() const { return fs::is_empty(folder.file("scratch")); }

    testing::FakeToolFolder folder{"rclone-command"};
    Share share;
};

TEST_F(RcloneMountCommandTest, SignsInThenMountsFromAPrivateConfigurationThatIsRemoved) {
    const SecureProcessResult result =
        command().mount(share, *share.mountAtPath, SecretString(password), 30, {});
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_TRUE(result.passwordSupplied);
    EXPECT_EQ(fileContents(folder.file("signin.args")), "//files/Media -U CORP\\alice -c exit\n");

    const std::string arguments = fileContents(folder.file("mount.args"));
    EXPECT_TRUE(arguments.starts_with("mount pondrix:Media " + *share.mountAtPath + " --config "))
        << arguments;
    EXPECT_NE(arguments.find("--devname //CORP%3Balice@files/Media --daemon"), std::string::npos);
    // The password travels only obscured, in the configuration of a folder of our own.
    EXPECT_EQ(fileContents(folder.file("mount.conf")),
              "[pondrix]\ntype = smb\nhost = files\nuser = alice\ndomain = CORP\n"
              "pass = OBSCURED-s3cret_pass\n");
    EXPECT_EQ(fileContents(folder.file("mount.mode")), "700\n");
    for (const std::string file : {"mount.args", "mount.env", "signin.args"})
        EXPECT_EQ(fileContents(folder.file(file)).find(password), std::string::npos) << file;
    EXPECT_TRUE(scratchIsEmpty());
}

TEST_F(RcloneMountCommandTest, ARefusedAccountStopsBeforeRcloneAndShowsNoPrompt) {
    RcloneMountCommand refusing = command();
    const SecureProcessResult result =
        refusing.mount(share, *share.mountAtPath, SecretString("wrong"), 30, {});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, "session setup failed: NT_STATUS_LOGON_FAILURE");
    EXPECT_FALSE(fs::exists(folder.file("mount.args")));
    EXPECT_TRUE(scratchIsEmpty());

    EXPECT_FALSE(refusing.retriesWithNativeConnector());
    const MountFailure failure = refusing.classifyFailure(result.status, result.output);
    EXPECT_EQ(failure.reason(), ConnectionEventReason::authentication);
    EXPECT_EQ(failure.message(), "session setup failed: NT_STATUS_LOGON_FAILURE");
    EXPECT_EQ(refusing
                  .classifyFailure(1,
                                   "do_connect: Connection to files failed (Error "
                                   "NT_STATUS_CONNECTION_REFUSED)")
                  .reason(),
              ConnectionEventReason::serverUnavailable);
}

TEST_F(RcloneMountCommandTest, AFailedMountReportsRclonesOutputAndLeavesNoConfiguration) {
    rclone("echo \"Fatal error: mount failed for pass ${0}\" >&2; exit 3");
    const SecureProcessResult result =
        command().mount(share, *share.mountAtPath, SecretString(password), 30, {});
    EXPECT_EQ(result.status, 3);
    EXPECT_TRUE(result.output.starts_with("Fatal error: mount failed")) << result.output;
    EXPECT_TRUE(scratchIsEmpty());
}

TEST_F(RcloneMountCommandTest, AGuestSignsInWithoutAPasswordAndItsConfigurationHasNone) {
    share.connectAs = ShareConnectAs::guest;
    share.username = "guest";
    folder.script("smbclient", "printf '%s\\n' \"$*\" > " + folder.file("signin.args"));
    const SecureProcessResult result =
        command().mount(share, *share.mountAtPath, SecretString(password), 30, {});
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_FALSE(result.passwordSupplied);
    EXPECT_EQ(fileContents(folder.file("signin.args")), "//files/Media -U guest -N -c exit\n");
    EXPECT_EQ(fileContents(folder.file("mount.conf")),
              "[pondrix]\ntype = smb\nhost = files\nuser = guest\n");
    EXPECT_TRUE(scratchIsEmpty());
}

}  // namespace
}  // namespace drivlet
