#include "app/shell/running_copy.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/manual_executor.hpp"
#include "base/posix_error.hpp"
#include "support/temporary_folder.hpp"

namespace drivlet {
namespace {

using testing::TemporaryFolder;

class RunningCopyTest : public ::testing::Test {
  protected:
    std::unique_ptr<RunningCopyListener> listen() {
        return std::make_unique<RunningCopyListener>(executor, socketPath,
                                                     [this](std::vector<std::string> urls) {
                                                         EXPECT_TRUE(executor.isMainThread());
                                                         messages.push_back(std::move(urls));
                                                     });
    }

    // Forwards on a worker thread while the main thread keeps draining the executor.
    bool forward(std::vector<std::string> urls, double timeout = 5.0) {
        bool delivered = false;
        bool finished = false;
        std::thread sender([&] {
            delivered = forwardToRunningCopy(socketPath, urls, timeout);
            executor.post([&] { finished = true; });
        });
        EXPECT_TRUE(executor.runUntil([&] { return finished; }, timeout + 5));
        sender.join();
        return delivered;
    }

    TemporaryFolder folder{"drivlet-running-copy"};
    std::string socketPath = RunningCopyListener::socketPath(folder.path().string());
    ManualExecutor executor;
    std::vector<std::vector<std::string>> messages;
};

TEST_F(RunningCopyTest, URLsArriveInOrderAndAnEmptyMessageAsksForTheWindow) {
    EXPECT_EQ(socketPath, folder / "app.sock");
    auto listener = listen();
    EXPECT_EQ(testing::modeOf(socketPath), 0600u);

    ASSERT_TRUE(forward({"drivlet://connect?share=B", "drivlet://connect?share=A"}));
    ASSERT_TRUE(forward({}));
    ASSERT_TRUE(forward({"drivlet://connect?share=C"}));
    executor.runUntilIdle();
    const std::vector<std::vector<std::string>> expected{
        {"drivlet://connect?share=B", "drivlet://connect?share=A"},
        {},
        {"drivlet://connect?share=C"}};
    EXPECT_EQ(messages, expected);

    listener.reset();
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(socketPath)))
        << "the socket goes with the listener";
}

TEST_F(RunningCopyTest, ASenderWaitsForACopyThatIsStillStarting) {
    std::unique_ptr<RunningCopyListener> listener;
    // The first copy binds its socket a moment after the later copy began to try.
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        executor.post([&] { listener = listen(); });
    });
    EXPECT_TRUE(forward({"drivlet://connect?share=A"}));
    late.join();
    executor.runUntilIdle();
    EXPECT_EQ(messages, (std::vector<std::vector<std::string>>{{"drivlet://connect?share=A"}}));
}

TEST_F(RunningCopyTest, NothingListeningFailsAfterTheTimeout) {
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(forward({"drivlet://connect?share=A"}, 0.5));
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_GE(waited, std::chrono::milliseconds(450)) << "the sender must keep trying";
    EXPECT_LT(waited, std::chrono::seconds(3));
}

TEST_F(RunningCopyTest, AStaleSocketIsReplacedAndOtherFilesAreRefused) {
    // A socket left behind by a copy that ended: bound, then its owner closed.
    {
        const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socketPath.c_str());
        ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(stale);
    }
    auto listener = listen();
    ASSERT_TRUE(forward({"drivlet://x"}));
    listener.reset();

    std::ofstream(socketPath) << "not a socket";
    EXPECT_THROW(listen(), PosixError);
    EXPECT_TRUE(std::filesystem::is_regular_file(socketPath)) << "a file that is no socket stays";
}

TEST_F(RunningCopyTest, ALineBreakInsideAnArgumentIsNeverSent) {
    auto listener = listen();
    EXPECT_FALSE(forward({"drivlet://connect?share=A\ndrivlet://connect?share=B"}));
    executor.runUntil([] { return false; }, 0.1);
    EXPECT_TRUE(messages.empty());
}

TEST_F(RunningCopyTest, APeerOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
    auto listener = listen();
    // Even when the folder and socket would let another user in, the listener checks the peer.
    ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(socketPath.c_str(), 0666), 0);

    int answer[2];
    ASSERT_EQ(::pipe(answer), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only async-signal-safe calls from here on.
        ::close(answer[0]);
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(2);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(3);
        const char message[] = "drivlet://connect?share=Foreign\n";
        // The listener may close a refused peer before its message is even written; a write
        // that fails then is as much a refusal as no answer.
        char status = 'n';
        if (::send(fd, message, sizeof message - 1, MSG_NOSIGNAL) >= 0) {
            ::shutdown(fd, SHUT_WR);
            char reply[8];
            const ssize_t got = ::read(fd, reply, sizeof reply);
            status = got > 0 ? 'y' : 'n';
        }
        [[maybe_unused]] ssize_t ignored = ::write(answer[1], &status, 1);
        ::_exit(0);
    }
    ::close(answer[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the child could not connect";
    char replied = '?';
    ASSERT_EQ(::read(answer[0], &replied, 1), 1);
    ::close(answer[0]);
    EXPECT_EQ(replied, 'n') << "a foreign peer must get no answer";

    ASSERT_TRUE(forward({"drivlet://connect?share=Own"}));
    executor.runUntilIdle();
    EXPECT_EQ(messages, (std::vector<std::vector<std::string>>{{"drivlet://connect?share=Own"}}))
        << "the foreign message must not be delivered";
}

TEST_F(RunningCopyTest, ASilentPeerNeitherBlocksOthersForLongNorHoldsUpTheEnd) {
    auto listener = listen();
    const int silent = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(::connect(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the listener is reading it

    const auto started = std::chrono::steady_clock::now();
    listener.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    ::close(silent);
    EXPECT_TRUE(messages.empty());
}

}  // namespace
}  // namespace drivlet
