#pragma once
// The program's arguments: the application has no options, so an argument is either a URL the
// system opens with it (a scheme, then ':') or ignored.

#include <string>
#include <string_view>
#include <vector>

namespace drivlet {

// True when the text starts with a URL scheme (a letter, then letters, digits, "+", "-" or
// ".") followed by ':', and holds no control character.
bool hasURLScheme(std::string_view argument);

// The URL arguments after the program name, in order.
std::vector<std::string> urlArguments(int argc, const char* const* argv);

// Whether the launch asked for no window (PONDRIX_START_HIDDEN is "1", set by drivlet-cli's
// launcher). Reads the variable once and removes it, so that nothing the app starts inherits it.
bool takeStartHiddenRequest();

}  // namespace drivlet
