#include "model/share_ping_state.hpp"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cmath>
#include <cstdio>
#include <memory>

#include "base/clock.hpp"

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
    if (!result->latencyMilliseconds) return "Reply received";
    char latency[64];
    std::snprintf(latency, sizeof latency, "%.1f", *result->latencyMilliseconds);
    return std::string("Reply · ") + latency + " ms";
}

std::string SharePingState::detail() const {
    if (!result) return "Checking whether " + server + " responds to ping.";
    std::string text = result->message;
    if (checkedAt) text += " Checked at " + formatCheckTime(*checkedAt) + ".";
    return text;
}

bool operator==(const SharePingState& a, const SharePingState& b) {
    return a.server == b.server && a.isRunning == b.isRunning && a.result == b.result &&
           a.checkedAt == b.checkedAt;
}

std::string formatCheckTime(double wallDate) {
    // The medium time style is the one with seconds and without a date.
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createTimeInstance(icu::DateFormat::kMedium, icu::Locale::getDefault()));
    if (!format) return formatIso8601(wallDate);
    const double unixMilliseconds = std::floor(unixFromWallDate(wallDate) * 1000.0);
    icu::UnicodeString formatted;
    format->format(unixMilliseconds, formatted);
    std::string text;
    formatted.toUTF8String(text);
    return text;
}

}  // namespace drivlet
