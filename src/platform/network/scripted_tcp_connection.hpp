#pragma once
// A TCP connection layer driven by a test: every connection made is kept, and the test sends
// the states and path updates that a real network would, onto the connection's queue.

#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/network/tcp_connection.hpp"

namespace drivlet::platform {

// One connection as the test sees it; outlives the connection object its user drops.
class ScriptedTcpEndpoint : public std::enable_shared_from_this<ScriptedTcpEndpoint> {
  public:
    ScriptedTcpEndpoint(std::string host, std::uint16_t port);

    const std::string& host() const { return host_; }
    std::uint16_t port() const { return port_; }
    bool started() const;
    bool cancelled() const;

    // Delivered on the connection's queue, unless it was cancelled by then.
    void emit(TcpConnectionState state);
    // Also becomes the connection's current path.
    void emitPath(ConnectionPath path);

  private:
    friend class ScriptedTcpConnection;

    const std::string host_;
    const std::uint16_t port_;
    mutable std::mutex mutex_;
    bool started_ = false;
    bool cancelled_ = false;
    std::weak_ptr<SerialQueue> queue_;
    // Touched only on the queue.
    TcpConnection::StateHandler stateHandler_;
    TcpConnection::PathHandler pathHandler_;
    std::optional<ConnectionPath> currentPath_;
};

class ScriptedTcpConnecting final : public TcpConnecting {
  public:
    std::unique_ptr<TcpConnection> connection(const std::string& host, std::uint16_t port) override;

    std::vector<std::shared_ptr<ScriptedTcpEndpoint>> endpoints() const;
    // Blocks until `count` connections were started or `seconds` passed; the latest, if so.
    std::shared_ptr<ScriptedTcpEndpoint> awaitStarted(std::size_t count, double seconds) const;

  private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<ScriptedTcpEndpoint>> endpoints_;
};

}  // namespace drivlet::platform
