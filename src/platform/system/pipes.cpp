/*
 * Makes pipes and switches descriptors to non-blocking mode.
 */
#include "platform/system/pipes.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace drivlet::platform {

bool openPipe(UniqueFd& read, UniqueFd& write) {
    int ends[2];
    // Set at creation, the flag leaves no gap for another thread's fork and exec.
    if (::pipe2(ends, O_CLOEXEC) != 0) return false;
    read.reset(ends[0]);
    write.reset(ends[1]);
    return true;
}

bool setNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace drivlet::platform
