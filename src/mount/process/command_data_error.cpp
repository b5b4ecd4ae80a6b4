#include "mount/process/command_data_error.hpp"

#include <string>

namespace drivlet {

namespace {

// The generic sentence of an error without a description of its own, numbered by its case.
std::string genericDescription(CommandDataError::Kind kind) {
    return "The operation couldn’t be completed. (CommandDataError error " +
           std::to_string(static_cast<int>(kind)) + ".)";
}

}  // namespace

CommandDataError::CommandDataError(Kind kind, std::int32_t code)
    : Error(genericDescription(kind)), kind_(kind), code_(code) {}

}  // namespace drivlet
