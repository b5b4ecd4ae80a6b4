#pragma once
// Whether this application reaches a server's SMB port at all, asked before the Finder-name
// helper is started so that an unreachable server gets a precise message.

#include <stop_token>
#include <string>

namespace drivlet {

class FinderNameNetworkChecking {
  public:
    virtual ~FinderNameNetworkChecking() = default;

    // Returns once a TCP connection to port 445 of `host` (a name or an address literal,
    // IPv6 with or without brackets) was made, waiting at most min(timeout, 30) seconds.
    // Throws FinderNameNetworkError, or CancellationError when `stop` was requested before the
    // call.
    virtual void check(const std::string& host, double timeout, std::stop_token stop) = 0;
};

}  // namespace drivlet
