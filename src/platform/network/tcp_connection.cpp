#include "platform/network/tcp_connection.hpp"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace drivlet::platform {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int pollSliceMilliseconds = 50;

SteadyClock::duration seconds(double value) {
    return std::chrono::duration_cast<SteadyClock::duration>(
        std::chrono::duration<double>(std::max(value, 0.0)));
}

// What the owner and the connecting thread share. The handlers belong to the queue; the flag
// and the wake-up are for the thread.
struct Core {
    TcpConnection::StateHandler stateHandler;
    TcpConnection::PathHandler pathHandler;
    std::atomic<bool> cancelled{false};
    std::mutex sleepMutex;
    std::condition_variable wake;

    // Sleeps up to `duration`; false when cancelled meanwhile.
    bool sleep(SteadyClock::duration duration) {
        std::unique_lock lock(sleepMutex);
        wake.wait_for(lock, duration, [this] { return cancelled.load(); });
        return !cancelled.load();
    }
};

// The name's addresses, looked up on a thread of its own: a resolver that hangs is left
// behind when the connection is cancelled instead of holding the connection up.
struct Resolution {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    int status = 0;
    addrinfo* addresses = nullptr;

    ~Resolution() {
        if (addresses != nullptr) freeaddrinfo(addresses);
    }
};

enum class ResolveOutcome { resolved, temporaryFailure, failure, cancelled };

ResolveOutcome resolve(Core& core, const std::string& host, std::uint16_t port,
                       std::shared_ptr<Resolution>& resolution) {
    resolution = std::make_shared<Resolution>();
    std::thread([resolution, host, service = std::to_string(port)] {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
        addrinfo* addresses = nullptr;
        const int status = getaddrinfo(host.c_str(), service.c_str(), &hints, &addresses);
        {
            std::lock_guard lock(resolution->mutex);
            resolution->status = status;
            resolution->addresses = status == 0 ? addresses : nullptr;
            resolution->finished = true;
        }
        resolution->done.notify_all();
    }).detach();

    std::unique_lock lock(resolution->mutex);
    while (!resolution->finished) {
        if (core.cancelled.load()) return ResolveOutcome::cancelled;
        resolution->done.wait_for(lock, std::chrono::milliseconds(pollSliceMilliseconds));
    }
    switch (resolution->status) {
        case 0:
            return ResolveOutcome::resolved;
        case EAI_AGAIN:
        case EAI_MEMORY:
        case EAI_SYSTEM:
            return ResolveOutcome::temporaryFailure;
        default:
            return ResolveOutcome::failure;
    }
}

enum class AttemptOutcome { connected, failed, timedOut, cancelled };

AttemptOutcome attempt(Core& core, const addrinfo& address, double attemptSeconds) {
    const int fd = socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                          address.ai_protocol);
    if (fd < 0) return AttemptOutcome::failed;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    if (connect(fd, address.ai_addr, address.ai_addrlen) == 0) return AttemptOutcome::connected;
    if (errno != EINPROGRESS && errno != EINTR) return AttemptOutcome::failed;

    const SteadyClock::time_point deadline = SteadyClock::now() + seconds(attemptSeconds);
    for (;;) {
        if (core.cancelled.load()) return AttemptOutcome::cancelled;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
        if (left.count() <= 0) return AttemptOutcome::timedOut;
        pollfd watched{fd, POLLOUT, 0};
        const int ready =
            poll(&watched, 1,
                 static_cast<int>(std::min<long long>(left.count() + 1, pollSliceMilliseconds)));
        if (ready < 0 && errno != EINTR) return AttemptOutcome::failed;
        if (ready > 0) {
            int error = 0;
            socklen_t size = sizeof error;
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
                return AttemptOutcome::failed;
            }
            return error == 0 ? AttemptOutcome::connected : AttemptOutcome::failed;
        }
    }
}

class LiveTcpConnection final : public TcpConnection {
  public:
    LiveTcpConnection(std::string host, std::uint16_t port, double attemptSeconds,
                      double retrySeconds)
        : core_(std::make_shared<Core>()),
          host_(std::move(host)),
          port_(port),
          attemptSeconds_(attemptSeconds),
          retrySeconds_(retrySeconds) {}

