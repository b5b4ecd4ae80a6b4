#pragma once
// The plain-text forms of control replies that the command-line tool prints.

#include <string>
#include <string_view>

#include "control/wire/control_response.hpp"

namespace drivlet {

class ControlTextRenderer {
  public:
    // A table of NAME, STATE, MOUNT PATH and LAST ERROR, one line per share, ending with a line
    // feed; columns are as wide as their widest cell in characters (grapheme clusters).
    static std::string status(const ControlResponse& response);

    // One line without a line feed: "<name>: mounted at <path>", "<name>: connect requested", …
    static std::string connect(const ControlResponse& response);

    // Every control character (general category Cc, among them tab, line feed and carriage
    // return) becomes one space, so that a reply cannot move the terminal's cursor or forge
    // lines of its own.
    static std::string sanitized(std::string_view text);
};

}  // namespace drivlet
