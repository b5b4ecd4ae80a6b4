/*
 * Forks the work and polls the child's pidfd, then either reaps the child here for its status or,
 * past the deadline, kills it and leaves it to the reaping thread.
 */
#include "platform/processes/child_work.hpp"

#include <poll.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "base/posix_error.hpp"

namespace drivlet::platform {

ChildWorkOutcome runInChild(ChildWork work, void* context,
                            std::chrono::steady_clock::time_point deadline, PastDeadline past) {
    std::optional<OwnedChild> child = startOwnedWork(work, context, -1);
    if (!child) throwPosixErrorFromErrno();
    ChildWorkOutcome outcome;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        pollfd ended{child->pidfd(), POLLIN, 0};
        const int ready =
            ::poll(&ended, 1, static_cast<int>(std::clamp<long long>(left, 0, INT_MAX)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready > 0) {
            if (const std::optional<ChildEnd> end = child->reapIfEnded()) {
                // Empty when a signal ended the child; timedOut stays false then.
                outcome.status = end->exitStatus;
                return outcome;
            }
            continue;
        }
        // The time left was measured before the sleep, so one more pass follows: with 0 or less
        // left, poll() looks without waiting, and a child that ended just in time is still reaped.
        if (ready == 0 && left > 0) continue;
        break;
    }
    // Past its deadline: what it may no longer start is settled before it is killed, and its
    // end, whenever it comes, is heard on the reaping thread.
    if (past.settle) past.settle();
    child->kill();
    // This gives the pidfd away, so the destructor's own kill and letGo find nothing to do.
    child->letGo([ended = std::move(past.ended)](const ChildEnd&) {
        if (ended) ended();
    });
    outcome.timedOut = true;
    return outcome;
}

SharedBuffer::SharedBuffer(std::size_t size) : size_(size) {
    // MAP_SHARED keeps the pages common across fork(); in a private mapping the child's writes
    // would stay its own.
    void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throwPosixErrorFromErrno();
    data_ = static_cast<char*>(mapped);
}

SharedBuffer::~SharedBuffer() {
    if (data_ != nullptr) ::munmap(data_, size_);
}

}  // namespace drivlet::platform
