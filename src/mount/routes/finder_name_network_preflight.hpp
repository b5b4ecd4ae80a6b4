#pragma once
// The live network check: one TCP connection per check, opened and closed again, with a
// deadline and cancellation; a failure that a network privacy setting caused is told apart
// from an unreachable server.

#include <cstdint>
#include <memory>

#include "mount/routes/finder_name_network_checking.hpp"
#include "platform/network/tcp_connection.hpp"

namespace drivlet {

class FinderNameNetworkPreflight final : public FinderNameNetworkChecking {
  public:
    static constexpr std::uint16_t smbPort = 445;
    static constexpr double longestWait = 30;

    explicit FinderNameNetworkPreflight(std::shared_ptr<platform::TcpConnecting> connecting =
                                            std::make_shared<platform::LiveTcpConnecting>(),
                                        std::uint16_t port = smbPort);

    void check(const std::string& host, double timeout, std::stop_token stop) override;

  private:
    std::shared_ptr<platform::TcpConnecting> connecting_;
    std::uint16_t port_;
};

}  // namespace drivlet
