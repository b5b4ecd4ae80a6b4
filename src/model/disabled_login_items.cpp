/*
 * Gives launch at login a fixed explanation and a change that completes at once, so a caller
 * awaiting it sees success.
 */
#include "model/disabled_login_items.hpp"

namespace drivlet {

std::optional<std::string> DisabledLoginItems::statusMessage() const {
    // clang-format off
    return std::string("Launch at login is disabled in this test copy of Drivlet. Open the installed copy at /Applications/Drivlet.app to change the real setting.");
    // clang-format on
}

Task<void> DisabledLoginItems::setEnabled(bool) {
    co_return;
}

}  // namespace drivlet
