#pragma once
// Pipes for what a child reads and writes (children.hpp in processes/): both ends close-on-exec,
// so that a child gets an end only as one of the descriptors it is started with.

#include "platform/system/unique_fd.hpp"

namespace drivlet::platform {

// False (errno set) when the pipe cannot be made.
bool openPipe(UniqueFd& read, UniqueFd& write);

// False (errno set) when the descriptor cannot be made non-blocking.
bool setNonBlocking(int fd);

}  // namespace drivlet::platform
