#pragma once
// A plain outgoing TCP connection that reports its progress as states on a given queue:
// ready once connected, waiting while it keeps trying, failed when it gave up. Used to learn
// whether a server's port answers at all; nothing is ever sent. The live layer resolves the
// name on a thread of its own and tries each address with a non-blocking connect.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/serial_queue.hpp"

namespace drivlet::platform {

enum class TcpConnectionState { setup, preparing, waiting, ready, failed, cancelled };

// What the layer knows of the route to the server. This system has no per-application
// network privacy setting, so the live layer never reports a denial.
struct ConnectionPath {
    bool localNetworkDenied = false;
};

class TcpConnection {
  public:
    using StateHandler = std::function<void(TcpConnectionState)>;
    using PathHandler = std::function<void(const ConnectionPath&)>;

    virtual ~TcpConnection() = default;

    // Handlers run on the queue given to start; set, clear and read everything only there.
    virtual void setStateUpdateHandler(StateHandler handler) = 0;
    virtual void setPathUpdateHandler(PathHandler handler) = 0;
    virtual std::optional<ConnectionPath> currentPath() const = 0;

    // Begins connecting. Updates go to `queue` while it exists and until cancel.
    virtual void start(std::weak_ptr<SerialQueue> queue) = 0;
    // Stops trying and closes the connection; no handler runs afterwards.
    virtual void cancel() = 0;
};

class TcpConnecting {
  public:
    virtual ~TcpConnecting() = default;
    // A connection to `host` (a name or an address literal without brackets), not yet started.
    virtual std::unique_ptr<TcpConnection> connection(const std::string& host,
                                                      std::uint16_t port) = 0;
};

class LiveTcpConnecting final : public TcpConnecting {
  public:
    // Each address gets `attemptSeconds` to connect; after a round in which an attempt ran
    // out of time the connection reports waiting and tries again after `retrySeconds`.
    explicit LiveTcpConnecting(double attemptSeconds = 5, double retrySeconds = 1);

    std::unique_ptr<TcpConnection> connection(const std::string& host, std::uint16_t port) override;

  private:
    double attemptSeconds_;
    double retrySeconds_;
};

}  // namespace drivlet::platform
