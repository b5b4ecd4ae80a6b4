#include "platform/processes/child_work.hpp"

#include <poll.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "base/posix_error.hpp"
#include "platform/processes/child_reaper.hpp"
#include "platform/processes/pidfd.hpp"
#include "platform/system/unique_fd.hpp"

namespace drivlet::platform {

ChildWorkOutcome runInChild(const std::function<int()>& work,
                            std::chrono::steady_clock::time_point deadline,
                            const PastDeadline& past) {
    const pid_t pid = ::fork();
    if (pid < 0) throwPosixErrorFromErrno();
    if (pid == 0) {
        // Nothing of the parent stays open here: a child kept in a volume holds no socket,
        // lock or pipe of it.
        ::close_range(0, UINT_MAX, 0);
        int status = 255;
        try {
            status = work();
        } catch (...) {
        }
        ::_exit(status);
    }
    UniqueFd pidfd(::pidfd_open(pid, 0));
    if (!pidfd.valid()) {
        const int error = errno;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);  // a child of ours that was never inside a volume
        throw PosixError(error);
    }
    ChildWorkOutcome outcome;
    bool waitingOn = false;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        int timeout = -1;
        if (!waitingOn) timeout = static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX));
        pollfd ended{pidfd.get(), POLLIN, 0};
        const int ready = ::poll(&ended, 1, timeout);
        if (ready < 0 && errno == EINTR) continue;
        if (ready > 0) {
            siginfo_t info{};
            if (::waitid(static_cast<idtype_t>(P_PIDFD), pidfd.get(), &info, WEXITED) == 0 &&
                info.si_code == CLD_EXITED)
                outcome.status = info.si_status;
            return outcome;
        }
        if (waitingOn || std::chrono::steady_clock::now() < deadline) continue;
        if (past.giveUp && !past.giveUp()) {
            waitingOn = true;
            continue;
        }
        outcome.timedOut = true;
        if (past.kill) {
            killAndReapInBackground(pidfd.release());
        } else {
            reapInBackground(pidfd.release());
        }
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
