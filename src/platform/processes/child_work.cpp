#include "platform/processes/child_work.hpp"

#include <poll.h>
#include <sys/mman.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "base/posix_error.hpp"

namespace drivlet::platform {

namespace {

// What the reaping thread tells the waiting caller, and what is to be done once a child that was
// past its deadline has ended.
struct Waiting {
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;
    std::optional<int> status;
    bool late = false;
    std::function<void()> endedLate;
};

}  // namespace

ChildWorkOutcome runInChild(ChildWork work, void* context,
                            std::chrono::steady_clock::time_point deadline, PastDeadline past) {
    auto waiting = std::make_shared<Waiting>();
    const std::optional<ChildProcess> child =
        startWork(work, context, -1, [waiting](const ChildEnd& end) {
            std::function<void()> then;
            {
                const std::lock_guard lock(waiting->mutex);
                waiting->ended = true;
                waiting->status = end.exitStatus;
                if (waiting->late) then = std::move(waiting->endedLate);
            }
            waiting->changed.notify_all();
            if (then) then();
        });
    if (!child) throwPosixErrorFromErrno();
    ChildWorkOutcome outcome;
    std::unique_lock lock(waiting->mutex);
    if (!waiting->changed.wait_until(lock, deadline, [&] { return waiting->ended; })) {
        // A child that ended by its deadline is not late, though the reaper has yet to tell: its
        // news is a moment away.
        pollfd ended{child->pidfd(), POLLIN, 0};
        if (::poll(&ended, 1, 0) <= 0) {
            // Under the lock, so that the end of a child that ends meanwhile comes after.
            if (past.settle) past.settle();
            waiting->late = true;
            waiting->endedLate = std::move(past.ended);
            lock.unlock();
            child->kill();
            outcome.timedOut = true;
            return outcome;
        }
        waiting->changed.wait(lock, [&] { return waiting->ended; });
    }
    outcome.status = waiting->status;
    return outcome;
}

SharedBuffer::SharedBuffer(std::size_t size) : size_(size) {
    void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throwPosixErrorFromErrno();
    data_ = static_cast<char*>(mapped);
}

SharedBuffer::~SharedBuffer() {
    if (data_ != nullptr) ::munmap(data_, size_);
}

}  // namespace drivlet::platform
