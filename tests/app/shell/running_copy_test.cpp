/*
 * Tests the hand-over from a later copy of the application to the one already running, over a real
 * lock file and a real socket in a temporary folder. The test's main thread plays the running
 * copy: it takes the lock, listens, and collects messages while it drains a manual executor. The
 * later copy runs on a worker thread, either forwarding URLs directly or first claiming the lock,
 * and reports its outcome as a HandOver value. Peers and listeners of another user are played by
 * child processes, so those tests skip unless run as root.
 */
#include "app/shell/running_copy.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <set>
#include <thread>

#include "base/manual_executor.hpp"
#include "base/sha256.hpp"
#include "support/reporting_child.hpp"
#include "support/temporary_folder.hpp"

namespace drivlet {
namespace {

using testing::TemporaryFolder;

// A raw connection to the hand-over socket of `place`; -1 when refused.
int connectToName(const platform::RunningAppPlace& place, int flags = 0) {
    platform::UniqueFd fd = platform::connectToRunningApp(place.socketPath);
    if (!fd.valid()) return -1;
    // The descriptor arrives in non-blocking mode; clearing the flags makes a later recv wait for
    // the listener instead of returning at once.
    if ((flags & SOCK_NONBLOCK) == 0) ::fcntl(fd.get(), F_SETFL, 0);
    // Ownership passes to the caller, which has to close the descriptor itself.
    return fd.release();
}

// The abstract socket name that earlier versions held as their running-copy lock: a NUL byte,
// "local.pondrix.Pondrix/", the user id, "/" and 32 hexadecimal digits of the SHA-256 of the
// data folder's path. Anyone may bind such a name.
std::pair<sockaddr_un, socklen_t> formerAbstractName(const std::string& dataFolder) {
    // Built with an explicit length because the name starts with a NUL byte, which would end a C
    // string at once.
    std::string name(1, '\0');
    name += "local.pondrix.Pondrix/" + std::to_string(::geteuid()) + "/" +
            sha256HexText(dataFolder).substr(0, 32);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.data(), name.size());
    // The length has to be exact: in an abstract name every counted byte is significant, so
    // passing sizeof address would bind a different, zero-padded name. For user id 0 the name has
    // 1 + 22 + 1 + 1 + 32 = 57 bytes.
    return {address, static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size())};
}

class RunningCopyTest : public ::testing::Test {
  protected:
    // Makes the test the running copy. The lock goes into the fixture and the listener to the
    // caller, so a test can end the listener while the lock is still held. Call it on the main
    // thread, with the lock free.
    std::unique_ptr<RunningCopyListener> listen() {
        lock = platform::RunningAppLock::acquire(place);
        EXPECT_TRUE(lock.has_value());
        return std::make_unique<RunningCopyListener>(executor, *lock,
                                                     [this](std::vector<std::string> urls) {
                                                         EXPECT_TRUE(executor.isMainThread());
                                                         messages.push_back(std::move(urls));
                                                     });
    }

    // Forwards on a worker thread while the main thread keeps draining the executor.
    HandOver forward(std::vector<std::string> urls, double timeout = 5.0) {
        // Starts as a failure, so a sender that never assigns a result cannot pass for a delivery.
        HandOver result = HandOver::notAnswered;
        bool finished = false;
        std::thread sender([&] {
            result = forwardToRunningCopy(place, urls, timeout);
            // The flag is set by a task on the executor, so only the main thread touches it. The
            // result is written on the worker and read after the join, which orders the two
            // accesses.
            executor.post([&] { finished = true; });
        });
        // The extra five seconds let the sender reach its own timeout first: with the default of 5
        // the main thread drains for up to 10 seconds, so a failed hand-over comes back as a
        // result and not as a stalled wait.
        EXPECT_TRUE(executor.runUntil([&] { return finished; }, timeout + 5));
        sender.join();
        return result;
    }

    TemporaryFolder folder{"drivlet-running-copy"};
    std::string data = folder.path().string();
    platform::RunningAppPlace place{folder / "running.lock", folder / "handover.sock", ""};
    ManualExecutor executor;
    // Declared after the folder, so it is destroyed first and the lock is released before the
    // temporary folder goes.
    std::optional<platform::RunningAppLock> lock;
    std::vector<std::vector<std::string>> messages;
};

