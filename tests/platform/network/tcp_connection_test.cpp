/*
 * Runs real TCP connections against loopback ports and checks the state each one ends in. A test
 * opens a LoopbackPort, then starts a connection on a SerialQueue, whose state handler writes into
 * a StateLog while the test's thread waits on that log. The handler holds the log by reference, so
 * the connection is cancelled and destroyed on the queue before the log goes out of scope.
 */
#include "platform/network/tcp_connection.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace drivlet::platform {
namespace {

using namespace std::chrono_literals;

// A socket bound to an ephemeral port of 127.0.0.1; listening or not.
class LoopbackPort {
  public:
    explicit LoopbackPort(bool listening) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The zeroed port asks the kernel for a free one, so the number is known only after bind,
        // through getsockname.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        socklen_t size = sizeof address;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        if (listening) {
            EXPECT_EQ(listen(fd_, 4), 0);
        } else {
            // Closed again: nothing answers on the port, so connecting is refused.
            ::close(fd_);
            // Keeps the destructor from closing this number again, which another descriptor may
            // have by then.
            fd_ = -1;
        }
    }
    ~LoopbackPort() {
        if (fd_ >= 0) ::close(fd_);
    }
    std::uint16_t port() const { return port_; }

  private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// The states a connection reports until it settles, with a bound on the wait.
class StateLog {
  public:
    void add(TcpConnectionState state) {
        {
            std::lock_guard lock(mutex_);
            states_.push_back(state);
        }
        // Notifies after the lock is released, so the woken waiter need not block on the mutex.
        changed_.notify_all();
    }
    // Gives the last state seen, which after a timeout may be one that is not settled; nullopt
    // means that nothing at all was reported.
    std::optional<TcpConnectionState> awaitSettled(std::chrono::milliseconds within) {
        std::unique_lock lock(mutex_);
        // The predicate is tested before the first wait, so a state added earlier is not missed.
        changed_.wait_for(lock, within, [&] {
            return !states_.empty() && (states_.back() == TcpConnectionState::ready ||
                                        states_.back() == TcpConnectionState::failed);
        });
        if (states_.empty()) return std::nullopt;
        return states_.back();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<TcpConnectionState> states_;
};

std::optional<TcpConnectionState> settle(const std::string& host, std::uint16_t port,
                                         std::optional<ConnectionPath>* path = nullptr) {
    auto queue = std::make_shared<SerialQueue>("tcp-test");
    LiveTcpConnecting connecting(2, 0.1);
    std::unique_ptr<TcpConnection> connection = connecting.connection(host, port);
    StateLog log;
    queue->sync([&] {
        // Set before start, so that the first state already finds its handler.
        connection->setStateUpdateHandler([&](TcpConnectionState state) { log.add(state); });
        connection->start(queue);
    });
    const auto settled = log.awaitSettled(5s);
    queue->sync([&] {
        // Read while the connection is still up, before cancel.
        if (path != nullptr) *path = connection->currentPath();
        connection->cancel();
        connection.reset();
    });
    return settled;
}

TEST(TcpConnection, ReadyWhenTheLoopbackPortListens) {
    LoopbackPort listener(true);
    std::optional<ConnectionPath> path;
    EXPECT_EQ(settle("127.0.0.1", listener.port(), &path), TcpConnectionState::ready);
    ASSERT_TRUE(path.has_value());
    EXPECT_FALSE(path->localNetworkDenied);  // there is no such setting here
}

TEST(TcpConnection, FailedWhenEveryAddressRefuses) {
    LoopbackPort closed(false);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(settle("127.0.0.1", closed.port()), TcpConnectionState::failed);
    // Well below the 5 s that settle would wait: the refusal itself has to end the attempt.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
}

TEST(TcpConnection, CancelledConnectionReportsNothingMore) {
    LoopbackPort listener(true);
    auto queue = std::make_shared<SerialQueue>("tcp-test");
    LiveTcpConnecting connecting;
    std::unique_ptr<TcpConnection> connection = connecting.connection("127.0.0.1", listener.port());
    StateLog log;
    queue->sync([&] {
        connection->setStateUpdateHandler([&](TcpConnectionState state) { log.add(state); });
        connection->start(queue);
        // Cancelled in the same queue block as the start, before the test waits for any report.
        connection->cancel();
    });
    // Even an unsettled state would give a value here, so this demands complete silence; passing
    // takes the full 300 ms.
    EXPECT_FALSE(log.awaitSettled(300ms).has_value());
    queue->sync([&] { connection.reset(); });
}

}  // namespace
}  // namespace drivlet::platform
