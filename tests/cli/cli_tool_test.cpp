// The real drivlet-cli, copied into temporary bundles (a link would resolve to the build tree).
// The test process is a child subreaper: whatever the tool starts and leaves behind becomes the
// test's child, so "nothing was started" is something the test can see.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "cli/tool_run.hpp"
#include "control/place/control_paths.hpp"
#include "platform/places/app_paths.hpp"
#include "platform/processes/running_app_lock.hpp"
#include "support/scripted_control_server.hpp"
#include "support/temporary_folder.hpp"

namespace drivlet {
namespace {

using testing::infoPlist;
using testing::readFile;
using testing::reapLeftBehind;
using testing::runTool;
using testing::ScriptedControlServer;
using testing::TemporaryFolder;
using testing::ToolRun;
using testing::writeFile;
namespace fs = std::filesystem;

// The bundled application here is a shell script that leaves the file `marker` once it has run,
// which is how a test sees a launch. Tests that need the control folder ask scratchControlFolder
// first and skip when it returns nothing.
class CliToolTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        // One test runs the tool as a user without an account, who must be able to reach the copy
        // in this folder.
        fs::permissions(folder.path(), fs::perms(0755));
    }
    void TearDown() override { reapLeftBehind(); }

    // A bundle copy: Test.app/Contents/{Info.plist, MacOS/drivlet-cli, MacOS/Drivlet}. The
    // application is a script that leaves `marker` with what it saw of its start.
    std::string makeBundle(const std::string& version) {
        // Returns the path of the tool inside the bundle. copy_file refuses an existing target, so
        // a test calls this once and rewrites Info.plist itself when it needs another version.
        const fs::path contents = folder.path() / "Test.app" / "Contents";
        fs::create_directories(contents / "MacOS");
        writeFile(contents / "Info.plist", infoPlist(version));
        fs::copy_file(DRIVLET_CLI_TOOL, contents / "MacOS" / "drivlet-cli");
        // The streams are read before the braces redirect output; $$ is still the script's own
        // shell inside the substitution. Field 6 of /proc/PID/stat is the session, so it equals
        // the pid in a session leader; cutting at spaces works because the process name Drivlet
        // has none. Writing to .part and renaming makes the marker appear complete, as a test
        // polls for it.
        writeFile(contents / "MacOS" / "Drivlet",
                  "#!/bin/sh\n"
                  "streams=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
                  "{ echo \"hidden=$PONDRIX_START_HIDDEN\"\n"
                  "  echo \"passed=$DRIVLET_TEST_PASSED\"\n"
                  "  echo \"leader=$(test \"$(cut -d' ' -f6 /proc/$$/stat)\" = $$ && echo yes)\"\n"
                  "  echo \"$streams\"\n"
                  "} >'" +
                      marker() + ".part' && mv '" + marker() + ".part' '" + marker() + "'\n",
                  fs::perms(0755));
        return (contents / "MacOS" / "drivlet-cli").string();
    }

    // With no Contents folder around it, this copy has no version to report and no application to
    // start.
    std::string copyOutside() {
        fs::create_directories(folder.path() / "bin");
        const fs::path copy = folder.path() / "bin" / "drivlet-cli";
        fs::copy_file(DRIVLET_CLI_TOOL, copy);
        return copy.string();
    }

    std::string marker() const { return folder / "started"; }

    // The control folder of the scratch home's user; empty when the home is the real one.
    std::string scratchControlFolder() {
        const std::string home = app_paths::homeFolder();
        struct statfs status {};
        // An empty result means skip. The variable must be set and name the home folder, and the
        // home must lie on a tmpfs; short-circuiting keeps the null pointer out of the comparison
        // and f_type from being read after a failed statfs.
        if (std::getenv("DRIVLET_SCRATCH_HOME") == nullptr ||
            home != std::getenv("DRIVLET_SCRATCH_HOME") || ::statfs(home.c_str(), &status) != 0 ||
            status.f_type != TMPFS_MAGIC) {
            return {};
        }
        const std::string control = app_paths::controlFolder();
        fs::create_directories(control);
        fs::permissions(control, fs::perms::owner_all);
        return control;
    }

    TemporaryFolder folder{"drivlet-cli-tool"};
};

TEST_F(CliToolTest, VersionComesFromTheEnclosingBundleOnly) {
    const std::string bundled = makeBundle("9.8.7");
    EXPECT_EQ(runTool(bundled, {"--version"}).standardOutput, "9.8.7\n");

    // A link to the bundled tool from any folder still finds the bundle.
    fs::create_directories(folder.path() / "links");
    fs::create_symlink(bundled, folder.path() / "links" / "drivlet-cli");
    const ToolRun linked =
        runTool((folder.path() / "links" / "drivlet-cli").string(), {"--version"});
    EXPECT_EQ(linked.standardOutput, "9.8.7\n");
    EXPECT_EQ(linked.exitCode, 0);

    // No version is not an error: the tool prints `unknown`, stays silent on standard error and
    // exits with 0.
    const ToolRun outside = runTool(copyOutside(), {"--version"});
    EXPECT_EQ(outside.standardOutput, "unknown\n");
    EXPECT_EQ(outside.standardError, "");
    EXPECT_EQ(outside.exitCode, 0);

    // A bundle whose information has no version.
    writeFile(folder.path() / "Test.app" / "Contents" / "Info.plist", infoPlist(""));
    EXPECT_EQ(runTool(bundled, {"--version"}).standardOutput, "unknown\n");
}

