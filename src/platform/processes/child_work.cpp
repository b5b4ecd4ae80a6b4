#include "platform/processes/child_work.hpp"

#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>

#include "base/posix_error.hpp"
#include "platform/processes/child_reaper.hpp"
#include "platform/processes/pidfd.hpp"
#include "platform/system/unique_fd.hpp"

namespace drivlet::platform {

namespace {

// The child's whole life: system calls and the work, nothing that may wait for a lock.
[[noreturn]] void liveAsChild(ChildWork work, void* context, pid_t parent) noexcept {
    // It dies with the thread that waits for it: should that thread go (this process ended), no
    // child is left to go on with work nobody waits for.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(255);
    // Nothing of the parent stays open here: a child kept in a volume holds no socket, lock or
    // pipe of it.
    ::close_range(0, UINT_MAX, 0);
    ::_exit(work(context));
}

}  // namespace

ChildWorkOutcome runInChild(ChildWork work, void* context,
                            std::chrono::steady_clock::time_point deadline, PastDeadline past) {
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) throwPosixErrorFromErrno();
    if (pid == 0) liveAsChild(work, context, parent);
    UniqueFd pidfd(::pidfd_open(pid, 0));
    if (!pidfd.valid()) {
        const int error = errno;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);  // a child of ours that was never inside a volume
        throw PosixError(error);
    }
    ChildWorkOutcome outcome;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ended{pidfd.get(), POLLIN, 0};
        const int ready =
            ::poll(&ended, 1, static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready > 0) {
            siginfo_t info{};
            if (::waitid(static_cast<idtype_t>(P_PIDFD), pidfd.get(), &info, WEXITED) == 0 &&
                info.si_code == CLD_EXITED)
                outcome.status = info.si_status;
            return outcome;
        }
        if (std::chrono::steady_clock::now() < deadline) continue;
        if (past.settle) past.settle();
        outcome.timedOut = true;
        killAndReapInBackground(pidfd.release(), std::move(past.ended));
        return outcome;
    }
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
