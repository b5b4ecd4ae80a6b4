// Children started as programs and as work in a copy of this process: one thread reaps them all
// and tells each owner once, with how it ended; a child killed while a volume's server holds it
// is reaped once the volume goes, while the others are reaped all the same, and nobody waits. A
// child its owner waits for is reaped by its owner, on its own thread; let go, the reaping thread
// reaps it.

#include "platform/processes/children.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/fuse_connections.hpp"
#include "support/private_mounts.hpp"
#include "support/silent_fuse_server.hpp"
#include "support/temporary_folder.hpp"
#include "support/within.hpp"

namespace drivlet::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::within;

// What an owner heard of its child's end.
struct Heard {
    std::mutex mutex;
    int calls = 0;
    std::optional<int> status;
    std::thread::id thread;

    int callsNow() {
        const std::lock_guard lock(mutex);
        return calls;
    }
};

ChildEnded recordInto(const std::shared_ptr<Heard>& heard) {
    return [heard](const ChildEnd& end) {
        const std::lock_guard lock(heard->mutex);
        ++heard->calls;
        heard->status = end.exitStatus;
        heard->thread = std::this_thread::get_id();
    };
}

int threadsOfThisProcess() {
    int count = 0;
    for ([[maybe_unused]] const auto& task : fs::directory_iterator("/proc/self/task")) ++count;
    return count;
}

// Waits until everything handed to the reaping thread before has been done there: it does one
// thing at a time, in turn.
std::thread::id reapingThreadAfterAllBefore() {
    auto seen = std::make_shared<std::atomic<std::thread::id>>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    EXPECT_TRUE(soon(std::chrono::steady_clock::now(), [seen, done] {
        seen->store(std::this_thread::get_id());
        done->store(true);
    }));
    EXPECT_TRUE(within(30s, [&] { return done->load(); })) << "the reaping thread never ran it";
    return seen->load();
}

int exitWithFive(void*) noexcept {
    return 5;
}

int pauseForever(void*) noexcept {
    for (;;) ::pause();
}

// 0 when the descriptor given is closed in the child.
int descriptorClosed(void* context) noexcept {
    return ::fcntl(*static_cast<int*>(context), F_GETFD) < 0 && errno == EBADF ? 0 : 1;
}

// Stats the path given: on a silent volume, it waits there until the server ends.
int statPath(void* context) noexcept {
    struct stat status {};
    return ::stat(static_cast<const char*>(context), &status) == 0 ? 0 : 1;
}

std::optional<ChildProcess> shell(const std::string& script, const ChildEnded& ended) {
    return startProgram({"/bin/sh", {"sh", "-c", script}, std::nullopt, -1, -1}, ended);
}

TEST(ChildrenTest, OneThreadReapsProgramsAndWorkAndTellsEachOwnerOnceHowItEnded) {
    // Left open across exec and fork on purpose: the children must close it themselves.
    int inherited = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(inherited, 3);
    const std::string closedInProgram = "[ ! -e /proc/$$/fd/" + std::to_string(inherited) + " ]";
    struct Case {
        const char* what;
        std::function<std::optional<ChildProcess>(const ChildEnded&)> start;
        bool kill;
        std::optional<int> status;
    };
    const std::vector<Case> cases = {
        {"a program that exits", [](auto& ended) { return shell("exit 3", ended); }, false, 3},
        {"a program killed", [](auto& ended) { return shell("exec sleep 1000", ended); }, true,
         std::nullopt},
        {"a program keeps no descriptor of ours",
         [&](auto& ended) { return shell(closedInProgram, ended); }, false, 0},
        {"work that exits", [](auto& ended) { return startWork(exitWithFive, nullptr, -1, ended); },
         false, 5},
        {"work killed", [](auto& ended) { return startWork(pauseForever, nullptr, -1, ended); },
         true, std::nullopt},
        {"work keeps no descriptor of ours",
         [&](auto& ended) { return startWork(descriptorClosed, &inherited, -1, ended); }, false, 0},
    };
    const int threadsBefore = threadsOfThisProcess();
    std::vector<std::shared_ptr<Heard>> heard;
    std::vector<ChildProcess> started;
    for (const Case& c : cases) {
        heard.push_back(std::make_shared<Heard>());
        std::optional<ChildProcess> child = c.start(recordInto(heard.back()));
        ASSERT_TRUE(child) << c.what << ": " << std::strerror(errno);
        if (c.kill) child->kill();
        started.push_back(std::move(*child));
    }
    // No thread of its own for any child: at most the reaping thread, once for the process.
    EXPECT_LE(threadsOfThisProcess(), threadsBefore + 1);
    for (std::size_t index = 0; index < cases.size(); ++index)
        ASSERT_TRUE(within(30s, [&] { return heard[index]->callsNow() > 0; }))
            << cases[index].what << ": its end never came";
    const std::thread::id reaping = reapingThreadAfterAllBefore();
    EXPECT_NE(reaping, std::this_thread::get_id());
    for (std::size_t index = 0; index < cases.size(); ++index) {
        const Heard& end = *heard[index];
        EXPECT_EQ(end.calls, 1) << cases[index].what;
        EXPECT_EQ(end.status, cases[index].status) << cases[index].what;
        EXPECT_EQ(end.thread, reaping) << cases[index].what;
        EXPECT_EQ(testing::processState(started[index].pid()), '?')
            << cases[index].what << ": not reaped";
    }
    EXPECT_EQ(childrenAwaitingReaping(), 0);
    ::close(inherited);
}