TEST_F(CliToolTest, UsageErrorsGoToStandardErrorOnly) {
    const ToolRun run = runTool(copyOutside(), {"mount"});
    EXPECT_EQ(run.standardOutput, "");
    // rfind with position 0 finds the text just at the start, so this checks the beginning and
    // leaves the rest of the usage text open.
    EXPECT_EQ(run.standardError.rfind("drivlet-cli: Unknown command mount.\n\nUsage:\n", 0), 0u)
        << run.standardError;
    EXPECT_EQ(run.exitCode, 2);
}

TEST_F(CliToolTest, OutsideABundleWithNothingRunningFailsWithoutStartingAnything) {
    if (scratchControlFolder().empty())
        GTEST_SKIP() << "needs the scratch home of with_scratch_home.sh";
    const std::string tool = copyOutside();
    // The copy has no bundle, so there is nothing to launch. Both runs end with status 4, once as
    // text on standard error and once as JSON on standard output.
    const ToolRun run = runTool(tool, {"status"});
    EXPECT_EQ(run.standardOutput, "");
    EXPECT_EQ(run.standardError,
              "drivlet-cli: Drivlet could not be opened. Is someone logged in on this computer?\n");
    EXPECT_EQ(run.exitCode, 4);
    const ToolRun json = runTool(tool, {"connect", "Media", "--json"});
    EXPECT_EQ(
        json.standardOutput,
        R"({"error":{"candidates":null,"code":"app_unavailable","message":"Drivlet could not be opened. Is someone logged in on this computer?","reason":null},"ok":false,"result":null,"schema":1})"
        "\n");
    EXPECT_EQ(json.standardError, "");
    EXPECT_EQ(json.exitCode, 4);
    EXPECT_EQ(reapLeftBehind(), 0);
}

TEST_F(CliToolTest, RunningButSilentAppIsReportedAfterTenSecondsAndNotStartedAgain) {
    const std::string control = scratchControlFolder();
    if (control.empty()) GTEST_SKIP() << "needs the scratch home of with_scratch_home.sh";
    const std::string tool = makeBundle("1.0");
    const std::string data = app_paths::dataFolder();
    fs::create_directories(data);
    // Holding the lock makes the test process look like a running copy, while no socket is served.
    // The lock has to stay alive until the tool has ended.
    auto lock = platform::RunningAppLock::acquire({ControlPaths::runningLockURL(data),
                                                   ControlPaths::handOverSocketURL(data), ""});
    ASSERT_TRUE(lock.has_value());

    const ToolRun run = runTool(tool, {"status"});
    EXPECT_EQ(run.standardOutput, "");
    EXPECT_EQ(run.standardError,
              "drivlet-cli: Drivlet is running but not accepting commands. Quit and reopen Drivlet "
              "(version with command-line support required).\n");
    EXPECT_EQ(run.exitCode, 4);
    // The tool keeps trying for ten seconds; 9.9 allows for rounding of the clocks and 15 for a
    // slow machine.
    EXPECT_GE(run.seconds, 9.9);
    EXPECT_LT(run.seconds, 15);
    // A bundle was at hand, so the missing marker shows that the running copy kept the tool from
    // launching a second one.
    EXPECT_FALSE(fs::exists(marker()));
    EXPECT_EQ(reapLeftBehind(), 0);
}

// The running copy serves in the control folder it found at its start, which its lock in the
// data folder records: the tool talks to it there, also where the rule would now pick another.
TEST_F(CliToolTest, TalksWhereTheRunningCopysLockSaysItServes) {
    const std::string control = scratchControlFolder();
    if (control.empty()) GTEST_SKIP() << "needs the scratch home of with_scratch_home.sh";
    const std::string tool = makeBundle("1.0");
    const std::string data = app_paths::dataFolder();
    const std::string served = app_paths::homeFolder() + "/served-elsewhere";
    fs::create_directories(data);
    fs::create_directories(served);
    ::chmod(served.c_str(), 0700);
    // If both folders were the same, the test could not tell whether the tool read the lock's
    // record.
    ASSERT_NE(served, control);
    auto lock = platform::RunningAppLock::acquire({ControlPaths::runningLockURL(data),
                                                   ControlPaths::handOverSocketURL(data),
                                                   ControlPaths::runningRecord(served)});
    ASSERT_TRUE(lock.has_value());
    const std::string reply =
        R"({"app_version":"1.0","error":null,"mount_status_error":null,"ok":true,"result":null,"schema":1,"shares":[]})";
    ScriptedControlServer server(ControlPaths::socketURL(served), [&](int fd, const std::string&) {
        ScriptedControlServer::answer(fd, reply + "\n");
    });

    const ToolRun run = runTool(tool, {"status", "--json"});
    EXPECT_EQ(run.standardOutput, reply + "\n");
    EXPECT_EQ(run.exitCode, 0) << run.standardError;
    EXPECT_EQ(server.requests(), std::vector<std::string>{R"({"command":"status","schema":1})"});
    EXPECT_FALSE(fs::exists(marker())) << "the tool started another copy";
}

