#pragma once
// What /proc/<pid>/status tells of a kill on its way. A process sent SIGKILL (or a signal that
// ends it by default, which the kernel turns into SIGKILL for every thread) ends only once each
// of its threads leaves the kernel; a thread that a volume holds never does while the volume is
// silent, and the process then lives on, killed, with everything it holds (its X connection
// among them). Whoever waits for such a process learns from here that it will never answer.

#include <sys/types.h>

#include <string_view>

namespace drivlet::platform {

// Whether the status text shows SIGKILL pending, for its thread (SigPnd) or the whole process
// (ShdPnd).
bool killPendingInStatusText(std::string_view text);

// Whether the process `pid` has a kill pending now; false when it is gone or cannot be read.
bool killPending(pid_t pid);

}  // namespace drivlet::platform
