#pragma once
// Why a connection failed, carried by every MountFailure and shared with the activity log and
// reconnection status. The text form of each case is its name.

#include <array>
#include <optional>
#include <string_view>

namespace drivlet {

enum class ConnectionEventReason {
    authentication,
    credentialsUnavailable,
    authorizationRequired,
    keychainLocked,
    networkUnavailable,
    serverUnavailable,
    timedOut,
    cancelled,
    busy,
    mountStatusUnavailable,
    ambiguousMount,
    configuration,
    unknown,
};

inline constexpr std::array<ConnectionEventReason, 13> allConnectionEventReasons = {
    ConnectionEventReason::authentication,         ConnectionEventReason::credentialsUnavailable,
    ConnectionEventReason::authorizationRequired,  ConnectionEventReason::keychainLocked,
    ConnectionEventReason::networkUnavailable,     ConnectionEventReason::serverUnavailable,
    ConnectionEventReason::timedOut,               ConnectionEventReason::cancelled,
    ConnectionEventReason::busy,                   ConnectionEventReason::mountStatusUnavailable,
    ConnectionEventReason::ambiguousMount,         ConnectionEventReason::configuration,
    ConnectionEventReason::unknown,
};

std::string_view toString(ConnectionEventReason reason);
std::optional<ConnectionEventReason> connectionEventReasonFromString(std::string_view text);

}  // namespace drivlet
