#pragma once
// Pinging a server once, as the share list offers it per share.

#include <stop_token>
#include <string>

#include "mount/inspect/server_ping_result.hpp"

namespace drivlet {

class ServerPinging {
  public:
    virtual ~ServerPinging() = default;

    // Pings the server of an entry as typed (host name, IP literal or "smb://" address). Every
    // outcome of the tool is a result; throws only the address parser's PondrixError, a
    // PondrixError for a host that would read as an option, and CancellationError.
    virtual ServerPingResult ping(const std::string& entry, std::stop_token stop) = 0;
};

}  // namespace drivlet