TEST_F(RunningCopyTest, URLsArriveInOrderAndAnEmptyMessageAsksForTheWindow) {
    auto listener = listen();
    // B before A on purpose: a listener that sorted the URLs would fail the comparison below.
    ASSERT_EQ(forward({"drivlet://connect?share=B", "drivlet://connect?share=A"}),
              HandOver::delivered);
    ASSERT_EQ(forward({}), HandOver::delivered);
    ASSERT_EQ(forward({"drivlet://connect?share=C"}), HandOver::delivered);
    // Runs whatever deliveries are still queued, since a sender can have its answer before the
    // callback has run here.
    executor.runUntilIdle();
    const std::vector<std::vector<std::string>> expected{
        {"drivlet://connect?share=B", "drivlet://connect?share=A"},
        {},
        {"drivlet://connect?share=C"}};
    EXPECT_EQ(messages, expected);
}

TEST_F(RunningCopyTest, ASenderWaitsForACopyThatIsStillStarting) {
    std::unique_ptr<RunningCopyListener> listener;
    // The first copy takes its lock a moment after the later copy began to try.
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        // Listening starts on the main thread, which is already draining the executor inside
        // forward() by then. The sender's first tries, about 400 ms of them, therefore find
        // nobody, and it succeeds within its 5 seconds only by trying again.
        executor.post([&] { listener = listen(); });
    });
    EXPECT_EQ(forward({"drivlet://connect?share=A"}), HandOver::delivered);
    late.join();
    executor.runUntilIdle();
    EXPECT_EQ(messages, (std::vector<std::vector<std::string>>{{"drivlet://connect?share=A"}}));
}

TEST_F(RunningCopyTest, NothingListeningFailsAfterTheTimeout) {
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(forward({"drivlet://connect?share=A"}, 0.5), HandOver::notRunning);
    const auto waited = std::chrono::steady_clock::now() - started;
    // 450 ms leaves a small tolerance under the 0.5 s timeout; a sender that gave up at the first
    // refused connection would return far sooner.
    EXPECT_GE(waited, std::chrono::milliseconds(450)) << "the sender must keep trying";
    EXPECT_LT(waited, std::chrono::seconds(3));
}

TEST_F(RunningCopyTest, AClaimTakesTheFreeLockOrHandsOverToItsHolder) {
    {
        // With the lock free the claim returns the lock itself and the URLs go nowhere, as the
        // caller is now the running copy. The lock is released at the end of this block, without
        // which listen() below could not take it.
        auto claim = claimRunningCopy(place, {"drivlet://connect?share=A"});
        ASSERT_TRUE(std::holds_alternative<platform::RunningAppLock>(claim));
        EXPECT_TRUE(platform::RunningAppLock::isHeld(place.lockPath));
    }
    auto listener = listen();
    std::variant<platform::RunningAppLock, HandOver> claim = HandOver::notAnswered;
    bool finished = false;
    // The second claim finds the lock held and turns into a hand-over, so it runs on a worker
    // while the main thread drains the executor, just as in forward().
    std::thread later([&] {
        claim = claimRunningCopy(place, {"drivlet://connect?share=B"});
        executor.post([&] { finished = true; });
    });
    EXPECT_TRUE(executor.runUntil([&] { return finished; }, 10));
    later.join();
    ASSERT_TRUE(std::holds_alternative<HandOver>(claim));
    EXPECT_EQ(std::get<HandOver>(claim), HandOver::delivered);
    EXPECT_EQ(messages, (std::vector<std::vector<std::string>>{{"drivlet://connect?share=B"}}));
}

