/*
 * Turns a stop request into a readable eventfd, which a poll() can watch.
 */
#include "platform/system/stop_wake.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace drivlet::platform {

StopWake::StopWake(const std::stop_token& stop) : possible_(stop.stop_possible()) {
    if (!possible_) return;
    fd_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!fd_.valid()) return;
    // If the stop was already requested, the callback runs right here, so the descriptor must
    // exist before it.
    callback_.emplace(stop, [fd = fd_.get()] {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(fd, &one, sizeof one);
    });
}

}  // namespace drivlet::platform
