#pragma once
// What a share that needs a password and has none saved tells the user: where to enter it. The
// mount is refused before it starts, in the window and over the control channel alike; mounting
// once more, in the window or not, cannot help until a password is saved.

#include <string>

namespace drivlet {

// The share's own failure line (the row, the banner, the menu, an automatic reconnection).
std::string missingPasswordLine();

// What a share whose reconnection stopped for want of a password asks of the user.
std::string missingPasswordStep();

// The answer to a control client that asked to connect the share named `shareName`.
std::string missingPasswordAdvice(const std::string& shareName);

}  // namespace drivlet
