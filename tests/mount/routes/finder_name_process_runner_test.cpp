/*
 * Runs small helper programs through the runner and checks what it feeds them, what they inherit,
 * which replies it accepts and how it ends them. The helpers are mostly shell scripts written into
 * a temporary folder, and they report through their output or through files that the test reads. A
 * run hands over the request on standard input, collects standard output and judges it together
 * with the exit status. Failures arrive as an error kind, except that a stop requested before the
 * run throws CancellationError. Several tests finish by checking that no zombie child is left,
 * since a run has to reap its helper however it ends.
 */
#include "mount/routes/finder_name_process_runner.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <map>
#include <sstream>

#include "base/error.hpp"
#include "mount/process/child_environment.hpp"
#include "mount/routes/fake_helper_folder.hpp"
#include "mount/routes/finder_name_process_error.hpp"

namespace drivlet {
namespace {

using namespace std::chrono_literals;
using RunKind = FinderNameProcessError::Kind;
using testing::FakeHelperFolder;

const std::string versionRequest = R"({"version":1})";

// Gives the failure's kind, or nullopt when the run succeeded, in which case the reply is dropped.
// Tests that need the reply call run() themselves.
std::optional<RunKind> failureOf(FinderNameProcessRunner runner, const std::string& data,
                                 double timeout = 5, std::stop_token stop = {}) {
    try {
        runner.run(data, timeout, stop);
    } catch (const FinderNameProcessError& error) {
        return error.kind();
    }
    return std::nullopt;
}

TEST(FinderNameProcessRunner, RefusesInvalidRequestsBeforeStartingAnything) {
    FakeHelperFolder folder;
    // The helper would create this file as its one action, so its absence at the end proves that
    // none of the refused requests started a process.
    const std::string marker = folder.file("ran");
    const std::string helper = folder.script("helper", "/usr/bin/touch " + marker);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    // The longest request allowed is 32768 bytes, so 32769 is the first length refused; a later
    // test sends exactly 32768. An empty request is refused as well.
    const std::vector<std::pair<std::string, double>> invalid = {{"", 5},
                                                                 {std::string(32769, 'x'), 5},
                                                                 {versionRequest, 0},
                                                                 {versionRequest, -1},
                                                                 {versionRequest, nan},
                                                                 {versionRequest, infinity}};
    for (const auto& [data, timeout] : invalid) {
        EXPECT_EQ(failureOf(FinderNameProcessRunner(helper), data, timeout),
                  RunKind::invalidRequest);
    }
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(FinderNameProcessRunner, MissingOrNonExecutableHelperFailsToLaunch) {
    FakeHelperFolder folder;
    const std::string marker = folder.file("ran");
    // Mode 0644 has no execute bit. The script would work otherwise, so the launch can fail on the
    // permission alone.
    const std::string plain = folder.script("plain", "/usr/bin/touch " + marker, 0644);
    for (const std::string& path : {folder.file("absent"), plain, folder.file("")}) {
        EXPECT_EQ(failureOf(FinderNameProcessRunner(path), versionRequest), RunKind::launchFailed)
            << path;
    }
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(FinderNameProcessRunner, HelperIsFoundInsideTheBundle) {
    EXPECT_EQ(FinderNameProcessRunner::helperPath("/opt/Drivlet.app"),
              "/opt/Drivlet.app/Contents/Helpers/DrivletSMBHelper");
    // The test program is no bundle and has no helper beside it.
    EXPECT_EQ(failureOf(FinderNameProcessRunner(), versionRequest), RunKind::launchFailed);
}

TEST(FinderNameProcessRunner, FeedsTheRequestWithAFixedEnvironment) {
    FakeHelperFolder folder;
    // wc ends only at end of input, so a reply at all shows that the runner closed the pipe after
    // writing, and the count shows that no byte was lost. The variables left out of the last count
    // are ones a shell sets for itself. That count goes to standard error and is not part of the
    // reply compared below.
    const std::string helper = folder.script(
        "helper",
        "count=$(/usr/bin/wc -c)\n"
        "printf '%s|%s|%s|%s|%s|%s|%s' \"$count\" \"$#\" \"$0\" \"$PATH\" \"$LC_ALL\" \"$TERM\" "
        "\"$HOME\"\n"
        "/usr/bin/env | /usr/bin/grep -v '^PWD=\\|^SHLVL=\\|^_=' | /usr/bin/wc -l >&2");
    const std::string full(32768, 'r');
    EXPECT_EQ(FinderNameProcessRunner(helper).run(full, 5, {}),
              "32768|0|" + helper + "|/usr/bin:/bin:/usr/sbin:/sbin|C|dumb|" + realHomeDirectory());
}

TEST(FinderNameProcessRunner, ChildGetsBrokenPipeSignalsBackAndNoDescriptorsOfOurs) {
    // A descriptor of ours that is not marked close-on-exec must not reach the helper.
    FakeHelperFolder folder;
    const std::string markerPath = folder.file("leak-marker");
    std::ofstream(markerPath) << "x";
    // Opened without O_CLOEXEC on purpose: an exec would keep this descriptor open unless the
    // runner closes it for the child.
    const int marker = ::open(markerPath.c_str(), O_RDONLY);
    ASSERT_GE(marker, 0);
    // The application ignores broken pipes, the runner holds them back while it writes, and the
    // calling thread may block or ignore other signals: the helper inherits none of that.
    struct sigaction ignore {};
    // Ignored signals stay ignored across exec and a blocked mask is inherited too, whereas caught
    // signals fall back to their default. So it takes SIG_IGN and a blocked signal to show that
    // the runner resets both.
    ignore.sa_handler = SIG_IGN;
    struct sigaction previousPipe {};
    struct sigaction previousHangUp {};
    sigaction(SIGPIPE, &ignore, &previousPipe);
    sigaction(SIGHUP, &ignore, &previousHangUp);
    sigset_t userSignal;
    sigemptyset(&userSignal);
    sigaddset(&userSignal, SIGUSR1);
    sigset_t previousMask;
    pthread_sigmask(SIG_BLOCK, &userSignal, &previousMask);
    // The helper is a program that reads its own state as its first act: a script's shell
    // blocks every signal for a moment whenever it starts a command, which a command reading
    // the shell's state could see.
    const std::string output =
        FinderNameProcessRunner(DRIVLET_SIGNAL_STATE_HELPER).run(versionRequest, 5, {});
    // Put back before the assertions below, since a failing ASSERT returns from the test and would
    // leave the changed signal state to the tests that follow.
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    sigaction(SIGHUP, &previousHangUp, nullptr);
    sigaction(SIGPIPE, &previousPipe, nullptr);
    ::close(marker);

    const std::size_t fdsAt = output.find(";fds:");
    ASSERT_NE(fdsAt, std::string::npos) << output;
    EXPECT_EQ(output.substr(0, fdsAt), "blocked:;ignored:");
    // Skips the five characters of ";fds:". What follows is a list of number=target pairs
    // separated by blanks, such as 2=/dev/null.
    std::istringstream descriptors(output.substr(fdsAt + 5));
    std::map<int, std::string> targets;
    for (std::string each; descriptors >> each;) {
        const std::size_t equals = each.find('=');
        ASSERT_NE(equals, std::string::npos) << output;
        targets[std::stoi(each.substr(0, equals))] = each.substr(equals + 1);
    }
    // Exactly the three standard descriptors may be open; the marker file would show up as a
    // fourth entry.
    ASSERT_EQ(targets.size(), 3u) << output;
    EXPECT_TRUE(targets[0].starts_with("pipe:")) << output;
    EXPECT_TRUE(targets[1].starts_with("pipe:")) << output;
    EXPECT_EQ(targets[2], "/dev/null");
}

TEST(FinderNameProcessRunner, ReplyCapAndExitStatusRules) {
    FakeHelperFolder folder;
    const std::string failed = R"({"version":1,"code":"mountFailed","stage":"openServer"})";
    const std::string ok = R"({"version":1,"code":"ok","stage":"complete"})";
    struct Case {
        std::string reply;
        int status;
        std::optional<RunKind> failure;
    };
    // The cap is inclusive: 1024 bytes pass and 1025 do not. A reply with the code ok counts only
    // with exit status 0, while an exit status of 1 is acceptable with other text, even when it is
    // not JSON. An empty reply is refused with either status.
    const std::vector<Case> cases = {
        {std::string(1024, 'a'), 0, std::nullopt},
        {std::string(1025, 'a'), 0, RunKind::invalidOutput},
        {std::string(4000, 'a'), 0, RunKind::invalidOutput},
        {failed + "\n", 1, std::nullopt},
        {ok + "\n", 0, std::nullopt},
        {ok + "\n", 1, RunKind::invalidOutput},
        {ok + "\n", 2, RunKind::invalidOutput},
        {"not json", 1, std::nullopt},
        {"", 0, RunKind::invalidOutput},
        {"", 1, RunKind::invalidOutput},
    };
    int index = 0;
    for (const Case& c : cases) {
        const std::string helper =
            folder.replying("helper" + std::to_string(index++), c.reply, c.status);
        FinderNameProcessRunner runner(helper);
        if (c.failure) {
            EXPECT_EQ(failureOf(runner, versionRequest), c.failure)
                << c.reply.size() << " " << c.status;
        } else {
            // The reply is returned unchanged, including the newline at its end.
            EXPECT_EQ(runner.run(versionRequest, 5, {}), c.reply);
        }
    }
    EXPECT_FALSE(testing::zombieChildLeft());
}

TEST(FinderNameProcessRunner, HelperThatNeverReadsItsInputDoesNotEndTheApplication) {
    FakeHelperFolder folder;
    // The script closes its input without reading it, so the runner's writes fail with a broken
    // pipe. By default the signal for that would end the whole test program. The short sleep keeps
    // the helper alive for a while before it answers, and its reply must still be collected
    // although the request was not delivered.
    const std::string helper =
        folder.script("helper",
                      "exec 0<&-\n/bin/sleep 0.1\nprintf '{\"code\":\"mountFailed\"}'\n"
                      "exit 1");
    // More than a pipe holds, so the writes meet the closed pipe.
    const std::string large(32768, 'x');
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(FinderNameProcessRunner(helper).run(large, 5, {}), R"({"code":"mountFailed"})");
    }
}

TEST(FinderNameProcessRunner, DeadlineKillsTheWholeGroup) {
    FakeHelperFolder folder;
    const std::string pidFile = folder.file("pid");
    // The shell starts sleep in the background, records its process number from $! and waits.
    // Killing the shell alone would leave the sleep running, so its end shows that the signal
    // reached the whole process group.
    const std::string helper =
        folder.script("helper", "/bin/sleep 30 &\necho $! > " + pidFile + "\nwait");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(failureOf(FinderNameProcessRunner(helper), versionRequest, 0.3), RunKind::timedOut);
    // Far from the 30 s for which the helper's background process would run.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    const std::string line = testing::awaitLine(pidFile);
    ASSERT_FALSE(line.empty());
    EXPECT_TRUE(testing::processEnded(std::stoi(line)));
    EXPECT_FALSE(testing::zombieChildLeft());
}

TEST(FinderNameProcessRunner, CancellationKillsTheGroupWithinAPollPeriod) {
    FakeHelperFolder folder;
    const std::string pidFile = folder.file("pid");
    const std::string helper =
        folder.script("helper", "/bin/sleep 30 &\necho $! > " + pidFile + "\nwait");
    std::stop_source stop;
    // Stopped before the run begins: this is the exception path, as opposed to the kind cancelled
    // that a running helper's stop gives below.
    stop.request_stop();
    EXPECT_THROW(FinderNameProcessRunner(helper).run(versionRequest, 5, stop.get_token()),
                 CancellationError);

    std::stop_source running;
    auto pending = std::async(std::launch::async, [&] {
        return failureOf(FinderNameProcessRunner(helper), versionRequest, 10, running.get_token());
    });
    // The process number appears only once the helper is running, so the stop below is sure to hit
    // a live helper and not the check on entry.
    const std::string line = testing::awaitLine(pidFile);
    ASSERT_FALSE(line.empty());
    const auto requested = std::chrono::steady_clock::now();
    running.request_stop();
    EXPECT_EQ(pending.get(), RunKind::cancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - requested, 500ms);
    EXPECT_TRUE(testing::processEnded(std::stoi(line)));
    EXPECT_FALSE(testing::zombieChildLeft());
}

}  // namespace
}  // namespace drivlet
