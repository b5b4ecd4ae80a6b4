#include "app/shell/running_copy.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <set>
#include <thread>

#include "base/manual_executor.hpp"
#include "support/temporary_folder.hpp"

namespace drivlet {
namespace {

using testing::TemporaryFolder;

// The socket address of the running-copy name of `dataFolder`, and its length.
std::pair<sockaddr_un, socklen_t> nameAddress(const std::string& dataFolder) {
    const std::string name = platform::RunningAppLock::address(dataFolder);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.data(), name.size());
    return {address, static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size())};
}

// A raw connection to the running-copy name of `dataFolder`; -1 when refused.
int connectToName(const std::string& dataFolder, int flags = 0) {
    const auto [address, length] = nameAddress(dataFolder);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | flags, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A child process running as user and group 65534 (needs root). It runs `body`, which may make
// only async-signal-safe calls, and hands the byte it returns to the parent; then it ends, or
// with `stay` waits until the test kills it.
struct ChildAsAnotherUser {
    ChildAsAnotherUser(const std::function<char()>& body, bool stay) {
        int pipe[2];
        if (::pipe(pipe) != 0) return;
        pid = ::fork();
        if (pid == 0) {
            ::close(pipe[0]);
            char byte = '!';
            if (::setresgid(65534, 65534, 65534) == 0 && ::setresuid(65534, 65534, 65534) == 0)
                byte = body();
            [[maybe_unused]] const ssize_t written = ::write(pipe[1], &byte, 1);
            if (stay) ::pause();
            ::_exit(0);
        }
        ::close(pipe[1]);
        if (pid > 0 && ::read(pipe[0], &reported, 1) != 1) reported = '?';
        ::close(pipe[0]);
    }
    ~ChildAsAnotherUser() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    ChildAsAnotherUser(const ChildAsAnotherUser&) = delete;
    ChildAsAnotherUser& operator=(const ChildAsAnotherUser&) = delete;

    pid_t pid = -1;
    char reported = '?';
};

class RunningCopyTest : public ::testing::Test {
  protected:
    std::unique_ptr<RunningCopyListener> listen() {
        lock = platform::RunningAppLock::acquire(data);
        EXPECT_TRUE(lock.has_value());
        return std::make_unique<RunningCopyListener>(executor, *lock,
                                                     [this](std::vector<std::string> urls) {
                                                         EXPECT_TRUE(executor.isMainThread());
                                                         messages.push_back(std::move(urls));
                                                     });
    }

    // Forwards on a worker thread while the main thread keeps draining the executor.
    HandOver forward(std::vector<std::string> urls, double timeout = 5.0) {
        HandOver result = HandOver::notAnswered;
        bool finished = false;
        std::thread sender([&] {
            result = forwardToRunningCopy(data, urls, timeout);
            executor.post([&] { finished = true; });
        });
        EXPECT_TRUE(executor.runUntil([&] { return finished; }, timeout + 5));
        sender.join();
        return result;
    }

    TemporaryFolder folder{"drivlet-running-copy"};
    std::string data = folder.path().string();
    ManualExecutor executor;
    std::optional<platform::RunningAppLock> lock;
    std::vector<std::vector<std::string>> messages;
};

TEST_F(RunningCopyTest, URLsArriveInOrderAndAnEmptyMessageAsksForTheWindow) {
    auto listener = listen();
    ASSERT_EQ(forward({"drivlet://connect?share=B", "drivlet://connect?share=A"}),
              HandOver::delivered);
    ASSERT_EQ(forward({}), HandOver::delivered);
    ASSERT_EQ(forward({"drivlet://connect?share=C"}), HandOver::delivered);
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
    EXPECT_GE(waited, std::chrono::milliseconds(450)) << "the sender must keep trying";
    EXPECT_LT(waited, std::chrono::seconds(3));
}

TEST_F(RunningCopyTest, AClaimTakesTheFreeLockOrHandsOverToItsHolder) {
    {
        auto claim = claimRunningCopy(data, {"drivlet://connect?share=A"});
        ASSERT_TRUE(std::holds_alternative<platform::RunningAppLock>(claim));
        EXPECT_TRUE(platform::RunningAppLock::isHeld(data));
    }
    auto listener = listen();
    std::variant<platform::RunningAppLock, HandOver> claim = HandOver::notAnswered;
    bool finished = false;
    std::thread later([&] {
        claim = claimRunningCopy(data, {"drivlet://connect?share=B"});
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
    const std::pair<std::vector<std::string>, HandOver> cases[] = {
        {{longURL}, HandOver::tooLong},
        {std::vector<std::string>(700, std::string(100, 'b')), HandOver::tooLong},
        {{"drivlet://connect?share=A\ndrivlet://connect?share=B"}, HandOver::notAURL},
        {{"drivlet://connect?share=A\r"}, HandOver::notAURL},
    };
    for (const auto& [urls, expected] : cases) {
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(forward(urls), expected);
        auto claim = claimRunningCopy(data, urls);
        ASSERT_TRUE(std::holds_alternative<HandOver>(claim));
        EXPECT_EQ(std::get<HandOver>(claim), expected);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    }
    executor.runUntil([] { return false; }, 0.1);
    EXPECT_TRUE(messages.empty());

    // Each failure has words of its own for the user.
    std::set<std::string> texts;
    for (HandOver result : {HandOver::tooLong, HandOver::notAURL, HandOver::notRunning,
                            HandOver::notOurs, HandOver::notAnswered}) {
        texts.insert(handOverFailureText(result));
    }
    EXPECT_EQ(texts.size(), 5u);
    EXPECT_EQ(handOverFailureText(HandOver::delivered), "");
    EXPECT_NE(handOverFailureText(HandOver::tooLong).find("longer"), std::string::npos);
}

TEST_F(RunningCopyTest, IdlePeersDoNotHoldUpAHandOver) {
    auto listener = listen();
    // More silent connections than the listener serves at once.
    std::vector<int> idle;
    for (std::size_t i = 0; i < 3 * RunningCopyListener::maxPeers; ++i) {
        const int fd = connectToName(data, SOCK_NONBLOCK);
        if (fd >= 0) idle.push_back(fd);
    }
    EXPECT_EQ(idle.size(), 3 * RunningCopyListener::maxPeers);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(forward({"drivlet://connect?share=A"}), HandOver::delivered);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    executor.runUntilIdle();
    EXPECT_EQ(messages, (std::vector<std::vector<std::string>>{{"drivlet://connect?share=A"}}));
    for (int fd : idle) ::close(fd);
}

TEST_F(RunningCopyTest, ASilentPeerIsLetGoAfterItsTime) {
    auto listener = listen();
    const int silent = connectToName(data);
    ASSERT_GE(silent, 0);
    timeval limit{10, 0};
    ::setsockopt(silent, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const auto started = std::chrono::steady_clock::now();
    char byte = 0;
    EXPECT_EQ(::recv(silent, &byte, 1, 0), 0) << "closed without an answer";
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_GE(waited, std::chrono::duration<double>(RunningCopyListener::peerTimeoutSeconds - 0.2));
    EXPECT_LT(waited, std::chrono::duration<double>(RunningCopyListener::peerTimeoutSeconds + 2));
    ::close(silent);
}

TEST_F(RunningCopyTest, APeerOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
    auto listener = listen();
    const auto [address, length] = nameAddress(data);
    const ChildAsAnotherUser child(
        [&, address = address, length = length] {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) return 'c';
            const char message[] = "drivlet://connect?share=Foreign\n";
            // The listener may close a refused peer before its message is even written; a
            // write that fails then is as much a refusal as no answer.
            if (::send(fd, message, sizeof message - 1, MSG_NOSIGNAL) < 0) return 'n';
            ::shutdown(fd, SHUT_WR);
            char reply[8];
            return ::read(fd, reply, sizeof reply) > 0 ? 'y' : 'n';
        },
        false);
    EXPECT_EQ(child.reported, 'n') << "a foreign peer must get no answer (c: it could not connect)";

    ASSERT_EQ(forward({"drivlet://connect?share=Own"}), HandOver::delivered);
    executor.runUntilIdle();
    EXPECT_EQ(messages, (std::vector<std::vector<std::string>>{{"drivlet://connect?share=Own"}}))
        << "the foreign message must not be delivered";
}

TEST_F(RunningCopyTest, AListenerOfAnotherUserIsNotHandedAnything) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
    // Another user's program takes the name first and listens on it.
    const auto [address, length] = nameAddress(data);
    const ChildAsAnotherUser child(
        [&, address = address, length = length] {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            return ::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 &&
                           ::listen(fd, 4) == 0
                       ? 'y'
                       : 'n';
        },
        true);
    ASSERT_EQ(child.reported, 'y');
    EXPECT_EQ(forward({"drivlet://connect?share=A"}, 1), HandOver::notOurs);
    auto claim = claimRunningCopy(data, {"drivlet://connect?share=A"}, 1);
    ASSERT_TRUE(std::holds_alternative<HandOver>(claim));
    EXPECT_EQ(std::get<HandOver>(claim), HandOver::notOurs);
}

TEST_F(RunningCopyTest, ASilentPeerDoesNotHoldUpTheEnd) {
    auto listener = listen();
    const int silent = connectToName(data);
    ASSERT_GE(silent, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the listener is reading it

    const auto started = std::chrono::steady_clock::now();
    listener.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    ::close(silent);
    EXPECT_TRUE(messages.empty());
}

}  // namespace
}  // namespace drivlet
