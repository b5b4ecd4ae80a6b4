/*
 * Maps control commands to and from their wire words, and compares requests field by field.
 */
#include "control/wire/control_request.hpp"

#include "library/value_equality.hpp"

namespace drivlet {

std::string_view toString(ControlCommand command) {
    return command == ControlCommand::status ? "status" : "connect";
}

// The match is exact, case included; any other word gives nullopt.
std::optional<ControlCommand> controlCommandFromString(std::string_view text) {
    if (text == "status") return ControlCommand::status;
    if (text == "connect") return ControlCommand::connect;
    return std::nullopt;
}

// Timeouts compare as doubles, so a request with a NaN timeout does not equal itself.
bool operator==(const ControlRequest& a, const ControlRequest& b) {
    return a.schema == b.schema && a.command == b.command &&
           canonicallyEqualOptional(a.share, b.share) && a.timeout == b.timeout && a.wait == b.wait;
}

}  // namespace drivlet
