/*
 * Turns the argument list into one checked command or a usage error. A first pass looks only for a
 * help request, a second sorts options from positionals, and the checks after it decide which
 * combinations are allowed. Options are collected before the command is known, so they may stand
 * before or after it, and their fit with the command is judged at the end.
 */
#include "control/client/control_cli_arguments.hpp"

#include <locale.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "base/text.hpp"

namespace drivlet {

namespace {

ControlError usage(std::string message) {
    return ControlError(ControlErrorCode::usage, std::move(message));
}

// The text must not be empty, since front() is read at once; numberValue tests that first.
bool startsWithWhiteSpace(const std::string& text) {
    switch (text.front()) {
        case ' ':
        case '\t':
        case '\n':
        case '\v':
        case '\f':
        case '\r':
            return true;
        default:
            return false;
    }
}

// The whole argument as strtod reads it in the C locale, whatever the process's locale is.
std::optional<double> numberValue(const std::string& text) {
    // strtod would skip leading white space, so it is refused here; trailing characters are caught
    // by the end check below.
    if (text.empty() || startsWithWhiteSpace(text)) return std::nullopt;
    // Made once, on first use, and kept for the life of the process.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    if (cLocale == static_cast<locale_t>(0)) return std::nullopt;
    char* end = nullptr;
    const double value = strtod_l(text.c_str(), &end, cLocale);
    // Parsing must reach the end of the text: "12s" stops at the "s" and is refused.
    if (end != text.c_str() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::variant<ControlCLIArguments, ControlError> ControlCLIArguments::parse(
    const std::vector<std::string>& arguments) {
    const ControlCLIArguments helpArguments{Command::help()};
    if (arguments.empty()) return helpArguments;
    // "--" ends the options: every argument after it is taken as it stands, so that a share
    // whose name begins with "-" (or is "--help") can be named.
    for (const std::string& argument : arguments) {
        if (argument == "--") break;
        // Help wins over mistakes elsewhere: "--bogus --help" shows help, because unknown options
        // are noticed only in the second pass.
        if (argument == "--help" || argument == "-h") return helpArguments;
    }

    bool json = false;
    bool noWait = false;
    bool version = false;
    std::optional<double> timeout;
    std::vector<std::string> positionals;
    bool optionsEnded = false;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        if (optionsEnded) {
            positionals.push_back(argument);
        } else if (argument == "--") {
            optionsEnded = true;
        } else if (argument == "--json") {
            json = true;
        } else if (argument == "--no-wait") {
            noWait = true;
        } else if (argument == "--version") {
            version = true;
        } else if (argument == "--timeout") {
            if (index + 1 >= arguments.size()) {
                return usage("--timeout needs a number of seconds.");
            }
            // The next argument is consumed whatever it looks like, so "--timeout -5" fails the
            // range check and is not called an unknown option.
            const std::optional<double> value = numberValue(arguments[++index]);
            // strtod also accepts "nan" and "inf". A NaN compares false with both limits, so the
            // range test alone would let it through.
            if (!value || !std::isfinite(*value) || *value < minimumTimeout ||
                *value > maximumTimeout) {
                return usage("--timeout must be a number of seconds from 1 to 600.");
            }
            // When the option is repeated, the last value counts.
            timeout = value;
        } else if (argument.size() >= 2 && argument.front() == '-') {
            // A lone "-" is too short to be an option and falls through to the positionals.
            return usage("Unknown option " + argument + ".");
        } else {
            positionals.push_back(argument);
        }
    }

    if (version) {
        // Checked after the loop, so the order of the arguments makes no difference.
        if (!positionals.empty() || json || noWait || timeout) {
            return usage("--version takes no other arguments.");
        }
        return ControlCLIArguments{Command::version()};
    }
    if (positionals.empty()) return usage("Missing command.");

    const std::string& command = positionals.front();
    if (command == "status") {
        if (positionals.size() > 1) return usage("Unexpected argument " + positionals[1] + ".");
        if (timeout || noWait) return usage("--timeout and --no-wait only apply to connect.");
        return ControlCLIArguments{Command::status(), json};
    }
    if (command == "connect") {
        // Trimming serves only to detect a blank name; the command receives the argument as typed.
        if (positionals.size() < 2 || text::trimmed(positionals[1]).empty()) {
            return usage("connect needs a share ID or name.");
        }
        if (positionals.size() > 2) return usage("Unexpected argument " + positionals[2] + ".");
        // The default timeout is filled in only here, so that an unset value could still reveal a
        // misplaced --timeout above.
        return ControlCLIArguments{Command::connect(positionals[1]), json,
                                   timeout.value_or(defaultTimeout), !noWait};
    }
    return usage("Unknown command " + command + ".");
}

}  // namespace drivlet
