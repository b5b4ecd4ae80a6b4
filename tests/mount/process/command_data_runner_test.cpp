#include "mount/process/command_data_runner.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "base/error.hpp"
#include "mount/process/child_process_checks.hpp"
#include "mount/process/command_data_error.hpp"
#include "mount/process/tool_paths.hpp"
#include "platform/system/unique_fd.hpp"
#include "support/fake_tool.hpp"
#include "support/fuse_connections.hpp"
#include "support/fuse_test_server.hpp"
#include "support/private_mounts.hpp"
#include "support/within.hpp"

namespace drivlet {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

using testing::awaitLine;
using testing::openDescriptorCount;
using testing::processEnded;
using testing::within;
using testing::zombieChildLeft;

struct ToolFolder : testing::FakeToolFolder {
    ToolFolder() : FakeToolFolder("runner") {}
};

CommandDataRequest dataRequest(std::string executable, std::vector<std::string> arguments = {},
                               double timeout = 5, std::int64_t limit = 1 << 20) {
    return {std::move(executable), std::move(arguments), timeout, limit, limit};
}

CommandDataError runError(const CommandDataRequest& dataRequest, std::stop_token stop = {}) {
    try {
        CommandDataRunner().run(dataRequest, stop);
    } catch (const CommandDataError& error) {
        return error;
    }
    ADD_FAILURE() << "the run did not fail";
    return CommandDataError::invalidRequest();
}

TEST(CommandDataRunnerTest, RefusesInvalidRequestsBeforeStartingAnything) {
    ToolFolder folder;
    const std::string marker = folder.file("ran");
    const std::string tool = folder.script("touch", "/usr/bin/touch " + marker);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    const std::vector<CommandDataRequest> invalid = {
        {"touch", {}, 5, 10, 10},
        {"", {}, 5, 10, 10},
        {tool + std::string(1, '\0'), {}, 5, 10, 10},
        {tool, {"a", std::string("b\0c", 3)}, 5, 10, 10},
        {tool, {}, 0, 10, 10},
        {tool, {}, -1, 10, 10},
        {tool, {}, infinity, 10, 10},
        {tool, {}, nan, 10, 10},
        {tool, {}, 5, -1, 10},
        {tool, {}, 5, 10, -1},
    };
    for (const CommandDataRequest& each : invalid) {
        EXPECT_EQ(runError(each), CommandDataError::invalidRequest()) << each.executable;
    }
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_THROW(CommandDataRunner().run(dataRequest(tool), stopped.get_token()),
                 CancellationError);
    EXPECT_FALSE(std::filesystem::exists(marker));

    // A tiny positive timeout and zero limits are valid.
    EXPECT_NO_THROW(CommandDataRunner().run({tool, {}, 5, 0, 0}, {}));
    EXPECT_TRUE(std::filesystem::exists(marker));
}

TEST(CommandDataRunnerTest, GivenInputReachesStandardInputWholeAndEndsThere) {
    ToolFolder folder;
    // Counts what arrives before the end of input, then echoes it back.
    const std::string tool =
        folder.script("reader", "input=$(/usr/bin/cat); printf '%s|%s' \"${#input}\" \"$input\"");
    CommandDataRequest withInput = dataRequest(tool);
    withInput.standardInput = SecretString("line one\nline two");
    EXPECT_EQ(CommandDataRunner().run(withInput, {}).stdout, "17|line one\nline two");
    // Without input the tool reads the null device.
    EXPECT_EQ(CommandDataRunner().run(dataRequest(tool), {}).stdout, "0|");

    CommandDataRequest tooLong = dataRequest(tool);
    tooLong.standardInput = SecretString(std::string(65537, 'x'));
    EXPECT_EQ(runError(tooLong), CommandDataError::invalidRequest());
    CommandDataRequest longest = dataRequest(tool);
    longest.standardInput = SecretString(std::string(65536, 'x'));
    EXPECT_EQ(CommandDataRunner().run(longest, {}).stdout.substr(0, 6), "65536|");
}

TEST(CommandDataRunnerTest, MissingExecutableFailsToLaunch) {
    EXPECT_EQ(runError(dataRequest("/nonexistent/drivlet-tool")),
              CommandDataError::launchFailed(ENOENT));
    EXPECT_NE(CommandDataError::launchFailed(ENOENT), CommandDataError::launchFailed(EACCES));
    EXPECT_NE(CommandDataError::pipeFailed(5), CommandDataError::observationFailed(5));
    EXPECT_EQ(CommandDataError::timedOut().description(),
              "The operation couldn’t be completed. (CommandDataError error 4.)");
}

TEST(CommandDataRunnerTest, ReportsStatusAndBothStreams) {
    ToolFolder folder;
    struct Case {
        std::string body;
        std::vector<std::string> arguments;
        std::int32_t status;
        std::string stdout;
        std::string stderr;
    };
    const std::vector<Case> cases = {
        {"printf out; printf err >&2; exit 3", {}, 3, "out", "err"},
        {"kill -TERM $$", {}, 143, "", ""},
        {"kill -KILL $$", {}, 137, "", ""},
        // Arguments arrive as given, without a shell in between.
        {"printf '%s|' \"$@\"", {"a b", "$HOME", "*"}, 0, "a b|$HOME|*|", ""},
        // Standard input is the null device: end of file at once.
        {"/bin/cat; echo \"read $?\"", {}, 0, "read 0\n", ""},
        // Exactly the fixed environment, without HOME even for the SMB tool's path.
        {"printf '%s|%s|%s|%s' \"$PATH\" \"$LC_ALL\" \"$TERM\" \"${HOME-none}\"",
         {},
         0,
         "/usr/bin:/bin:/usr/sbin:/sbin|C|dumb|none",
         ""},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string tool = folder.script("tool" + std::to_string(i), cases[i].body);
        ToolPaths paths;
        paths.smbutil = tool;
        ToolPaths::Replacement replacement(paths);
        const CommandDataResult result =
            CommandDataRunner().run(dataRequest(tool, cases[i].arguments), {});
        EXPECT_EQ(result.status, cases[i].status) << cases[i].body;
        EXPECT_EQ(result.stdout, cases[i].stdout) << cases[i].body;
        EXPECT_EQ(result.stderr, cases[i].stderr) << cases[i].body;
        EXPECT_FALSE(result.truncated);
    }
}

TEST(CommandDataRunnerTest, CollectsLargeOutputOnBothStreamsAndCutsAtTheLimit) {
    ToolFolder folder;
    // Both streams well past a pipe's buffer: the run must drain both to let the tool finish.
    const std::string large = folder.script(
        "large", "/usr/bin/head -c 300000 /dev/zero >&2; /usr/bin/head -c 700000 /dev/zero");
    CommandDataResult result = CommandDataRunner().run(dataRequest(large), {});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.stdout, std::string(700000, '\0'));
    EXPECT_EQ(result.stderr, std::string(300000, '\0'));
    EXPECT_FALSE(result.truncated);

