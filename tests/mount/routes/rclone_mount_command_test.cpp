// The user-space mount step against generated tools: an smbclient that asks for the password on
// its terminal with echo off, and an rclone that, for a mount, records its arguments, environment
// and the configuration it inherits before it exits as the test says. The obscured password is
// checked with the real rclone's "reveal".

#include "mount/routes/rclone_mount_command.hpp"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "library/mount_failure.hpp"
#include "mount/process/command_data_runner.hpp"
#include "mount/process/secure_process_runner.hpp"
#include "mount/process/tool_paths.hpp"
#include "mount/routes/rclone_obscure.hpp"
#include "platform/mounts/fuse_volumes.hpp"
#include "support/fake_tool.hpp"

namespace drivlet {
namespace {

namespace fs = std::filesystem;
using testing::fileContents;

const std::string password = "s3cret pass";

// What the real rclone reads back from an obscured password (it ends the line). An obscured
// text may begin with "-", which rclone would otherwise take for a flag.
std::string revealed(const std::string& obscured) {
    const CommandDataResult result =
        CommandDataRunner().run({.executable = "/usr/bin/rclone",
                                 .arguments = {"reveal", "--", obscured},
                                 .timeout = 30,
                                 .stdoutLimit = 4096,
                                 .stderrLimit = 4096},
                                {});
    EXPECT_EQ(result.status, 0) << result.stderr;
    return result.stdout;
}

// The value of the configuration's "pass = " line; empty when there is none.
std::string passLine(const std::string& configuration) {
    const std::string key = "\npass = ";
    const std::size_t at = configuration.find(key);
    if (at == std::string::npos) return {};
    const std::size_t begin = at + key.size();
    return configuration.substr(begin, configuration.find('\n', begin) - begin);
}

TEST(RcloneObscuredTest, RcloneRevealsEveryPasswordAndNoTwoObscuringsAreAlike) {
    const std::vector<std::string> passwords = {"",
                                                "a",
                                                "s3cret pass",
                                                "päßwörd ✓ 密码",
                                                "with=equals&amp;\"quotes\"",
                                                std::string(901, 'x'),
                                                "\t tab and line\nfeed"};
    std::vector<std::pair<std::string, SecretString>> obscurings;
    for (const std::string& each : passwords)
        obscurings.emplace_back(each, rcloneObscured(SecretString(each)));
    // One obscuring in 64 begins with "-"; one such is always among those checked. 2000 tries
    // all without one happen less than once in 10^13.
    for (int tries = 0; tries < 2000; ++tries) {
        SecretString obscured = rcloneObscured(SecretString(password));
        if (obscured.reveal().starts_with('-')) {
            obscurings.emplace_back(password, std::move(obscured));
            break;
        }
    }
    ASSERT_EQ(obscurings.size(), passwords.size() + 1) << "no obscuring began with \"-\"";
    for (const auto& [each, obscured] : obscurings) {
        SCOPED_TRACE(each.size());
        EXPECT_EQ(obscured.reveal().find_first_not_of(
                      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos);
        EXPECT_EQ(revealed(obscured.reveal()), each + "\n");
    }
    EXPECT_NE(rcloneObscured(SecretString(password)), rcloneObscured(SecretString(password)));
}

class RcloneMountCommandTest : public ::testing::Test {
  protected:
    RcloneMountCommandTest() {
        fs::create_directory(folder.file("volume"));
        // A FUSE device the user may open, as desktop systems ship it.
        std::ofstream(folder.file("fuse"));
        ::chmod(folder.file("fuse").c_str(), 0666);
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

    // rclone "mount": keeps a copy of its arguments, its environment, the configuration it was
    // pointed at ($5), what its descriptor 3 is and whether the configuration took a write, then
    // `mount`.
    void rclone(const std::string& mount) {
        folder.script("rclone", "echo \"$*\" > " + folder.file("mount.args") + "\n/usr/bin/env > " +
                                    folder.file("mount.env") + "\n/usr/bin/cat \"$5\" > " +
                                    folder.file("mount.conf") +
                                    "\n/usr/bin/readlink /proc/self/fd/3 > " +
                                    folder.file("mount.fd") +
                                    "\nif (printf x >> \"$5\") 2>/dev/null; then echo written; "
                                    "else echo refused; fi > " +
                                    folder.file("mount.write") + "\n" + mount);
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
            .fuseDevice = folder.file("fuse"),
            .table = nullptr,
        });
    }

    testing::FakeToolFolder folder{"rclone-command"};
    Share share;
};

TEST_F(RcloneMountCommandTest, SignsInAndMountsFromAConfigurationThatExistsOnlyInMemory) {
    const SecureProcessResult result =
        command().mount(share, *share.mountAtPath, SecretString(password), 30, {});
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_TRUE(result.passwordSupplied);
    EXPECT_EQ(fileContents(folder.file("signin.args")), "//files/Media -U CORP\\alice -c exit\n");

    const std::string arguments = fileContents(folder.file("mount.args"));
    EXPECT_TRUE(arguments.starts_with("mount pondrix:Media " + *share.mountAtPath +
                                      " --config /proc/self/fd/3 "))
        << arguments;
    EXPECT_NE(arguments.find("--devname //CORP%3Balice@files/Media --daemon"), std::string::npos);
    // The password travels only obscured, in a sealed file that has no name on any disk.
    const std::string configuration = fileContents(folder.file("mount.conf"));
    const std::string obscured = passLine(configuration);
    EXPECT_EQ(configuration,
              "[pondrix]\ntype = smb\nhost = files\nuser = alice\ndomain = CORP\n"
              "pass = " +
                  obscured + "\n");
    EXPECT_EQ(revealed(obscured), password + "\n");
    EXPECT_EQ(fileContents(folder.file("mount.fd")), "/memfd:rclone.conf (deleted)\n");
    EXPECT_EQ(fileContents(folder.file("mount.write")), "refused\n");
    for (const std::string file : {"mount.args", "mount.env", "signin.args"})
        EXPECT_EQ(fileContents(folder.file(file)).find(password), std::string::npos) << file;
}

// Side by side is shown by order, not by time: each tool marks that it has begun and then waits
// for the other's mark before it ends. Run one after the other, the first would wait in vain (it
// gives up after 20 s, within the mount's 30) and say so, however fast or loaded the machine.
TEST_F(RcloneMountCommandTest, TheSignInAndTheMountRunSideBySide) {
    const auto meets = [&](const std::string& mine, const std::string& other) {
        const std::string began = "'" + folder.file(mine) + "'";
        const std::string otherBegan = "'" + folder.file(other) + "'";
        return ": > " + began + "\ni=0\nwhile [ ! -e " + otherBegan +
               " ] && [ $i -lt 400 ]; do /bin/sleep 0.05; i=$((i + 1)); done\nif [ -e " +
               otherBegan + " ]; then echo met; else echo alone; fi > " + began + ".saw";
    };
    smbclient(meets("signin.began", "mount.began"));
    rclone(meets("mount.began", "signin.began"));
    const SecureProcessResult result =
        command().mount(share, *share.mountAtPath, SecretString(password), 30, {});
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(fileContents(folder.file("signin.began.saw")), "met\n")
        << "the sign-in ended before the mount began";
    EXPECT_EQ(fileContents(folder.file("mount.began.saw")), "met\n")
        << "the mount ended before the sign-in began";
}

TEST_F(RcloneMountCommandTest, ARefusedAccountIsReportedWithoutThePrompt) {
    RcloneMountCommand refusing = command();
    const SecureProcessResult result =
        refusing.mount(share, *share.mountAtPath, SecretString("wrong"), 30, {});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, "session setup failed: NT_STATUS_LOGON_FAILURE");
    // rclone mounted beside the sign-in; what it mounted is unmounted unread (the live tests
    // count the server's sign-ins).
    EXPECT_TRUE(fs::exists(folder.file("mount.args")));

