#pragma once
// Who is at the other end of a UNIX socket: the kernel's record of the peer's process, user and
// group at connect time, plus the process's start time so that a later check can tell the same
// process from a new one that reused its pid.

#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace drivlet::platform {

struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = static_cast<uid_t>(-1);
    gid_t gid = static_cast<gid_t>(-1);
    // Clock ticks since boot at which the process started; absent when it could not be read.
    std::optional<std::uint64_t> startTime;
};

// SO_PEERCRED of a connected UNIX socket, with the peer process's start time read right away.
std::optional<PeerCredentials> peerCredentials(int socketFd);

// The start time of a process (field 22 of /proc/<pid>/stat); absent when the process is gone.
std::optional<std::uint64_t> processStartTime(pid_t pid);

}  // namespace drivlet::platform