    const std::string exact = folder.script("exact", "printf 12345");
    result = CommandDataRunner().run({exact, {}, 5, 5, 0}, {});
    EXPECT_EQ(result, (CommandDataResult{0, "12345", "", false}));

    // One byte too many: the tool is killed at once, not waited for. Killed at the request's 10 s
    // deadline instead, it would take twice the bound, which a loaded machine's process starts
    // and ends never come near.
    const std::string over = folder.script("over", "printf 123456; exec /bin/sleep 30");
    auto start = SteadyClock::now();
    result = CommandDataRunner().run({over, {}, 10, 5, 0}, {});
    EXPECT_LT(SteadyClock::now() - start, 5s);
    EXPECT_EQ(result, (CommandDataResult{137, "12345", "", true}));

    const std::string oneByte = folder.script("one", "printf x >&2; exec /bin/sleep 30");
    start = SteadyClock::now();
    result = CommandDataRunner().run({oneByte, {}, 10, 0, 0}, {});
    EXPECT_LT(SteadyClock::now() - start, 5s);
    EXPECT_EQ(result, (CommandDataResult{137, "", "", true}));
    EXPECT_FALSE(zombieChildLeft());
}

TEST(CommandDataRunnerTest, DeadlineKillsTheWholeGroupIncludingABackgroundProcess) {
    ToolFolder folder;
    const std::string pidFile = folder.file("pid");
    // The tool exits at once, but its background process keeps the output pipe open.
    const std::string tool =
        folder.script("background", "/bin/sleep 30 & echo $! > " + pidFile + "; exit 0");
    const auto start = SteadyClock::now();
    EXPECT_EQ(runError(dataRequest(tool, {}, 0.4)), CommandDataError::timedOut());
    const auto elapsed = SteadyClock::now() - start;
    EXPECT_GE(elapsed, 400ms);
    // Far from the 30 s for which the background process would hold the pipe open.
    EXPECT_LT(elapsed, 10s);
    const pid_t grandchild = std::stoi(awaitLine(pidFile));
    EXPECT_TRUE(processEnded(grandchild));
    EXPECT_FALSE(zombieChildLeft());
}

