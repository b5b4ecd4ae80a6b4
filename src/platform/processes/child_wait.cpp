/*
 * Polls a local copy of the caller's descriptors with the stop's behind them, measuring the time
 * left afresh on each turn so that a signal's interruption doesn't extend the deadline.
 */
#include "platform/processes/child_wait.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>

namespace drivlet::platform {

ChildWait waitForChild(std::span<pollfd> watched, const StopWake& stop,
                       std::optional<std::chrono::steady_clock::time_point> deadline) {
    // The caller's descriptors, then the stop's.
    std::array<pollfd, maximumChildWaitDescriptors + 1> all{};
    if (watched.size() > maximumChildWaitDescriptors) {
        errno = EINVAL;
        return ChildWait::failed;
    }
    const std::size_t count = watched.size();
    for (;;) {
        std::copy(watched.begin(), watched.end(), all.begin());
        all[count] = pollfd{stop.fd(), POLLIN, 0};
        int timeout = -1;
        if (deadline) {
            // Rounded up: 0.4 ms left sleeps 1 ms, where 0 would spin until the deadline; a passed
            // deadline gives 0.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                                  *deadline - std::chrono::steady_clock::now())
                                  .count();
            timeout = static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
        }
        const int ready = ::poll(all.data(), count + 1, timeout);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return ChildWait::failed;
        }
        std::copy(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(count), watched.begin());
        // Looked at first, so a stop wins over descriptors ready in the same poll.
        if (all[count].revents != 0) return ChildWait::stopped;
        if (ready > 0) return ChildWait::ready;
        // A timeout cut to INT_MAX can run out before the deadline; the loop then polls again.
        if (deadline && std::chrono::steady_clock::now() >= *deadline)
            return ChildWait::pastDeadline;
    }
}

}  // namespace drivlet::platform
