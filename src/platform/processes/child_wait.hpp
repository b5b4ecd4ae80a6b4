#pragma once
// One wait of a thread that looks after a child it owns (children.hpp): for the descriptors it
// reads and writes, the child's end (its pidfd among them), a stop and a deadline, all in one
// poll(). The thread sleeps until one of them comes, never waking before to look.

#include <poll.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>

#include "platform/system/stop_wake.hpp"

namespace drivlet::platform {

enum class ChildWait {
    // One of the descriptors is ready: its revents say how.
    ready,
    // The stop was requested.
    stopped,
    // The deadline has come.
    pastDeadline,
    // poll() failed (errno set); a signal's interruption is waited through.
    failed,
};

// The most descriptors of the caller's one wait looks at.
inline constexpr std::size_t maximumChildWaitDescriptors = 7;

// Waits as above. `watched` (at most maximumChildWaitDescriptors) may hold descriptors of -1, which
// poll() leaves out; a deadline that has passed looks without waiting. The revents of `watched` are
// those of the last look.
ChildWait waitForChild(std::span<pollfd> watched, const StopWake& stop,
                       std::optional<std::chrono::steady_clock::time_point> deadline);

}  // namespace drivlet::platform