TEST_F(CliToolTest, StartsTheBundledAppDetachedAndHiddenThenAsksIt) {
    const std::string control = scratchControlFolder();
    if (control.empty()) GTEST_SKIP() << "needs the scratch home of with_scratch_home.sh";
    const std::string tool = makeBundle("1.0");
    const std::string reply =
        R"({"app_version":"1.0","error":null,"mount_status_error":null,"ok":true,"result":null,"schema":1,"shares":[]})";

    // Stands in for the started application: once the launched program has run, answer on the
    // socket.
    std::unique_ptr<ScriptedControlServer> server;
    // The thread polls for the marker every 20 ms. Its limit of 8 seconds is below the tool's ten,
    // and without a marker it gives up, so join returns even if the launch fails.
    std::thread application([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
        while (!fs::exists(marker()) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!fs::exists(marker())) return;
        // The main thread reads `server` after join, so the pointer needs no lock.
        server = std::make_unique<ScriptedControlServer>(
            control + "/control.sock",
            [&](int fd, const std::string&) { ScriptedControlServer::answer(fd, reply + "\n"); });
    });
    const ToolRun run = runTool(tool, {"status", "--json"}, {"DRIVLET_TEST_PASSED=yes"});
    application.join();

    EXPECT_EQ(run.standardOutput, reply + "\n");
    EXPECT_EQ(run.standardError, "");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_LT(run.seconds, 9);
    // The script saw the hidden flag, the variable passed to the tool, its own session and
    // /dev/null on all three streams. Being cut off from the tool's pipes matters to runTool too,
    // which reads until each writer has closed them.
    EXPECT_EQ(readFile(marker()),
              "hidden=1\npassed=yes\nleader=yes\n/dev/null\n/dev/null\n/dev/null\n");
    ASSERT_TRUE(server);
    EXPECT_EQ(server->requests(), std::vector<std::string>{R"({"command":"status","schema":1})"});
}

TEST_F(CliToolTest, WithoutAnyHomeFolderARequestFailsAndVersionStillAnswers) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to become a user without an account";
    // A user identifier that the password database does not know, and no $HOME.
    uid_t stranger = 54321;
    while (::getpwuid(stranger) != nullptr) ++stranger;
    const std::string tool = copyOutside();
    // runTool cannot change the user, so this forks by itself. Both streams go into one pipe, and
    // the returned text is the two together. The arguments are taken by value because argv needs
    // pointers to writable characters.
    const auto runAsStranger = [&](std::vector<std::string> arguments) {
        int out[2];
        EXPECT_EQ(::pipe(out), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::dup2(out[1], STDERR_FILENO);
            ::unsetenv("HOME");
            // The group goes first, because after setuid the process lacks the right to change it.
            // The codes 99 and 98 tell a failed change of user from a failed exec, and _exit
            // leaves without running the exit handlers of the forked test program.
            if (::setgid(stranger) != 0 || ::setuid(stranger) != 0) ::_exit(99);
            std::vector<char*> argv{const_cast<char*>(tool.c_str())};
            for (auto& argument : arguments) argv.push_back(argument.data());
            argv.push_back(nullptr);
            ::execv(tool.c_str(), argv.data());
            ::_exit(98);
        }
        ::close(out[1]);
        std::string text;
        char buffer[4096];
        // The parent has closed its write end, so read returns 0 once the child's copies are gone.
        // Reading comes before waitpid, as a child blocked on a full pipe would not end.
        for (ssize_t count; (count = ::read(out[0], buffer, sizeof buffer)) > 0;) {
            text.append(buffer, static_cast<std::size_t>(count));
        }
        ::close(out[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        return std::make_pair(text, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    };
    EXPECT_EQ(runAsStranger({"status"}),
              std::make_pair(std::string("drivlet-cli: The home folder could not be found.\n"), 4));
    // Asking for the version needs no home folder, so it succeeds where the request ends with 4.
    EXPECT_EQ(runAsStranger({"--version"}), std::make_pair(std::string("unknown\n"), 0));
    EXPECT_EQ(reapLeftBehind(), 0);
}

}  // namespace
}  // namespace drivlet
