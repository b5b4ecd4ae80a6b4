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

}  // namespace drivlet
