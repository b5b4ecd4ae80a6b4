/*
 * Splits a scripted connection in two: the object its user owns and the endpoint the test keeps,
 * which holds the state of both. start() leaves the queue in the endpoint, and emit() and
 * emitPath() post the test's events onto it. An event sent before start() is dropped, since there
 * is no queue yet. The factory keeps its endpoints in the order they were made, so a test can wait
 * for the one it expects.
 */
#include "platform/network/scripted_tcp_connection.hpp"

#include <chrono>
#include <thread>

namespace drivlet::platform {

// The connection object its user owns; everything lives in the shared endpoint.
class ScriptedTcpConnection final : public TcpConnection {
  public:
    explicit ScriptedTcpConnection(std::shared_ptr<ScriptedTcpEndpoint> endpoint)
        : endpoint_(std::move(endpoint)) {}

    void setStateUpdateHandler(StateHandler handler) override {
        endpoint_->stateHandler_ = std::move(handler);
    }
    void setPathUpdateHandler(PathHandler handler) override {
        endpoint_->pathHandler_ = std::move(handler);
    }
    std::optional<ConnectionPath> currentPath() const override { return endpoint_->currentPath_; }

    void start(std::weak_ptr<SerialQueue> queue) override {
        std::lock_guard lock(endpoint_->mutex_);
        endpoint_->started_ = true;
        // Held weakly: once the user drops the queue, later events are dropped with it.
        endpoint_->queue_ = std::move(queue);
    }

    void cancel() override {
        std::lock_guard lock(endpoint_->mutex_);
        // Only the flag is set: no state is reported, and events already posted see it when their
        // turn comes.
        endpoint_->cancelled_ = true;
    }

  private:
    std::shared_ptr<ScriptedTcpEndpoint> endpoint_;
};

ScriptedTcpEndpoint::ScriptedTcpEndpoint(std::string host, std::uint16_t port)
    : host_(std::move(host)), port_(port) {}

bool ScriptedTcpEndpoint::started() const {
    std::lock_guard lock(mutex_);
    return started_;
}

bool ScriptedTcpEndpoint::cancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

void ScriptedTcpEndpoint::emit(TcpConnectionState state) {
    std::shared_ptr<SerialQueue> queue;
    {
        std::lock_guard lock(mutex_);
        queue = queue_.lock();
    }
    if (!queue) return;
    // The captured pointer keeps the endpoint alive until the block has run. shared_from_this()
    // needs an endpoint owned by a shared_ptr, as connection() makes it.
    queue->async([self = shared_from_this(), state] {
        // Checked when the block runs, not when it is posted, so a cancel() in between still
        // silences the event.
        if (self->cancelled()) return;
        if (self->stateHandler_) self->stateHandler_(state);
    });
}

void ScriptedTcpEndpoint::emitPath(ConnectionPath path) {
    std::shared_ptr<SerialQueue> queue;
    {
        std::lock_guard lock(mutex_);
        queue = queue_.lock();
    }
    if (!queue) return;
    queue->async([self = shared_from_this(), path] {
        if (self->cancelled()) return;
        // Stored before the handler runs, so a handler that asks for currentPath() gets the new
        // path.
        self->currentPath_ = path;
        if (self->pathHandler_) self->pathHandler_(path);
    });
}

std::unique_ptr<TcpConnection> ScriptedTcpConnecting::connection(const std::string& host,
                                                                 std::uint16_t port) {
    auto endpoint = std::make_shared<ScriptedTcpEndpoint>(host, port);
    {
        std::lock_guard lock(mutex_);
        endpoints_.push_back(endpoint);
    }
    return std::make_unique<ScriptedTcpConnection>(endpoint);
}

std::vector<std::shared_ptr<ScriptedTcpEndpoint>> ScriptedTcpConnecting::endpoints() const {
    std::lock_guard lock(mutex_);
    return endpoints_;
}

std::shared_ptr<ScriptedTcpEndpoint> ScriptedTcpConnecting::awaitStarted(std::size_t count,
                                                                         double seconds) const {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(seconds));
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            // The count starts at one: for 2, endpoints_[1] must have started. started() takes the
            // endpoint's mutex inside this one; endpoints never take the factory's, so the order
            // cannot reverse.
            if (endpoints_.size() >= count && endpoints_[count - 1]->started()) {
                return endpoints_[count - 1];
            }
        }
        // Tested after the look, so a wait of zero seconds still looks once.
        if (std::chrono::steady_clock::now() >= deadline) return nullptr;
        // start() signals nobody, hence the polling.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace drivlet::platform
