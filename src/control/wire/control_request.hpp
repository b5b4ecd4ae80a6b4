#pragma once
// What a control client asks the application: the status of every share, or to connect one.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace drivlet {

enum class ControlCommand { status, connect };

// "status" or "connect".
std::string_view toString(ControlCommand command);
std::optional<ControlCommand> controlCommandFromString(std::string_view text);

struct ControlRequest {
    std::int64_t schema = 1;
    ControlCommand command = ControlCommand::status;
    // For connect: a share identifier or a share name, as the client sent it.
    std::optional<std::string> share;
    // Seconds the caller is willing to wait.
    std::optional<double> timeout;
    // For connect: wait until the share is mounted.
    std::optional<bool> wait;

    friend bool operator==(const ControlRequest& a, const ControlRequest& b);
};

}  // namespace drivlet