// An owner that waits for its child reaps it itself, as its pidfd says it ended, and learns how:
// no thread is started for it. A child let go is left to run, and reaped by the reaping thread
// once it ends, its end told there; one dropped unreaped is killed and reaped the same way.
TEST(ChildrenTest, AnOwnerReapsItsChildItselfAndOneLetGoIsReapedForIt) {
    struct Case {
        const char* what;
        std::function<std::optional<OwnedChild>()> start;
        bool kill;
        ChildEnd end;
    };
    const auto owned = [](const std::string& script) {
        return startOwnedProgram({"/bin/sh", {"sh", "-c", script}});
    };
    const std::vector<Case> cases = {
        {"a program that exits", [&] { return owned("exit 3"); }, false, {3, 0}},
        {"a program killed", [&] { return owned("exec sleep 1000"); }, true, {std::nullopt, 9}},
        {"a program that ends by a signal of its own",
         [&] { return owned("kill -TERM $$"); },
         false,
         {std::nullopt, SIGTERM}},
        {"work that exits",
         [] { return startOwnedWork(exitWithFive, nullptr, -1); },
         false,
         {5, 0}},
    };
    const int threadsBefore = threadsOfThisProcess();
    for (const Case& c : cases) {
        std::optional<OwnedChild> child = c.start();
        ASSERT_TRUE(child) << c.what << ": " << std::strerror(errno);
        EXPECT_EQ(childrenAwaitingReaping(), 1) << c.what;
        if (c.kill) child->kill();
        pollfd ended{child->pidfd(), POLLIN, 0};
        ASSERT_EQ(::poll(&ended, 1, 30'000), 1) << c.what << ": its end never came";
        const std::optional<ChildEnd> end = child->reapIfEnded();
        ASSERT_TRUE(end) << c.what;
        EXPECT_EQ(end->exitStatus, c.end.exitStatus) << c.what;
        EXPECT_EQ(end->signal, c.end.signal) << c.what;
        EXPECT_EQ(end->status(), c.end.exitStatus ? *c.end.exitStatus : 128 + c.end.signal);
        EXPECT_TRUE(child->reaped());
        EXPECT_EQ(testing::processState(child->pid()), '?') << c.what << ": not reaped";
        EXPECT_EQ(childrenAwaitingReaping(), 0) << c.what;
    }
    EXPECT_EQ(threadsOfThisProcess(), threadsBefore) << "a thread was started for owned children";

    // Let go: it runs on, and its end, when it comes, is told on the reaping thread.
    auto heard = std::make_shared<Heard>();
    std::optional<OwnedChild> letGo = owned("exec sleep 1000");
    ASSERT_TRUE(letGo);
    const pid_t running = letGo->pid();
    letGo->letGo(recordInto(heard));
    EXPECT_EQ(letGo->pidfd(), -1);
    EXPECT_FALSE(within(300ms, [&] {
        const char state = testing::processState(running);
        return state == 'Z' || state == '?';
    })) << "a child let go was not left to run";
    ASSERT_EQ(::kill(running, SIGKILL), 0);
    ASSERT_TRUE(within(30s, [&] { return heard->callsNow() > 0; })) << "its end never came";
    EXPECT_EQ(heard->thread, reapingThreadAfterAllBefore());
    EXPECT_EQ(heard->status, std::nullopt);

    // Dropped unreaped: killed, and reaped for it.
    pid_t dropped = -1;
    {
        std::optional<OwnedChild> child = owned("exec sleep 1000");
        ASSERT_TRUE(child);
        dropped = child->pid();
    }
    EXPECT_TRUE(within(30s, [&] { return testing::processState(dropped) == '?'; }))
        << "a child dropped unreaped was not killed and reaped";
    EXPECT_TRUE(within(30s, [] { return childrenAwaitingReaping() == 0; }));
}

// A program and a work child wait in a volume whose server never answers; killed, they stay in
// the kernel until the server ends, and then are reaped and their owners told, once each.
// Meanwhile other children end and are reaped: the reaping thread never waits in the volume.
TEST(ChildrenTest, AChildKilledInAStuckVolumeIsReapedOnceTheVolumeGoes) {
    if (const std::string reason = testing::enterPrivateMountNamespace(); !reason.empty())
        GTEST_SKIP() << reason;
    // Goes with the volumes, however the test ends.
    const testing::TemporaryFolder base("drivlet-children");
    // A volume each: the server holds the first look-up of a folder, and every other waits
    // behind it without reaching the server.
    const std::string folders[] = {base / "A", base / "B"};
    testing::SilentFuseServer server;
    for (const std::string& folder : folders) {
        fs::create_directories(folder);
        ASSERT_TRUE(server.mount(folder)) << std::strerror(errno);
    }
    const std::string targets[] = {folders[0] + "/Media", folders[1] + "/Media"};

    struct Stuck {
        const char* what;
        std::shared_ptr<Heard> heard = std::make_shared<Heard>();
        std::optional<ChildProcess> child;
    };
    // Each in turn, once the server holds its request, is killed: it stays there all the same.
    std::vector<Stuck> stuck(2);
    stuck[0].what = "a program";
    stuck[1].what = "work";
    for (std::size_t index = 0; index < stuck.size(); ++index) {
        Stuck& one = stuck[index];
        const int held = server.requestsHeldAt(folders[index]);
        one.child =
            one.what == stuck[0].what
                ? startProgram({"/usr/bin/stat", {"stat", targets[0]}, std::nullopt, -1, -1},
                               recordInto(one.heard))
                : startWork(statPath, const_cast<char*>(targets[1].c_str()), -1,
                            recordInto(one.heard));
        ASSERT_TRUE(one.child) << one.what << ": " << std::strerror(errno);
        ASSERT_TRUE(within(10s, [&] { return server.requestsHeldAt(folders[index]) > held; }))
            << one.what << " never reached the volume";
        one.child->kill();
        const pid_t pid = one.child->pid();
        EXPECT_TRUE(within(10s, [&] { return testing::processState(pid) == 'D'; }))
            << one.what << " left the volume: state " << testing::processState(pid);
    }
    for (const Stuck& one : stuck) EXPECT_EQ(one.heard->callsNow(), 0) << one.what;
    EXPECT_EQ(childrenAwaitingReaping(), 2);

    auto quick = std::make_shared<Heard>();
    ASSERT_TRUE(shell("exit 0", recordInto(quick)));
    EXPECT_TRUE(within(30s, [&] { return quick->callsNow() == 1; }))
        << "a child that ended was not reaped beside the stuck ones";

    server.stop();
    for (const Stuck& one : stuck) {
        EXPECT_TRUE(within(10s, [&] { return one.heard->callsNow() > 0; }))
            << one.what << ": its end never came once the volume went";
    }
    reapingThreadAfterAllBefore();
    for (const Stuck& one : stuck) {
        EXPECT_EQ(one.heard->callsNow(), 1) << one.what;
        EXPECT_EQ(one.heard->status, std::nullopt) << one.what << " was killed";
        EXPECT_EQ(testing::processState(one.child->pid()), '?') << one.what << " left a zombie";
    }
    EXPECT_EQ(childrenAwaitingReaping(), 0);
}

}  // namespace
}  // namespace drivlet::platform