TEST_F(RunningCopyTest, RefusalsMadeHereSayWhyAtOnce) {
    auto listener = listen();
    const std::string longURL = "drivlet://connect?share=" + std::string(70'000, 'a');
    // The first two cases show that length counts for one URL and for the whole message: 24 +
    // 70,000 characters in one, then 700 × 100 = 70,000 spread over many short ones. The last two
    // hold line breaks, which would blur where one URL ends, since a newline ends a URL in the
    // message.
    const std::pair<std::vector<std::string>, HandOver> cases[] = {
        {{longURL}, HandOver::tooLong},
        {std::vector<std::string>(700, std::string(100, 'b')), HandOver::tooLong},
        {{"drivlet://connect?share=A\ndrivlet://connect?share=B"}, HandOver::notAURL},
        {{"drivlet://connect?share=A\r"}, HandOver::notAURL},
    };
    for (const auto& [urls, expected] : cases) {
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(forward(urls), expected);
        // Called directly on the main thread, with nobody draining the executor: a refusal is
        // decided before anything is sent, so no worker is needed.
        auto claim = claimRunningCopy(place, urls);
        ASSERT_TRUE(std::holds_alternative<HandOver>(claim));
        EXPECT_EQ(std::get<HandOver>(claim), expected);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    }
    // The condition is never true, so this drains for the full 0.1 s and gives a message that was
    // wrongly sent time to show up.
    executor.runUntil([] { return false; }, 0.1);
    EXPECT_TRUE(messages.empty());

    // Each failure has words of its own for the user.
    std::set<std::string> texts;
    for (HandOver result : {HandOver::tooLong, HandOver::notAURL, HandOver::notRunning,
                            HandOver::notOurs, HandOver::notAnswered}) {
        texts.insert(handOverFailureText(result));
    }
    // A set drops duplicates, so five entries mean that no two failures share a text.
    EXPECT_EQ(texts.size(), 5u);
    EXPECT_EQ(handOverFailureText(HandOver::delivered), "");
    EXPECT_NE(handOverFailureText(HandOver::tooLong).find("longer"), std::string::npos);
}

TEST_F(RunningCopyTest, IdlePeersDoNotHoldUpAHandOver) {
    auto listener = listen();
    // More silent connections than the listener serves at once.
    std::vector<int> idle;
    for (std::size_t i = 0; i < 3 * RunningCopyListener::maxPeers; ++i) {
        const int fd = connectToName(place, SOCK_NONBLOCK);
        if (fd >= 0) idle.push_back(fd);
    }
    // Every connection has to succeed, or the listener would be under less load than the test
    // claims.
    EXPECT_EQ(idle.size(), 3 * RunningCopyListener::maxPeers);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(forward({"drivlet://connect?share=A"}), HandOver::delivered);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    executor.runUntilIdle();
    EXPECT_EQ(messages, (std::vector<std::vector<std::string>>{{"drivlet://connect?share=A"}}));
    // Closed only after the checks, because the idle connections must stay open while the real
    // message goes through.
    for (int fd : idle) ::close(fd);
}

TEST_F(RunningCopyTest, ASilentPeerIsLetGoAfterItsTime) {
    auto listener = listen();
    const int silent = connectToName(place);
    ASSERT_GE(silent, 0);
    // A guard against hanging: if the listener never closes the connection, recv gives up after 10
    // s with -1, which fails the check for 0, the orderly end of the stream.
    timeval limit{10, 0};
    ::setsockopt(silent, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const auto started = std::chrono::steady_clock::now();
    char byte = 0;
    EXPECT_EQ(::recv(silent, &byte, 1, 0), 0) << "closed without an answer";
    const auto waited = std::chrono::steady_clock::now() - started;
    // The 0.2 s allowance is needed because the listener may start its clock at the connection,
    // slightly before this test starts its own.
    EXPECT_GE(waited, std::chrono::duration<double>(RunningCopyListener::peerTimeoutSeconds - 0.2));
    EXPECT_LT(waited, std::chrono::duration<double>(RunningCopyListener::peerTimeoutSeconds + 2));
    ::close(silent);
}

TEST_F(RunningCopyTest, APeerOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
    auto listener = listen();
    // The user's folder keeps other users out; opened here, it stands for a peer that reached
    // the socket anyway.
    ASSERT_EQ(::chmod(data.c_str(), 0711), 0);
    // Connecting to a socket file needs write permission on it, and reaching it needs search
    // permission on the folder; with both opened, a refusal can come only from the listener's own
    // check.
    ASSERT_EQ(::chmod(place.socketPath.c_str(), 0777), 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, place.socketPath.c_str(), sizeof address.sun_path - 1);
    const testing::ReportingChild child(
        testing::asAnotherUser([&] {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
                return 'c';
            const char message[] = "drivlet://connect?share=Foreign\n";
            // The listener may close a refused peer before its message is even written; a
            // write that fails then is as much a refusal as no answer.
            if (::send(fd, message, sizeof message - 1, MSG_NOSIGNAL) < 0) return 'n';
            ::shutdown(fd, SHUT_WR);
            // Ending the sending side marks the message as complete, so a missing reply cannot be
            // put down to the listener waiting for more.
            char reply[8];
            return ::read(fd, reply, sizeof reply) > 0 ? 'y' : 'n';
        }),
        false);
    EXPECT_EQ(child.reported, 'n') << "a foreign peer must get no answer (c: it could not connect)";

    // A delivery from the same user afterwards shows that the refusal left the listener working.
    ASSERT_EQ(forward({"drivlet://connect?share=Own"}), HandOver::delivered);
    executor.runUntilIdle();
    EXPECT_EQ(messages, (std::vector<std::vector<std::string>>{{"drivlet://connect?share=Own"}}))
        << "the foreign message must not be delivered";
}

// Only root could put a listener of another user into the user's folder; the sender still
// checks who listens before it hands anything over.
TEST_F(RunningCopyTest, AListenerOfAnotherUserIsNotHandedAnything) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, place.socketPath.c_str(), sizeof address.sun_path - 1);
    const std::string lockPath = place.lockPath;
    // Shared by the two functions below: the root step stores the socket here, and -1 tells the
    // listening step that the set-up failed, which it reports as 'n'.
    int fd = -1;
    const testing::ReportingChild child(
        testing::asAnotherUser(
            // The kernel records the listener's user when it starts to listen.
            [&] { return fd >= 0 && ::listen(fd, 4) == 0 ? 'y' : 'n'; },
            [&] {
                // Holds the lock and binds the socket as root, then listens as the other user.
                const int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
                // The lock descriptor is left open on purpose: the lock lasts as long as the child
                // does, so the claim below finds it held and has to try the hand-over.
                if (lock < 0 || ::flock(lock, LOCK_EX) != 0) return;
                fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
                    ::close(fd);
                    fd = -1;
                }
            }),
        true);
    // Without a foreign listener in place, the outcomes below would say nothing about the check of
    // its user, so the test stops here.
    ASSERT_EQ(child.reported, 'y');
    EXPECT_EQ(forward({"drivlet://connect?share=A"}, 1), HandOver::notOurs);
    auto claim = claimRunningCopy(place, {"drivlet://connect?share=A"}, 1);
    ASSERT_TRUE(std::holds_alternative<HandOver>(claim));
    EXPECT_EQ(std::get<HandOver>(claim), HandOver::notOurs);
}

