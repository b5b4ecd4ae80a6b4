#include "platform/mounts/volume_question.hpp"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include "platform/bundle/bundle_location.hpp"

namespace drivlet::platform {

namespace {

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

// The asking program beside this one in its bundle; none for a program outside a bundle.
const std::optional<std::string>& askingProgram() {
    static const std::optional<std::string> program = []() -> std::optional<std::string> {
        const std::optional<std::string> bundle = mainBundleFolder();
        if (!bundle) return std::nullopt;
        std::string path = bundleHelperPath(*bundle, volumeQuestionProgramName);
        if (::access(path.c_str(), X_OK) != 0) return std::nullopt;
        return path;
    }();
    return program;
}

// Starts the child: the asking program, which the kernel starts without copying this process
// (its memory and page tables, which copying makes costly when done a few times at once), or a
// copy of this process.
pid_t startAsking(const std::string& path, VolumeQuestionKind kind,
                  const std::optional<std::string>& program) {
    if (program) {
        std::string name(volumeQuestionProgramName), word(volumeQuestionWord(kind)), target(path);
        char* argv[] = {name.data(), word.data(), target.data(), nullptr};
        char* envp[] = {nullptr};
        pid_t pid = -1;
        return ::posix_spawn(&pid, program->c_str(), nullptr, nullptr, argv, envp) == 0 ? pid : -1;
    }
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(answerVolumeQuestion(path.c_str(), kind));
    return pid;
}

}  // namespace

std::shared_ptr<VolumeQuestion> VolumeQuestion::ask(const std::string& path,
                                                    VolumeQuestionKind kind) {
    return ask(path, kind, askingProgram());
}

std::shared_ptr<VolumeQuestion> VolumeQuestion::ask(const std::string& path,
                                                    VolumeQuestionKind kind,
                                                    const std::optional<std::string>& program) {
    sweepLeftovers();
    const pid_t pid = startAsking(path, kind, program);
    if (pid < 0) return nullptr;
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
    if (status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) != volumeNotAsked)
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
