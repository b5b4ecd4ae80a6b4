#pragma once
// What one exchange over the control socket gives the client: the reply, or why there is none.

#include <string>

#include "control/wire/control_response.hpp"

namespace drivlet {

struct ControlTransportError {
    enum class Kind {
        // Any other problem, with the text to show.
        failed,
        // Nothing listens on the socket: connection refused, or no socket file.
        notRunning,
        // No complete reply line within the read timeout.
        timedOut,
    };
    Kind kind = Kind::failed;
    std::string message;  // for failed only

    static ControlTransportError failed(std::string message) {
        return {Kind::failed, std::move(message)};
    }
    static ControlTransportError notRunning() { return {Kind::notRunning, {}}; }
    static ControlTransportError timedOut() { return {Kind::timedOut, {}}; }

    friend bool operator==(const ControlTransportError&, const ControlTransportError&) = default;
};

struct ControlReply {
    ControlResponse response;
    // The reply line exactly as received, without its line feed.
    std::string line;

    friend bool operator==(const ControlReply&, const ControlReply&) = default;
};

}  // namespace drivlet
