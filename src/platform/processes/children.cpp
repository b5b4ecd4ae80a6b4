#include "platform/processes/children.hpp"

#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/processes/pidfd.hpp"

extern char** environ;

namespace drivlet::platform {

namespace {

using Clock = std::chrono::steady_clock;

// How often the reaper looks at a child it could not get a pidfd for.
constexpr int unwatchedLookMilliseconds = 100;

class Reaper {
  public:
    // Shares `pidfd` with the owner (an invalid one: none could be had; the child is then looked
    // at by its ID).
    bool add(std::shared_ptr<const UniqueFd> pidfd, pid_t pid, ChildEnded ended) {
        {
            const std::lock_guard lock(mutex_);
            if (!running()) return false;
            waiting_.push_back(Waiting{std::move(pidfd), pid, std::move(ended)});
        }
        wake();
        return true;
    }

    bool at(Clock::time_point when, std::function<void()> due) {
        {
            const std::lock_guard lock(mutex_);
            if (!running()) return false;
            due_.emplace(when, std::move(due));
        }
        wake();
        return true;
    }

    int count() {
        const std::lock_guard lock(mutex_);
        return static_cast<int>(waiting_.size());
    }

  private:
    struct Waiting {
        // Closed once neither the reaper nor the owner holds it: one descriptor a child.
        std::shared_ptr<const UniqueFd> pidfd;
        pid_t pid;
        ChildEnded ended;
    };

    // Under the lock. The children a thread starts live in its mount namespace, and so do those
    // the reaping thread starts for an owner (in what the owner gives soon()): a thread that
    // moved into a namespace of its own (unshare) gets a reaping thread made from it, which
    // takes over every child and every call, and the one before ends.
    bool running() {
        const ino_t here = mountNamespaceOfThisThread();
        if (started_ && here == namespace_) return true;
        if (wake_ < 0) wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake_ < 0) return false;
        try {
            // Never joined: the process may end while a child is still in a volume.
            std::thread([this, generation = generation_ + 1] { run(generation); }).detach();
        } catch (...) {
            return started_;
        }
        ++generation_;
        namespace_ = here;
        started_ = true;
        return true;
    }

    static ino_t mountNamespaceOfThisThread() {
        struct stat status {};
        return ::stat("/proc/thread-self/ns/mnt", &status) == 0 ? status.st_ino : 0;
    }

    void wake() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof one);
    }

    // What the owner is told is its own to get right; the reaper goes on whatever it throws.
    template <typename Call>
    static void tell(Call&& call) noexcept {
        try {
            call();
        } catch (...) {
        }
    }

    void run(unsigned generation) {
        std::vector<pollfd> watched;
        std::vector<Waiting> candidates;
        for (;;) {
            watched.assign(1, pollfd{wake_, POLLIN, 0});
            int timeout = -1;
            {
                const std::lock_guard lock(mutex_);
                if (generation != generation_) return;
                for (const Waiting& child : waiting_) {
                    if (child.pidfd->valid())
                        watched.push_back(pollfd{child.pidfd->get(), POLLIN, 0});
                    else
                        timeout = unwatchedLookMilliseconds;
                }
                if (!due_.empty()) {
                    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                                          due_.begin()->first - Clock::now())
                                          .count();
                    const int wait = static_cast<int>(std::clamp<long long>(left, 0, 60'000));
                    timeout = timeout < 0 ? wait : std::min(timeout, wait);
                }
            }
            if (::poll(watched.data(), watched.size(), timeout) < 0 && errno != EINTR) continue;
            // One thread at a time reaps and calls: the one before a new one finishes what it
            // was doing, then ends, leaving the wake-up to the new one.
            const std::lock_guard serving(serving_);
            {
                const std::lock_guard lock(mutex_);
                if (generation != generation_) return;
            }
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t read = ::read(wake_, &count, sizeof count);

            for (;;) {
                std::function<void()> due;
                {
                    const std::lock_guard lock(mutex_);
                    if (due_.empty() || due_.begin()->first > Clock::now()) break;
                    due = std::move(due_.begin()->second);
                    due_.erase(due_.begin());
                }
                tell(due);
            }

            candidates.clear();
            {
                const std::lock_guard lock(mutex_);
                for (const Waiting& child : waiting_) {
                    const bool ready =
                        !child.pidfd->valid() ||
                        std::any_of(watched.begin() + 1, watched.end(), [&](const pollfd& fd) {
                            return fd.fd == child.pidfd->get() && fd.revents != 0;
                        });
                    if (ready) candidates.push_back(Waiting{child.pidfd, child.pid, {}});
                }
            }
            // Only the serving thread reaps: no lock needed to look.
            for (const Waiting& candidate : candidates) reapIfEnded(candidate);
        }
    }

    void reapIfEnded(const Waiting& candidate) {
        siginfo_t info{};
        const int failed =
            candidate.pidfd->valid()
                ? ::waitid(static_cast<idtype_t>(P_PIDFD), candidate.pidfd->get(), &info,
                           WEXITED | WNOHANG)
                : ::waitid(P_PID, static_cast<id_t>(candidate.pid), &info, WEXITED | WNOHANG);
        // A readable pidfd whose process is not reapable yet is looked at again on the next
        // pass; one that is no child of ours any more (it cannot be) counts as ended.
        if (failed == 0 && info.si_pid == 0) return;
        ChildEnd end;
        if (failed == 0 && info.si_code == CLD_EXITED) end.exitStatus = info.si_status;
        ChildEnded ended;
        {
            const std::lock_guard lock(mutex_);
            const auto found =
                std::find_if(waiting_.begin(), waiting_.end(),
                             [&](const Waiting& child) { return child.pidfd == candidate.pidfd; });
            if (found == waiting_.end()) return;
            ended = std::move(found->ended);
            waiting_.erase(found);
        }
        // Outside the lock: the owner may start another child.
        if (ended) tell([&] { ended(end); });
    }

    std::mutex mutex_;
    // Held by the thread that reaps and calls, while it does.
    std::mutex serving_;
    bool started_ = false;
    // The thread that serves, and the mount namespace it was made in.
    unsigned generation_ = 0;
    ino_t namespace_ = 0;
    int wake_ = -1;
    std::list<Waiting> waiting_;
    std::multimap<Clock::time_point, std::function<void()>> due_;
};