    EXPECT_FALSE(refusing.retriesWithNativeConnector());
    // A person reads words; the tool's own stay with the failure for the activity log, whoever
    // started the mount.
    const MountFailure failure = refusing.classifyFailure(result.status, result.output);
    EXPECT_EQ(failure.reason(), ConnectionEventReason::authentication);
    EXPECT_EQ(failure.message(), "The server did not accept this account and password.");
    EXPECT_EQ(failure.commandOutput(), "session setup failed: NT_STATUS_LOGON_FAILURE");
    try {
        std::rethrow_exception(refusing.manualFailure(result.status, result.output));
    } catch (const MountFailure& manual) {
        EXPECT_EQ(manual.reason(), ConnectionEventReason::authentication);
        EXPECT_EQ(manual.message(), failure.message());
    }
    EXPECT_EQ(refusing
                  .classifyFailure(1,
                                   "do_connect: Connection to files failed (Error "
                                   "NT_STATUS_CONNECTION_REFUSED)")
                  .reason(),
              ConnectionEventReason::serverUnavailable);
}

TEST_F(RcloneMountCommandTest, AFailedMountReportsRclonesOutput) {
    rclone("echo \"Fatal error: mount failed for pass ${0}\" >&2; exit 3");
    const SecureProcessResult result =
        command().mount(share, *share.mountAtPath, SecretString(password), 30, {});
    EXPECT_EQ(result.status, 3);
    EXPECT_TRUE(result.output.starts_with("Fatal error: mount failed")) << result.output;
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
}

// Every regular file below `root` whose text holds the configuration's password line.
std::vector<std::string> filesHoldingAPassword(const fs::path& root) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file() &&
            fileContents(entry.path().string()).find("pass = ") != std::string::npos)
            found.push_back(entry.path().string());
    }
    return found;
}

