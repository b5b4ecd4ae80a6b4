#include "platform/system/mounts/volume_question.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace drivlet::platform {

namespace {

// The child's exit status when it could not ask at all.
constexpr int notAsked = 255;

// Children that were killed before they answered and had not ended yet: a child waiting in a
// volume whose server has taken its request ends only when the server answers or dies. Each is
// reaped at a later question, once it has ended.
struct Leftovers {
    std::mutex mutex;
    std::vector<pid_t> children;
};

Leftovers& leftovers() {
    // Never destroyed: a question may be let go while the process exits.
    static auto* const all = new Leftovers;
    return *all;
}

// Whether the child has ended (it is reaped then) or is no longer this process's to reap.
bool reaped(pid_t pid, int* status = nullptr) {
    int ended = 0;
    pid_t result = 0;
    do {
        result = ::waitpid(pid, &ended, WNOHANG);
    } while (result < 0 && errno == EINTR);
    if (result == 0) return false;
    if (status != nullptr) *status = result == pid ? ended : -1;
    return true;
}

void sweepLeftovers() {
    Leftovers& all = leftovers();
    const std::lock_guard lock(all.mutex);
    std::erase_if(all.children, [](pid_t pid) { return reaped(pid); });
}

// The child's whole life: only calls that are safe after fork() in a process with threads.
[[noreturn]] void askAsChild(const char* path, VolumeQuestionKind kind) {
    // Nothing of the parent's stays open while the child may wait in the volume.
    ::syscall(SYS_close_range, 3U, ~0U, 0U);
    ::prctl(PR_SET_NAME, "volume-question", 0, 0, 0);
    int error = 0;
    if (kind == VolumeQuestionKind::attributes) {
        // A plain stat may be answered from the kernel's attribute cache without asking the
        // volume's server; a forced one always asks.
        struct statx status {};
        if (::statx(AT_FDCWD, path, AT_STATX_FORCE_SYNC, STATX_TYPE, &status) != 0) error = errno;
    } else {
        const int folder = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0) {
            error = errno;
        } else {
            alignas(8) char entries[4096];
            long read = 0;
            while ((read = ::syscall(SYS_getdents64, folder, entries, sizeof entries)) > 0) {
            }
            if (read < 0) error = errno;
        }
    }
    ::_exit(error >= 0 && error < notAsked ? error : notAsked - 1);
}

}  // namespace

std::shared_ptr<VolumeQuestion> VolumeQuestion::ask(const std::string& path,
                                                    VolumeQuestionKind kind) {
    sweepLeftovers();
    const pid_t pid = ::fork();
    if (pid < 0) return nullptr;
    if (pid == 0) askAsChild(path.c_str(), kind);
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) {
        ::kill(pid, SIGKILL);
        if (!reaped(pid)) {
            const std::lock_guard lock(leftovers().mutex);
            leftovers().children.push_back(pid);
        }
        return nullptr;
    }
    return std::shared_ptr<VolumeQuestion>(new VolumeQuestion(pid, pidfd));
}

VolumeQuestion::~VolumeQuestion() {
    if (!ended_) {
        ::kill(pid_, SIGKILL);
        if (!reaped(pid_)) {
            const std::lock_guard lock(leftovers().mutex);
            leftovers().children.push_back(pid_);
        }
    }
    ::close(pidfd_);
}

std::optional<int> VolumeQuestion::answer() {
    const std::lock_guard lock(mutex_);
    if (ended_) return answer_;
    int status = 0;
    if (!reaped(pid_, &status)) return std::nullopt;
    ended_ = true;
    if (status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) != notAsked)
        answer_ = WEXITSTATUS(status);
    return answer_;
}

std::optional<int> VolumeQuestion::answerBy(Clock::time_point deadline) {
    for (;;) {
        if (const auto given = answer()) return given;
        {
            const std::lock_guard lock(mutex_);
            if (ended_) return answer_;
        }
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return std::nullopt;
        // The descriptor turns readable when the child ends; waiting on it holds no lock, so
        // that several threads may wait at once.
        pollfd ended{pidfd_, POLLIN, 0};
        if (::poll(&ended, 1, static_cast<int>(std::min<long long>(left, 60'000))) < 0 &&
            errno != EINTR)
            return answer();
    }
}

}  // namespace drivlet::platform
