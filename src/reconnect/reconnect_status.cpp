/*
 * Builds the text form of a status; the two cases with a payload are handled first.
 */
#include "reconnect/reconnect_status.hpp"

#include <cstdio>

namespace drivlet {

std::string ReconnectStatus::description() const {
    if (const auto* waiting = std::get_if<Waiting>(&value_)) {
        char date[64];
        std::snprintf(date, sizeof date, "%.3f", waiting->retryAt);
        return std::string("waiting(") + date + ")";
    }
    if (const auto* attention = std::get_if<NeedsAttention>(&value_))
        return "needsAttention(" + std::string(toString(attention->reason)) + ")";
    // Must follow the order of the alternatives in Value, because index() picks the name. The
    // first two entries only keep the positions right.
    static constexpr const char* names[] = {
        "waiting",      "needsAttention", "off",    "waitingForNetwork",
        "reconnecting", "paused",         "mounted"};
    return names[value_.index()];
}

}  // namespace drivlet
