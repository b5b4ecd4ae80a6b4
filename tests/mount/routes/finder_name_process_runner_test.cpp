#include "mount/routes/finder_name_process_runner.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <future>
#include <limits>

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
    const std::string marker = folder.file("ran");
    const std::string helper = folder.script("helper", "/usr/bin/touch " + marker);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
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
    // The application ignores broken pipes; the helper must not inherit that.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    sigaction(SIGPIPE, &ignore, &previous);
    FakeHelperFolder folder;
    // A descriptor of ours that is not marked close-on-exec must not reach the helper.
    const std::string markerPath = folder.file("leak-marker");
    std::ofstream(markerPath) << "x";
    const int marker = ::open(markerPath.c_str(), O_RDONLY);
    ASSERT_GE(marker, 0);
    const std::string helper = folder.script(
        "helper",
        "/bin/cat >/dev/null\n"
        "/usr/bin/awk '/^SigIgn|^SigBlk/ {printf \"%s%s \", $1, $2}' /proc/$$/status\n"
        "for f in /proc/$$/fd/*; do /usr/bin/readlink $f; done | /usr/bin/tr '\\n' ' '");
    const std::string output = FinderNameProcessRunner(helper).run(versionRequest, 5, {});
    sigaction(SIGPIPE, &previous, nullptr);
    ::close(marker);

    // SIGPIPE is signal 13: bit 0x1000 of the masks.
    const auto mask = [&](const std::string& name) -> unsigned long long {
        const auto at = output.find(name + ":");
        if (at == std::string::npos) return ~0ull;
        return std::stoull(output.substr(at + name.size() + 1, 16), nullptr, 16);
    };
    EXPECT_EQ(mask("SigIgn") & 0x1000, 0u) << output;
    EXPECT_EQ(mask("SigBlk") & 0x1000, 0u) << output;
    EXPECT_EQ(output.find("leak-marker"), std::string::npos) << output;
    EXPECT_NE(output.find("/dev/null"), std::string::npos) << output;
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
            EXPECT_EQ(runner.run(versionRequest, 5, {}), c.reply);
        }
    }
    EXPECT_FALSE(testing::zombieChildLeft());
}

TEST(FinderNameProcessRunner, HelperThatNeverReadsItsInputDoesNotEndTheApplication) {
    FakeHelperFolder folder;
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
    const std::string helper =
        folder.script("helper", "/bin/sleep 30 &\necho $! > " + pidFile + "\nwait");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(failureOf(FinderNameProcessRunner(helper), versionRequest, 0.3), RunKind::timedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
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
    stop.request_stop();
    EXPECT_THROW(FinderNameProcessRunner(helper).run(versionRequest, 5, stop.get_token()),
                 CancellationError);

    std::stop_source running;
    auto pending = std::async(std::launch::async, [&] {
        return failureOf(FinderNameProcessRunner(helper), versionRequest, 10, running.get_token());
    });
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
