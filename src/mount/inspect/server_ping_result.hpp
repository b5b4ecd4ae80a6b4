#pragma once
// The outcome of pinging a server once: whether it answered, a sentence for the user and, for a
// reply, the average round-trip time when the tool reported a sound one.

#include <optional>
#include <string>
#include <string_view>

namespace drivlet {

struct ServerPingResult {
    enum class Outcome { reply, noReply, failed };

    Outcome outcome = Outcome::failed;
    std::string message;
    std::optional<double> latencyMilliseconds;

    // Stores the three values unchanged.
    ServerPingResult(Outcome outcome, std::string message,
                     std::optional<double> latencyMilliseconds = std::nullopt)
        : outcome(outcome), message(std::move(message)), latencyMilliseconds(latencyMilliseconds) {}

    bool succeeded() const { return outcome == Outcome::reply; }

    // Same outcome, canonically equal messages, latencies both absent or equal as numbers
    // (0 equals -0; a NaN equals nothing).
    friend bool operator==(const ServerPingResult& a, const ServerPingResult& b);
};

std::string_view toString(ServerPingResult::Outcome outcome);

}  // namespace drivlet