TEST_F(RcloneMountCommandTest, AProcessKilledWhileMountingLeavesNoPasswordOnDisk) {
    // rclone kills the process that started it, as a crash or kill -9 would end the app midway,
    // and goes on running.
    folder.script("rclone", "kill -9 $PPID; /bin/sleep 1");
    const std::string before = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    ::setenv("TMPDIR", folder.file("").c_str(), 1);
    EXPECT_EXIT(command().mount(share, *share.mountAtPath, SecretString(password), 30, {}),
                ::testing::KilledBySignal(SIGKILL), "");
    before.empty() ? ::unsetenv("TMPDIR") : ::setenv("TMPDIR", before.c_str(), 1);
    EXPECT_EQ(filesHoldingAPassword(folder.file("")), std::vector<std::string>{});
}

}  // namespace
}  // namespace drivlet

namespace drivlet {
namespace {

// The message of the mount's failure, or "" when it did not fail with a MountFailure; with
// `asUid`, in a child process that runs as that account.
std::string mountFailureText(const std::function<void()>& mount, std::optional<uid_t> asUid) {
    const auto attempt = [&]() -> std::string {
        try {
            mount();
        } catch (const MountFailure& failure) {
            return failure.message() + "|" + std::string(toString(failure.reason()));
        }
        return "";
    };
    if (!asUid) return attempt();
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        if (::setgroups(0, nullptr) != 0 || ::setresgid(*asUid, *asUid, *asUid) != 0 ||
            ::setresuid(*asUid, *asUid, *asUid) != 0)
            ::_exit(2);
        const std::string text = attempt();
        (void)!::write(channel[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string text;
    char buffer[512];
    for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
    return text;
}

// A FUSE device the user cannot open is found before rclone starts (which would wait for a
// volume that never comes), and the failure names the device and what it needs.
TEST_F(RcloneMountCommandTest, AFuseDeviceTheUserCannotOpenStopsTheMountBeforeRcloneStarts) {
    const uid_t nobody = 65534;
    // A device node only root may use; the account that mounts is not root.
    const std::string rootOnly = folder.file("root-only");
    std::ofstream(rootOnly) << "";
    ::chmod(rootOnly.c_str(), 0600);
    ::chmod(folder.file("").c_str(), 0755);
    const bool isRoot = ::geteuid() == 0;
    const struct {
        const char* name;
        std::string device;
        std::string error;
        std::optional<uid_t> asUid;
    } cases[] = {
        {"missing", folder.file("no-fuse"), "No such file or directory", std::nullopt},
        {"a folder", folder.file("volume"), "Is a directory", std::nullopt},
        {"only root's", rootOnly, "Permission denied",
         isRoot ? std::optional<uid_t>(nobody) : std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!isRoot && c.asUid) continue;
        fs::remove(folder.file("mount.args"));
        fs::remove(folder.file("signin.args"));
        RcloneMountCommand::Parts parts{};
        ToolPaths paths;
        paths.smbclient = folder.file("smbclient");
        paths.rclone = folder.file("rclone");
        paths.fusermount3 = folder.file("fusermount3");
        parts.terminal = std::make_shared<SecureProcessRunner>();
        parts.tools = std::make_shared<CommandDataRunner>();
        parts.dialect = RcloneMountDialect::of(paths);
        parts.unmount = UnmountDialect::fuse(paths);
        parts.signIn = ShareListingDialect::smbclient(paths);
        parts.fuseDevice = c.device;
        RcloneMountCommand refusing(parts);
        const std::string text = mountFailureText(
            [&] { refusing.mount(share, *share.mountAtPath, SecretString(password), 30, {}); },
            c.asUid);
        EXPECT_EQ(text, "Drivlet cannot open " + c.device + " (" + c.error +
                            "). FUSE mounts need " + c.device +
                            " to be usable by the user (mode 0666, as desktop systems ship it)."
                            "|configuration");
        EXPECT_FALSE(fs::exists(folder.file("mount.args")));
        EXPECT_FALSE(fs::exists(folder.file("signin.args")));
    }
}

}  // namespace
}  // namespace drivlet

namespace drivlet {
namespace {

// A failed mount takes down the mount it made and nothing else: a volume at the folder before the
// mount began, or one mounted there meanwhile by someone else, stays mounted, and rclone's words
// for a taken folder read as the system's own. Real volumes in a mount namespace of the test's
// own; rclone's place is taken by a script that lets the test mount (as rclone or as someone
// else) while it runs, and the unmount tool only records what it was asked.
TEST_F(RcloneMountCommandTest, AFailedMountTakesDownOnlyTheMountItMade) {
    if (const std::string reason = testing::FuseVolumes::enterPrivateNamespace(); !reason.empty())
        GTEST_SKIP() << reason;
    enum class Comes { before, meanwhile, asTheAttempts };
    const struct {
        const char* name;
        Comes comes;
        std::string rcloneSays;
        bool takenDown;
        std::string output;
    } cases[] = {
        {"a volume there before", Comes::before,
         "Fatal error: directory already mounted, use --allow-non-empty to mount anyway: $3", false,
         "A volume is already mounted at {}."},
        {"a volume mounted meanwhile", Comes::meanwhile,
         "Fatal error: directory already mounted, use --allow-non-empty to mount anyway: $3", false,
         "A volume is already mounted at {}."},
        {"the attempt's own volume", Comes::asTheAttempts, "Fatal error: mount went wrong", true,
         "Fatal error: mount went wrong"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::FuseVolumes volumes(fs::temp_directory_path() /
                                     ("drivlet-rclone-cleanup-" + std::to_string(::getpid())));
        const std::string destination = volumes.hang("Media");
        volumes.detach(destination);
        share.mountAtPath = destination;
        fs::remove(folder.file("unmount.args"));
        fs::remove(folder.file("started"));
        fs::remove(folder.file("mounted"));
        folder.script("fusermount3", "echo \"$*\" >> " + folder.file("unmount.args"));
        rclone("touch " + folder.file("started") + "\nwhile [ ! -e " + folder.file("mounted") +
               " ]; do /bin/sleep 0.01; done\necho \"" + c.rcloneSays + "\" >&2; exit 1");
        if (c.comes == Comes::before) volumes.hang("Media");
        // While rclone runs: someone else's volume, or the one rclone would have made (dead, so
        // that its root answers at once).
        std::thread mounter([&] {
            while (!fs::exists(folder.file("started")))
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (c.comes == Comes::meanwhile) volumes.hang("Media");
            if (c.comes == Comes::asTheAttempts) {
                volumes.hang("Media", RcloneMountDialect::deviceName(share));
                volumes.cut(destination);
            }
            std::ofstream(folder.file("mounted")) << "";
        });
        const SecureProcessResult result =
            command().mount(share, destination, SecretString(password), 30, {});
        mounter.join();
        EXPECT_EQ(result.status, 1);
        std::string expected = c.output;
        if (const auto at = expected.find("{}"); at != std::string::npos)
            expected.replace(at, 2, destination);
        EXPECT_EQ(result.output, expected);
        EXPECT_EQ(fs::exists(folder.file("unmount.args")), c.takenDown);
        if (c.takenDown) {
            EXPECT_EQ(fileContents(folder.file("unmount.args")), "-u -z " + destination + "\n");
        }
        EXPECT_TRUE(testing::FuseVolumes::isMounted(destination));
    }
}

}  // namespace
}  // namespace drivlet
