#pragma once
// What automatic reconnection needs of a clock, so that its decisions can run on virtual time in
// tests. Readings may be taken from any thread.

#include "base/task.hpp"
#include "reconnect/reconnect_time.hpp"

namespace drivlet {

class ReconnectClock {
  public:
    virtual ~ReconnectClock() = default;

    // The monotonic reading first, then the wall date.
    virtual ReconnectTime now() const = 0;

    // Suspends the calling task for `seconds` (negative counts as 0) of monotonic time; throws
    // CancellationError when the task is cancelled before or while it waits. The clock must
    // outlive the wait.
    virtual Task<> sleep(double seconds) const = 0;
};

}  // namespace drivlet
