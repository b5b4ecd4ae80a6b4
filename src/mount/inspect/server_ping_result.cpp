/*
 * Compares two ping results field by field and gives each outcome its word.
 */
#include "mount/inspect/server_ping_result.hpp"

#include "base/text.hpp"

namespace drivlet {

bool operator==(const ServerPingResult& a, const ServerPingResult& b) {
    if (a.outcome != b.outcome || !text::canonicallyEqual(a.message, b.message)) return false;
    // Presence is compared first, so both latencies hold a value when the next line dereferences
    // them.
    if (a.latencyMilliseconds.has_value() != b.latencyMilliseconds.has_value()) return false;
    return !a.latencyMilliseconds || *a.latencyMilliseconds == *b.latencyMilliseconds;
}

std::string_view toString(ServerPingResult::Outcome outcome) {
    switch (outcome) {
        case ServerPingResult::Outcome::reply:
            return "reply";
        case ServerPingResult::Outcome::noReply:
            return "noReply";
        case ServerPingResult::Outcome::failed:
            return "failed";
    }
    // Reached only by a value outside the enumerators.
    return "failed";
}

}  // namespace drivlet
