/*
 * Turns a ping state into its caption and help text. A running ping takes precedence over any
 * result in the caption, while the help text looks only at whether a result exists.
 */
#include "model/share_ping_state.hpp"

#include <charconv>

#include "base/date_format.hpp"

namespace drivlet {

std::string SharePingState::title() const {
    if (isRunning) return "Pinging…";
    if (!result) return "Ping";
    switch (result->outcome) {
        case ServerPingResult::Outcome::noReply:
            return "No ping reply";
        case ServerPingResult::Outcome::failed:
            return "Ping failed";
        case ServerPingResult::Outcome::reply:
            break;
    }
    // Only a reply gets this far; without a measured latency the caption just confirms it.
    if (!result->latencyMilliseconds) return "Reply received";
    // Always a decimal point: the caption is not localised, and printf would follow the C
    // locale, which the toolkit sets from the user's environment.
    char latency[64];
    // One decimal place: 12.34 gives "Reply · 12.3 ms". A value whose digits exceed the 64
    // characters sets an error code and falls back to the plain caption. to_chars writes no
    // terminating zero, hence the string built from the pointer range.
    const auto written = std::to_chars(latency, latency + sizeof latency,
                                       *result->latencyMilliseconds, std::chars_format::fixed, 1);
    if (written.ec != std::errc()) return "Reply received";
    return "Reply · " + std::string(latency, written.ptr) + " ms";
}

std::string SharePingState::detail() const {
    if (!result) return "Checking whether " + server + " responds to ping.";
    std::string text = result->message;
    if (checkedAt) text += " Checked at " + formatTime(*checkedAt) + ".";
    return text;
}

bool operator==(const SharePingState& a, const SharePingState& b) {
    return a.server == b.server && a.isRunning == b.isRunning && a.result == b.result &&
           a.checkedAt == b.checkedAt;
}

}  // namespace drivlet