// Runs `body` as the first process of a new PID namespace, where process IDs are few and the
// next one can be chosen; its exit status, or -1.
int inNewPidNamespace(const std::function<int()>& body) {
    const pid_t outer = fork();
    if (outer == 0) {
        if (unshare(CLONE_NEWPID) != 0) _exit(90);
        const pid_t first = fork();
        if (first == 0) _exit(body());
        int status = 0;
        waitpid(first, &status, 0);
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 91);
    }
    int status = 0;
    if (outer < 0 || waitpid(outer, &status, 0) != outer || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST(CommandDataRunnerTest, TheGroupKillNeverReachesAProcessThatReusedTheChildsId) {
    ToolFolder folder;
    const std::string pidFile = folder.file("pid");
    // The tool exits at once; a process in a session of its own keeps its output open, so the
    // run ends at its deadline with the tool long gone.
    const std::string tool =
        folder.script("leaves", "echo $$ > " + pidFile + "\n/usr/bin/setsid /bin/sleep 30 &");
    const int status = inNewPidNamespace([&] {
        std::thread runner([&] {
            try {
                CommandDataRunner().run(dataRequest(tool, {}, 1.0), {});
            } catch (const CommandDataError&) {
            }
        });
        const std::string line = awaitLine(pidFile);
        if (line.empty()) return 10;
        const pid_t toolPid = std::stoi(line);
        std::this_thread::sleep_for(300ms);
        // The next process gets the tool's ID if that is free again, and leads a group of that
        // ID, as any new session or job would.
        std::ofstream("/proc/sys/kernel/ns_last_pid") << toolPid - 1;
        const pid_t other = fork();
        if (other == 0) {
            setpgid(0, 0);
            pause();
            _exit(0);
        }
        runner.join();
        std::this_thread::sleep_for(100ms);
        int otherStatus = 0;
        const bool killed = waitpid(other, &otherStatus, WNOHANG) == other;
        kill(other, SIGKILL);
        return killed ? 11 : 0;
    });
    EXPECT_EQ(status, 0);
}

TEST(CommandDataRunnerTest, CancellationEndsTheRunPromptly) {
    ToolFolder folder;
    const std::string pidFile = folder.file("pid");
    const std::string tool =
        folder.script("waits", "echo $$ > " + pidFile + "; exec /bin/sleep 30");
    std::stop_source stop;
    std::jthread canceller([&] {
        awaitLine(pidFile);
        std::this_thread::sleep_for(50ms);
        stop.request_stop();
    });
    const auto start = SteadyClock::now();
    EXPECT_EQ(runError(dataRequest(tool, {}, 10), stop.get_token()), CommandDataError::cancelled());
    // Well before the 10 s deadline that a run deaf to the cancellation would end at.
    EXPECT_LT(SteadyClock::now() - start, 5s);
    const pid_t child = std::stoi(awaitLine(pidFile));
    EXPECT_FALSE(zombieChildLeft());
    // Reaped: no longer a child of ours.
    EXPECT_EQ(waitpid(child, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(CommandDataRunnerTest, ChildSeesOnlyItsStandardDescriptors) {
    // A descriptor this process leaves inheritable must still not reach the tool.
    const int inheritable = open("/dev/null", O_RDONLY);
    ASSERT_GE(inheritable, 3);
    const CommandDataResult result =
        CommandDataRunner().run(dataRequest("/bin/ls", {"-1", "/proc/self/fd"}), {});
    close(inheritable);
    // 0 to 2, and the descriptor ls itself opened to list the folder.
    EXPECT_EQ(result.stdout, "0\n1\n2\n3\n");
}

TEST(CommandDataRunnerTest, AnInheritedFileIsTheChildsDescriptorThreeAndNothingMore) {
    ToolFolder folder;
    const std::string tool =
        folder.script("reads", "/bin/ls -1 /proc/self/fd; /usr/bin/cat /proc/self/fd/3");
    const std::string text = folder.file("given");
    std::ofstream(text) << "given text";
    // Close-on-exec here, and numbered well above 3, as any descriptor of ours may be.
    std::vector<platform::UniqueFd> filler;
    for (int i = 0; i < 5; ++i) filler.emplace_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
    const platform::UniqueFd given(open(text.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_GT(given.get(), 3);
    CommandDataRequest request = dataRequest(tool);
    request.inheritedFile = given.get();
    // 0 to 3, and the descriptor ls itself opened (4).
    EXPECT_EQ(CommandDataRunner().run(request, {}).stdout, "0\n1\n2\n3\n4\ngiven text");

    request.inheritedFile = -1;
    EXPECT_EQ(runError(request), CommandDataError::invalidRequest());
}

// How often each thread of this process (but those left out) has been woken so far, by its
// thread ID: a thread that sleeps and is woken, or is put off the processor, counts one each time.
std::map<pid_t, long> wakeUpsByThread(const std::set<pid_t>& leftOut = {}) {
    std::map<pid_t, long> counts;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        if (leftOut.contains(std::stoi(task.path().filename()))) continue;
        std::ifstream status(task.path() / "status");
        long total = 0;
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("voluntary_ctxt_switches:") ||
                line.starts_with("nonvoluntary_ctxt_switches:"))
                total += std::stol(line.substr(line.find(':') + 1));
        }
        counts[std::stoi(task.path().filename())] = total;
    }
    return counts;
}

std::string threadName(pid_t thread) {
    std::ifstream comm("/proc/self/task/" + std::to_string(thread) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// A tool that waits in a volume whose server never answers is killed at its run's limit and
// stays in the kernel. From then on it wakes no thread of this process (the test's own thread,
// which sleeps, and the volume's server aside) until it ends: nothing looks at it meanwhile.
// Once the volume goes, it ends and is reaped.
TEST(CommandDataRunnerTest, AToolHeldInAVolumePastItsLimitWakesNoThread) {
    if (const std::string reason = testing::enterPrivateMountNamespace(); !reason.empty())
        GTEST_SKIP() << reason;
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("drivlet-held-tool-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    std::set<pid_t> notCounted;
    for (const auto& [thread, count] : wakeUpsByThread()) notCounted.insert(thread);
    {
        testing::FuseTestServer server;
        // The server's thread, which reads each request, is the test's.
        for (const auto& [thread, count] : wakeUpsByThread()) notCounted.insert(thread);
        ASSERT_TRUE(server.mount(folder)) << std::strerror(errno);

        EXPECT_EQ(runError(dataRequest("/usr/bin/stat", {(folder / "Media").string()}, 0.5)),
                  CommandDataError::timedOut());
        const std::set<pid_t> held = server.requesters();
        ASSERT_EQ(held.size(), 1u);
        const pid_t tool = *held.begin();
        EXPECT_TRUE(within(10s, [&] { return testing::processState(tool) == 'D'; }))
            << "the tool left the volume: state " << testing::processState(tool);

        // Counted from a moment when every thread sleeps (whatever a thread's start woke it for
        // is over), or after 5 s.
        std::map<pid_t, long> before = wakeUpsByThread(notCounted);
        for (const auto settled = SteadyClock::now() + 5s; SteadyClock::now() < settled;) {
            std::this_thread::sleep_for(100ms);
            std::map<pid_t, long> now = wakeUpsByThread(notCounted);
            const bool still = now == before;
            before = std::move(now);
            if (still) break;
        }
        std::this_thread::sleep_for(2s);
        const std::map<pid_t, long> after = wakeUpsByThread(notCounted);
        EXPECT_FALSE(after.empty()) << "no thread of the runner's to count";
        for (const auto& [thread, count] : after) {
            const auto earlier = before.find(thread);
            EXPECT_EQ(count - (earlier == before.end() ? 0 : earlier->second), 0)
                << "thread " << thread << " (" << threadName(thread)
                << ") woke while the tool was held";
        }

        // The volume goes: the tool ends, and is reaped.
        server.stop();
        EXPECT_TRUE(within(30s, [&] { return testing::processState(tool) == '?'; }))
            << "the tool was not reaped once the volume went: state "
            << testing::processState(tool);
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

TEST(CommandDataRunnerTest, ManyShortRunsLeaveNoZombieAndNoDescriptor) {
    ToolFolder folder;
    const std::string tool = folder.script("short", "echo hello; echo oops >&2");
    const std::size_t before = openDescriptorCount();
    std::atomic<int> good = 0;
    {
        std::vector<std::jthread> workers;
        for (int worker = 0; worker < 4; ++worker) {
            workers.emplace_back([&] {
                for (int i = 0; i < 50; ++i) {
                    const CommandDataResult result = CommandDataRunner().run(dataRequest(tool), {});
                    if (result == CommandDataResult{0, "hello\n", "oops\n", false}) ++good;
                }
            });
        }
    }
    EXPECT_EQ(good, 200);
    EXPECT_EQ(openDescriptorCount(), before);
    EXPECT_FALSE(zombieChildLeft());
}

}  // namespace
}  // namespace drivlet