// Earlier versions took an abstract socket name as their lock, which any user could bind
// first and so keep the user's Drivlet from starting. Such a name stops no start now.
TEST_F(RunningCopyTest, AnotherUserHoldingTheFormerAbstractNameStopsNoStart) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
    for (const bool listens : {true, false}) {
        SCOPED_TRACE(listens ? "bound and listening" : "bound only");
        // Computed before the child changes user, because the name contains the effective user id
        // and has to be the one belonging to this test's user.
        const auto [address, length] = formerAbstractName(data);
        const testing::ReportingChild child(
            testing::asAnotherUser([&, address = address, length = length] {
                const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0)
                    return 'b';
                // The letters tell the failures apart: 'b' for bind, 'l' for listen. In the second
                // round listen is skipped and the bound name alone counts as ready.
                return !listens || ::listen(fd, 4) == 0 ? 'y' : 'l';
            }),
            true);
        ASSERT_EQ(child.reported, 'y');
        const auto started = std::chrono::steady_clock::now();
        auto claim = claimRunningCopy(place, {"drivlet://connect?share=A"}, 2);
        // Well under the 2 s timeout, so the claim took the lock directly and did not first wait
        // for an answer from the foreign socket.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
        ASSERT_TRUE(std::holds_alternative<platform::RunningAppLock>(claim))
            << "refused: " << handOverFailureText(std::get<HandOver>(claim));
    }
}

TEST_F(RunningCopyTest, ASilentPeerDoesNotHoldUpTheEnd) {
    auto listener = listen();
    const int silent = connectToName(place);
    ASSERT_GE(silent, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the listener is reading it

    const auto started = std::chrono::steady_clock::now();
    // Destroys the listener while the silent connection is still open; the end must not wait for
    // that peer to speak or to run out of time.
    listener.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    ::close(silent);
    EXPECT_TRUE(messages.empty());
}

}  // namespace
}  // namespace drivlet
