#pragma once
// The parsed command line of the command-line tool.

#include <string>
#include <variant>
#include <vector>

#include "control/wire/control_error.hpp"

namespace drivlet {

struct ControlCLIArguments {
    // What to do; `share` is set for connect only, as typed.
    struct Command {
        enum class Kind { connect, status, version, help };
        Kind kind = Kind::help;
        std::string share;

        static Command connect(std::string share) { return {Kind::connect, std::move(share)}; }
        static Command status() { return {Kind::status, {}}; }
        static Command version() { return {Kind::version, {}}; }
        static Command help() { return {Kind::help, {}}; }

        friend bool operator==(const Command&, const Command&) = default;
    };

    static constexpr double defaultTimeout = 30;
    static constexpr double minimumTimeout = 1;
    static constexpr double maximumTimeout = 600;

    Command command;
    bool json = false;
    double timeout = defaultTimeout;
    bool wait = true;

    // The arguments without the program name. A refusal is a usage error without reason or
    // candidates.
    static std::variant<ControlCLIArguments, ControlError> parse(
        const std::vector<std::string>& arguments);

    friend bool operator==(const ControlCLIArguments&, const ControlCLIArguments&) = default;
};

}  // namespace drivlet
