#pragma once
// The ping state of one share as the share table shows it: the server it is about, whether the
// run is still going, and the outcome with the time it was checked.

#include <optional>
#include <string>

#include "mount/inspect/server_ping_result.hpp"

namespace drivlet {

struct SharePingState {
    std::string server;  // the share's server text when the ping was asked for, as typed
    bool isRunning = false;
    std::optional<ServerPingResult> result;
    std::optional<double> checkedAt;  // wall date, seconds since 2001-01-01T00:00:00Z

    // The short caption beside the share.
    std::string title() const;
    // The help text of the caption; the check time in the user's time format with seconds.
    std::string detail() const;

    friend bool operator==(const SharePingState& a, const SharePingState& b);
};

}  // namespace drivlet