    ~LiveTcpConnection() override { cancel(); }

    void setStateUpdateHandler(StateHandler handler) override {
        core_->stateHandler = std::move(handler);
    }
    void setPathUpdateHandler(PathHandler handler) override {
        core_->pathHandler = std::move(handler);
    }
    std::optional<ConnectionPath> currentPath() const override {
        if (!started_) return std::nullopt;
        return ConnectionPath{};
    }

    void start(std::weak_ptr<SerialQueue> queue) override {
        if (started_) return;
        started_ = true;
        std::thread([core = core_, host = host_, port = port_, attemptSeconds = attemptSeconds_,
                     retrySeconds = retrySeconds_, queue = std::move(queue)] {
            work(core, host, port, attemptSeconds, retrySeconds, queue);
        }).detach();
    }

    void cancel() override {
        {
            std::lock_guard lock(core_->sleepMutex);
            core_->cancelled.store(true);
        }
        core_->wake.notify_all();
    }

  private:
    // Hands an update to the queue; false when nobody listens any more.
    static bool post(const std::shared_ptr<Core>& core, const std::weak_ptr<SerialQueue>& target,
                     std::function<void(Core&)> update) {
        if (core->cancelled.load()) return false;
        const std::shared_ptr<SerialQueue> queue = target.lock();
        if (!queue) return false;
        queue->async([core, update = std::move(update)] {
            if (!core->cancelled.load()) update(*core);
        });
        return true;
    }

    static bool postState(const std::shared_ptr<Core>& core,
                          const std::weak_ptr<SerialQueue>& queue, TcpConnectionState state) {
        return post(core, queue, [state](Core& c) {
            if (c.stateHandler) c.stateHandler(state);
        });
    }

    static void work(const std::shared_ptr<Core>& core, const std::string& host, std::uint16_t port,
                     double attemptSeconds, double retrySeconds,
                     const std::weak_ptr<SerialQueue>& queue) {
        post(core, queue, [](Core& c) {
            if (c.pathHandler) c.pathHandler(ConnectionPath{});
        });
        if (!postState(core, queue, TcpConnectionState::preparing)) return;
        for (;;) {
            std::shared_ptr<Resolution> resolution;
            const ResolveOutcome resolved = resolve(*core, host, port, resolution);
            if (resolved == ResolveOutcome::cancelled) return;
            if (resolved == ResolveOutcome::failure) {
                postState(core, queue, TcpConnectionState::failed);
                return;
            }
            bool outOfTime = resolved == ResolveOutcome::temporaryFailure;
            if (resolved == ResolveOutcome::resolved) {
                for (const addrinfo* address = resolution->addresses; address != nullptr;
                     address = address->ai_next) {
                    switch (attempt(*core, *address, attemptSeconds)) {
                        case AttemptOutcome::connected:
                            postState(core, queue, TcpConnectionState::ready);
                            return;
                        case AttemptOutcome::cancelled:
                            return;
                        case AttemptOutcome::timedOut:
                            outOfTime = true;
                            break;
                        case AttemptOutcome::failed:
                            break;
                    }
                }
            }
            // Refused or unreachable everywhere is final; a silent server may still answer.
            if (!outOfTime) {
                postState(core, queue, TcpConnectionState::failed);
                return;
            }
            if (!postState(core, queue, TcpConnectionState::waiting)) return;
            if (!core->sleep(seconds(retrySeconds))) return;
        }
    }

    std::shared_ptr<Core> core_;
    std::string host_;
    std::uint16_t port_;
    double attemptSeconds_;
    double retrySeconds_;
    bool started_ = false;
};

}  // namespace

LiveTcpConnecting::LiveTcpConnecting(double attemptSeconds, double retrySeconds)
    : attemptSeconds_(attemptSeconds), retrySeconds_(retrySeconds) {}

std::unique_ptr<TcpConnection> LiveTcpConnecting::connection(const std::string& host,
                                                             std::uint16_t port) {
    return std::make_unique<LiveTcpConnection>(host, port, attemptSeconds_, retrySeconds_);
}

}  // namespace drivlet::platform