// Never destroyed: its thread outlives every static object.
Reaper& reaper() {
    static Reaper* const instance = new Reaper;
    return *instance;
}

// Hands the child just started to the reaper, and its pidfd to its owner too. A child that
// cannot be watched is killed and reaped all the same, and its owner gets none.
std::optional<ChildProcess> adopt(pid_t pid, ChildEnded ended) {
    // Nobody else reaps our children, so the process ID names this child until it is reaped.
    auto pidfd = std::make_shared<const UniqueFd>(::pidfd_open(pid, 0));
    if (!pidfd->valid()) {
        const int error = errno;
        ::kill(pid, SIGKILL);
        // Without a thread to reap it, the child is left to the kernel when this process ends.
        reaper().add(std::move(pidfd), pid, {});
        errno = error;
        return std::nullopt;
    }
    if (!reaper().add(pidfd, pid, std::move(ended))) {
        ::pidfd_send_signal(pidfd->get(), SIGKILL, nullptr, 0);
        errno = EAGAIN;
        return std::nullopt;
    }
    return ChildProcess(pid, std::move(pidfd));
}

std::vector<char*> pointersTo(const std::vector<std::string>& words) {
    std::vector<char*> pointers;
    pointers.reserve(words.size() + 1);
    for (const std::string& word : words) pointers.push_back(const_cast<char*>(word.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

// The whole life of a work child: system calls and the work, nothing that may wait for a lock.
[[noreturn]] void liveAsChild(ChildWork work, void* context, int output, pid_t parent) noexcept {
    // It dies with the thread that started it: should that thread go (this process ended), no
    // child is left to go on with work nobody waits for.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(childNotSetUp);
    if (output >= 0) {
        if (output != 1 && ::dup2(output, 1) < 0) ::_exit(childNotSetUp);
        ::close(0);
        ::close_range(2, UINT_MAX, 0);
    } else {
        ::close_range(0, UINT_MAX, 0);
    }
    ::_exit(work(context));
}

}  // namespace

void ChildProcess::kill() const noexcept {
    if (pidfd_ && pidfd_->valid()) ::pidfd_send_signal(pidfd_->get(), SIGKILL, nullptr, 0);
}

std::optional<ChildProcess> startProgram(const ProgramChild& child, ChildEnded ended) {
    posix_spawn_file_actions_t actions;
    if (const int failed = ::posix_spawn_file_actions_init(&actions); failed != 0) {
        errno = failed;
        return std::nullopt;
    }
    int failed = 0;
    if (child.input >= 0) failed = ::posix_spawn_file_actions_adddup2(&actions, child.input, 0);
    if (failed == 0 && child.output >= 0)
        failed = ::posix_spawn_file_actions_adddup2(&actions, child.output, 1);
    if (failed == 0) failed = ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::vector<char*> argv = pointersTo(child.arguments);
    std::vector<char*> envp;
    if (child.environment) envp = pointersTo(*child.environment);
    pid_t pid = -1;
    if (failed == 0)
        failed = ::posix_spawn(&pid, child.program.c_str(), &actions, nullptr, argv.data(),
                               child.environment ? envp.data() : environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        errno = failed;
        return std::nullopt;
    }
    return adopt(pid, std::move(ended));
}

std::optional<ChildProcess> startWork(ChildWork work, void* context, int output, ChildEnded ended) {
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) liveAsChild(work, context, output, parent);
    return adopt(pid, std::move(ended));
}

bool soon(std::chrono::steady_clock::time_point when, std::function<void()> due) {
    try {
        return reaper().at(when, std::move(due));
    } catch (...) {
        return false;
    }
}

int childrenAwaitingReaping() noexcept {
    return reaper().count();
}

}  // namespace drivlet::platform
