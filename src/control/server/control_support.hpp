#pragma once
// Small pure helpers that turn the application's state into what the control protocol
// carries: the share a connect names, a share's state word, and the snake-case name of a
// failure reason.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "control/wire/control_error.hpp"
#include "library/connection_event_reason.hpp"
#include "library/share.hpp"
#include "reconnect/reconnect_status.hpp"

namespace drivlet {

// The share a connect request names, by identifier first and then by name ignoring case,
// searching `shares` in library order. No match gives shareNotFound; several shares of that
// name give shareAmbiguous with their identifiers as candidates.
std::variant<Share, ControlError> resolveControlShare(std::string_view target,
                                                      const std::vector<Share>& shares);

// The state word of a share: "connecting" while an operation owns it, else its reconnection
// status ("waiting", "needs_attention", "waiting_for_network", "reconnecting", "paused"), else
// "mounted" or "unmounted".
std::string controlStateWord(bool busy, const std::optional<ReconnectStatus>& status, bool mounted);

// The reason's case name with each upper-case letter turned into "_" and its lower-case form:
// mountStatusUnavailable becomes "mount_status_unavailable".
std::string snakeCaseName(ConnectionEventReason reason);

}  // namespace drivlet
