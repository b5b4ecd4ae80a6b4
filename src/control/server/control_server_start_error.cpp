/*
 * Builds the errors thrown when listening fails. Each factory pairs one kind with its text, and
 * the private constructor has describe turn the pair into the base Error's message while keeping
 * both for callers to compare.
 */
#include "control/server/control_server_start_error.hpp"

#include <utility>

namespace drivlet {

namespace {

// Text of the system kind passes through unchanged, while the other kinds give a fixed word and
// ignore the text.
std::string describe(ControlServerStartError::Kind kind, const std::string& text) {
    switch (kind) {
        case ControlServerStartError::Kind::system:
            return text;
        case ControlServerStartError::Kind::pathTooLong:
            return "pathTooLong";
        case ControlServerStartError::Kind::unsafeDirectory:
            return "unsafeDirectory";
        case ControlServerStartError::Kind::notASocket:
            return "notASocket";
        case ControlServerStartError::Kind::alreadyServed:
            return "alreadyServed";
    }
    return text;
}

}  // namespace

// The base is initialised before the members, so describe still reads the full text before text_
// takes it by move.
ControlServerStartError::ControlServerStartError(Kind kind, std::string text)
    : Error(describe(kind, text)), kind_(kind), text_(std::move(text)) {}

ControlServerStartError ControlServerStartError::system(std::string text) {
    return ControlServerStartError(Kind::system, std::move(text));
}
ControlServerStartError ControlServerStartError::pathTooLong() {
    return ControlServerStartError(Kind::pathTooLong, "");
}
ControlServerStartError ControlServerStartError::unsafeDirectory() {
    return ControlServerStartError(Kind::unsafeDirectory, "");
}
ControlServerStartError ControlServerStartError::notASocket() {
    return ControlServerStartError(Kind::notASocket, "");
}
ControlServerStartError ControlServerStartError::alreadyServed() {
    return ControlServerStartError(Kind::alreadyServed, "");
}

}  // namespace drivlet
