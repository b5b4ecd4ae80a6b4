// Text form of the connection failure reasons: each case's own name.

#include "library/connection_event_reason.hpp"

namespace drivlet {

// The switch names every enumerator and has no default, so a compiler that warns about unhandled
// enumerators can point at a case added later without a text here.
std::string_view toString(ConnectionEventReason reason) {
    switch (reason) {
        case ConnectionEventReason::authentication:
            return "authentication";
        case ConnectionEventReason::credentialsUnavailable:
            return "credentialsUnavailable";
        case ConnectionEventReason::authorizationRequired:
            return "authorizationRequired";
        case ConnectionEventReason::keychainLocked:
            return "keychainLocked";
        case ConnectionEventReason::networkUnavailable:
            return "networkUnavailable";
        case ConnectionEventReason::serverUnavailable:
            return "serverUnavailable";
        case ConnectionEventReason::timedOut:
            return "timedOut";
        case ConnectionEventReason::cancelled:
            return "cancelled";
        case ConnectionEventReason::busy:
            return "busy";
        case ConnectionEventReason::mountStatusUnavailable:
            return "mountStatusUnavailable";
        case ConnectionEventReason::ambiguousMount:
            return "ambiguousMount";
        case ConnectionEventReason::configuration:
            return "configuration";
        case ConnectionEventReason::unknown:
            return "unknown";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return "unknown";
}

// Searches allConnectionEventReasons through toString, so the spellings live in one place, and a
// reason left out of that array would never be found. The match is exact: "busy" gives busy,
// "Busy" or an empty text gives none, and "unknown" gives the reason unknown, not none.
std::optional<ConnectionEventReason> connectionEventReasonFromString(std::string_view text) {
    for (ConnectionEventReason reason : allConnectionEventReasons)
        if (toString(reason) == text) return reason;
    return std::nullopt;
}

}  // namespace drivlet
