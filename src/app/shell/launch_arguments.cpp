/*
 * Reads the launch input: urlArguments filters argv through hasURLScheme, and
 * takeStartHiddenRequest consumes an environment variable.
 */
#include "app/shell/launch_arguments.hpp"

#include <cstdlib>

#include "base/ascii.hpp"

namespace drivlet {

namespace {

bool isLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

using ascii::isDigit;

}  // namespace

bool hasURLScheme(std::string_view argument) {
    // Covers the whole argument, not just the scheme; the cast keeps UTF-8 bytes, negative where
    // char is signed, from counting as control characters.
    for (const char c : argument)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    const std::size_t colon = argument.find(':');
    // Rejecting a colon at 0 also guarantees that argument[0] exists below.
    if (colon == std::string_view::npos || colon == 0) return false;
    if (!isLetter(argument[0])) return false;
    for (std::size_t i = 1; i < colon; ++i) {
        const char c = argument[i];
        if (!isLetter(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

std::vector<std::string> urlArguments(int argc, const char* const* argv) {
    std::vector<std::string> urls;
    for (int i = 1; i < argc; ++i)
        if (argv[i] != nullptr && hasURLScheme(argv[i])) urls.emplace_back(argv[i]);
    return urls;
}

bool takeStartHiddenRequest() {
    const char* value = std::getenv("PONDRIX_START_HIDDEN");
    // Compared before unsetenv, which may invalidate the pointer from getenv.
    const bool hidden = value != nullptr && std::string_view(value) == "1";
    ::unsetenv("PONDRIX_START_HIDDEN");
    return hidden;
}

}  // namespace drivlet
