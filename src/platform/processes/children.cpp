#include "platform/processes/children.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include "platform/processes/pidfd.hpp"

extern char** environ;

namespace drivlet::platform {

namespace {

using Clock = std::chrono::steady_clock;

// The first pause before a child that cannot be watched yet is looked at again, and the longest:
// the pause doubles at each look. Only a child whose pidfd could not be had (this process was
// out of descriptors) or whose pidfd said it ended before it could be reaped is looked at so.
constexpr auto firstLookAgain = std::chrono::milliseconds(50);
constexpr auto longestLookAgain = std::chrono::seconds(2);

// A child known by its pidfd, to waitid().
constexpr auto pidfdKnown = static_cast<idtype_t>(P_PIDFD);

// How many ends the reaping thread takes from the kernel at once; more wait for the next turn.
constexpr int endsAtOnce = 64;

// Children started and not reaped yet, whoever reaps them.
std::atomic<int> unreaped{0};

// Its end, once `info` says the child has been reaped.
ChildEnd endFrom(const siginfo_t& info) {
    ChildEnd end;
    if (info.si_code == CLD_EXITED) {
        end.exitStatus = info.si_status;
    } else {
        end.signal = info.si_status;
    }
    return end;
}

// Reaps the child, known by its pidfd (P_PIDFD) or its process ID (P_PID), if it has ended.
// True when it is gone (reaped now, or no child of ours any more: it cannot be, for nobody else
// reaps our children), with its end in `end`.
bool reapedNow(idtype_t knownBy, id_t child, ChildEnd& end) {
    siginfo_t info{};
    const int failed = ::waitid(knownBy, child, &info, WEXITED | WNOHANG);
    if (failed == 0 && info.si_pid == 0) return false;
    if (failed == 0) end = endFrom(info);
    unreaped.fetch_sub(1, std::memory_order_relaxed);
    return true;
}

class Reaper {
  public:
    // Reaps the child whenever it ends, and tells `ended` then. `pidfd` is shared with the owner
    // (an invalid one: none could be had; the child is then looked for by its ID). `anyThread`:
    // what is told of the child's end starts no child, so any reaping thread will do, in
    // whatever mount namespace it was made.
    bool add(std::shared_ptr<const UniqueFd> pidfd, pid_t pid, ChildEnded ended, bool anyThread) {
        const std::lock_guard lock(mutex_);
        if (!(anyThread ? runningAnywhere() : running())) return false;
        const std::uint64_t key = nextKey_++;
        const int fd = pidfd->valid() ? pidfd->get() : -1;
        watched_.emplace(key, Watched{std::move(pidfd), pid, std::move(ended)});
        if (fd >= 0 && listen(fd, key, EPOLL_CTL_ADD)) return true;
        // Looked for by its ID until a pidfd can be had.
        lookAgainLater(key);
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

  private:
    struct Watched {
        // Closed once neither the reaper nor the owner holds it: one descriptor a child.
        std::shared_ptr<const UniqueFd> pidfd;
        pid_t pid;
        ChildEnded ended;
        // While it is looked at again later: the pause before the next look.
        Clock::duration pause{};
    };
    // What the wake-up's descriptor is known by among the children's.
    static constexpr std::uint64_t wakeKey = 0;

    // Under the lock. The children a thread starts live in its mount namespace, and so do those
    // the reaping thread starts for an owner (in what the owner gives soon() or is told of a
    // child's end): a thread that moved into a namespace of its own (unshare) gets a reaping
    // thread made from it, which takes over every child and every call, and the one before ends.
    bool running() {
        const ino_t here = mountNamespaceOfThisThread();
        if (started_ && here == namespace_) return true;
        return startThread(here);
    }

    // Under the lock: a reaping thread, wherever it is.
    bool runningAnywhere() { return started_ || startThread(mountNamespaceOfThisThread()); }

    bool startThread(ino_t here) {
        if (epoll_ < 0) {
            const int made = ::epoll_create1(EPOLL_CLOEXEC);
            if (made < 0) return false;
            const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.u64 = wakeKey;
            if (wake < 0 || ::epoll_ctl(made, EPOLL_CTL_ADD, wake, &event) != 0) {
                if (wake >= 0) ::close(wake);
                ::close(made);
                return false;
            }
            epoll_ = made;
            wake_ = wake;
        }
        try {
            // Never joined: the process may end while a child is still in a volume.
            std::thread([this, generation = generation_ + 1] { run(generation); }).detach();
        } catch (...) {
            return started_;
        }
        ++generation_;
        namespace_ = here;
        started_ = true;
        // The thread before, if any, wakes and ends.
        wake();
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

    // Under the lock: the child is looked at again after its pause, which then doubles.
    void lookAgainLater(std::uint64_t key) {
        Watched& child = watched_.at(key);
        child.pause = child.pause == Clock::duration{}
                          ? Clock::duration(firstLookAgain)
                          : std::min<Clock::duration>(child.pause * 2, longestLookAgain);
        lookAgain_.emplace(Clock::now() + child.pause, key);
    }

    // What the owner is told is its own to get right; the reaper goes on whatever it throws.
    template <typename Call>
    static void tell(Call&& call) noexcept {
        try {
            call();
        } catch (...) {
        }
    }

    // Under the lock: how long the thread may sleep before a time asked for comes.
    int sleepMilliseconds() const {
        std::optional<Clock::time_point> next;
        if (!due_.empty()) next = due_.begin()->first;
        if (!lookAgain_.empty() && (!next || lookAgain_.begin()->first < *next))
            next = lookAgain_.begin()->first;
        if (!next) return -1;
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count();
        return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
    }

    void run(unsigned generation) {
        epoll_event events[endsAtOnce];
        for (;;) {
            int timeout = -1;
            {
                const std::lock_guard lock(mutex_);
                if (generation != generation_) return;
                timeout = sleepMilliseconds();
            }
            const int count = ::epoll_wait(epoll_, events, endsAtOnce, timeout);
            // One thread at a time reaps and calls: the one before a new one finishes what it
            // was doing, then ends, leaving the wake-up to the new one.
            const std::lock_guard serving(serving_);
            {
                const std::lock_guard lock(mutex_);
                if (generation != generation_) {
                    // What it was handed is the new one's: each child's end is handed once.
                    for (int index = 0; index < count; ++index) rearm(events[index].data.u64);
                    return;
                }
            }
            for (int index = 0; index < count; ++index) {
                if (events[index].data.u64 == wakeKey) {
                    std::uint64_t woken = 0;
                    [[maybe_unused]] const ssize_t read = ::read(wake_, &woken, sizeof woken);
                }
            }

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

            for (int index = 0; index < count; ++index) {
                if (events[index].data.u64 != wakeKey) look(events[index].data.u64);
            }
            for (;;) {
                std::uint64_t key = 0;
                {
                    const std::lock_guard lock(mutex_);
                    if (lookAgain_.empty() || lookAgain_.begin()->first > Clock::now()) break;
                    key = lookAgain_.begin()->second;
                    lookAgain_.erase(lookAgain_.begin());
                }
                look(key);
            }
        }
    }

    // Only the serving thread looks: the child's entry stays where it is meanwhile.
    void look(std::uint64_t key) {
        std::shared_ptr<const UniqueFd> pidfd;
        pid_t pid = -1;
        {
            const std::lock_guard lock(mutex_);
            const auto found = watched_.find(key);
            if (found == watched_.end()) return;
            pidfd = found->second.pidfd;
            pid = found->second.pid;
        }
        ChildEnd end;
        const bool gone = pidfd->valid()
                              ? reapedNow(pidfdKnown, static_cast<id_t>(pidfd->get()), end)
                              : reapedNow(P_PID, static_cast<id_t>(pid), end);
        ChildEnded ended;
        {
            const std::lock_guard lock(mutex_);
            if (!gone) {
                // Said to have ended yet not reapable, or never heard of by a pidfd: looked at
                // again after a pause. One without a pidfd gets one, now that descriptors may be
                // had again, and is heard of by it from then on.
                Watched& child = watched_.at(key);
                if (!child.pidfd->valid()) {
                    auto made = std::make_shared<const UniqueFd>(::pidfd_open(pid, 0));
                    if (made->valid() && listen(made->get(), key, EPOLL_CTL_ADD)) {
                        child.pidfd = std::move(made);
                        return;
                    }
                }
                lookAgainLater(key);
                return;
            }
            const auto found = watched_.find(key);
            if (pidfd->valid()) ::epoll_ctl(epoll_, EPOLL_CTL_DEL, pidfd->get(), nullptr);
            ended = std::move(found->second.ended);
            watched_.erase(found);
        }
        // Outside the lock: the owner may start another child.
        if (ended) tell([&] { ended(end); });
    }

    // The child's end is heard of once more (at once when it has ended).
    void rearm(std::uint64_t key) {
        if (key == wakeKey) return;
        const std::lock_guard lock(mutex_);
        const auto found = watched_.find(key);
        if (found != watched_.end() && found->second.pidfd->valid())
            listen(found->second.pidfd->get(), key, EPOLL_CTL_MOD);
    }

    // Hears of the end of the child of `pidfd` once, by its key.
    bool listen(int pidfd, std::uint64_t key, int operation) {
        epoll_event event{};
        event.events = EPOLLIN | EPOLLONESHOT;
        event.data.u64 = key;
        return ::epoll_ctl(epoll_, operation, pidfd, &event) == 0;
    }

    std::mutex mutex_;
    // Held by the thread that reaps and calls, while it does.
    std::mutex serving_;
    bool started_ = false;
    // The thread that serves, and the mount namespace it was made in.
    unsigned generation_ = 0;
    ino_t namespace_ = 0;
    int epoll_ = -1;
    int wake_ = -1;
    std::uint64_t nextKey_ = wakeKey + 1;
    std::unordered_map<std::uint64_t, Watched> watched_;
    std::multimap<Clock::time_point, std::uint64_t> lookAgain_;
    std::multimap<Clock::time_point, std::function<void()>> due_;
};

// Never destroyed: its thread outlives every static object.
Reaper& reaper() {
    static Reaper* const instance = new Reaper;
    return *instance;
}

// A pidfd for the child just started. Nobody else reaps our children, so the process ID names
// this child until it is reaped. None when none can be had: the child is then killed and reaped
// all the same, by its ID, and errno is set.
UniqueFd pidfdOf(pid_t pid) {
    unreaped.fetch_add(1, std::memory_order_relaxed);
    UniqueFd pidfd(::pidfd_open(pid, 0));
    if (!pidfd.valid()) {
        const int error = errno;
        ::kill(pid, SIGKILL);
        // Without a thread to reap it, the child is left to the kernel when this process ends.
        reaper().add(std::make_shared<const UniqueFd>(), pid, {}, true);
        errno = error;
    }
    return pidfd;
}

// Hands the child just started to the reaper, and its pidfd to its owner too.
std::optional<ChildProcess> told(pid_t pid, ChildEnded ended) {
    UniqueFd made = pidfdOf(pid);
    if (!made.valid()) return std::nullopt;
    auto pidfd = std::make_shared<const UniqueFd>(std::move(made));
    if (!reaper().add(pidfd, pid, std::move(ended), false)) {
        // Reaped all the same, by a thread wherever there is one.
        ::pidfd_send_signal(pidfd->get(), SIGKILL, nullptr, 0);
        reaper().add(pidfd, pid, {}, true);
        errno = EAGAIN;
        return std::nullopt;
    }
    return ChildProcess(pid, std::move(pidfd));
}

std::optional<OwnedChild> owned(pid_t pid) {
    UniqueFd pidfd = pidfdOf(pid);
    if (!pidfd.valid()) return std::nullopt;
    return OwnedChild(pid, std::move(pidfd));
}

std::vector<char*> pointersTo(const std::vector<std::string>& words) {
    std::vector<char*> pointers;
    pointers.reserve(words.size() + 1);
    for (const std::string& word : words) pointers.push_back(const_cast<char*>(word.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

// posix_spawn's settings for the program, made and released here.
class SpawnSettings {
  public:
    explicit SpawnSettings(const ProgramChild& child) {
        failed_ = ::posix_spawn_file_actions_init(&actions_);
        if (failed_ != 0) return;
        actionsMade_ = true;
        failed_ = ::posix_spawnattr_init(&attributes_);
        if (failed_ != 0) return;
        attributesMade_ = true;
        if (child.group == ChildGroup::session && !child.terminal.empty()) {
            // Opened by a session leader that has none, the terminal becomes its controlling
            // terminal.
            add(::posix_spawn_file_actions_addopen(&actions_, 0, child.terminal.c_str(), O_RDWR,
                                                   0));
            add(::posix_spawn_file_actions_adddup2(&actions_, 0, 1));
            add(::posix_spawn_file_actions_adddup2(&actions_, 0, 2));
        } else {
            if (child.input >= 0)
                add(::posix_spawn_file_actions_adddup2(&actions_, child.input, 0));
            if (child.output >= 0)
                add(::posix_spawn_file_actions_adddup2(&actions_, child.output, 1));
            if (child.error >= 0)
                add(::posix_spawn_file_actions_adddup2(&actions_, child.error, 2));
        }
        // After the standard streams, which may have been numbered 3 here. A descriptor that is
        // already 3 loses its close-on-exec flag all the same.
        if (child.inherited >= 0)
            add(::posix_spawn_file_actions_adddup2(&actions_, child.inherited, 3));
        // Nothing else of ours reaches the child, whatever another thread opens meanwhile.
        add(::posix_spawn_file_actions_addclosefrom_np(&actions_, child.inherited >= 0 ? 4 : 3));

        // No signal blocked, and every one at its default: one this process ignores (a broken
        // pipe) would stay ignored across the exec.
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        if (child.group == ChildGroup::own) flags |= POSIX_SPAWN_SETPGROUP;
        if (child.group == ChildGroup::session) flags |= POSIX_SPAWN_SETSID;
        sigset_t none;
        sigemptyset(&none);
        sigset_t all;
        sigfillset(&all);
        sigdelset(&all, SIGKILL);
        sigdelset(&all, SIGSTOP);
        add(::posix_spawnattr_setflags(&attributes_, flags));
        add(::posix_spawnattr_setpgroup(&attributes_, 0));
        add(::posix_spawnattr_setsigmask(&attributes_, &none));
        add(::posix_spawnattr_setsigdefault(&attributes_, &all));
    }
    ~SpawnSettings() {
        if (attributesMade_) ::posix_spawnattr_destroy(&attributes_);
        if (actionsMade_) ::posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnSettings(const SpawnSettings&) = delete;
    SpawnSettings& operator=(const SpawnSettings&) = delete;

    // 0, or the error number of the first step that failed.
    int failed() const { return failed_; }
    const posix_spawn_file_actions_t* actions() const { return &actions_; }
    const posix_spawnattr_t* attributes() const { return &attributes_; }

  private:
    void add(int result) {
        if (failed_ == 0) failed_ = result;
    }

    posix_spawn_file_actions_t actions_{};
    posix_spawnattr_t attributes_{};
    bool actionsMade_ = false;
    bool attributesMade_ = false;
    int failed_ = 0;
};

// Starts the program: its process ID, or -1 with errno set.
pid_t spawn(const ProgramChild& child) {
    const SpawnSettings settings(child);
    if (settings.failed() != 0) {
        errno = settings.failed();
        return -1;
    }
    std::vector<char*> argv = pointersTo(child.arguments);
    std::vector<char*> envp;
    if (child.environment) envp = pointersTo(*child.environment);
    pid_t pid = -1;
    const int failed =
        ::posix_spawn(&pid, child.program.c_str(), settings.actions(), settings.attributes(),
                      argv.data(), child.environment ? envp.data() : environ);
    if (failed != 0) {
        errno = failed;
        return -1;
    }
    return pid;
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

// Forks the work child: its process ID, or -1 with errno set.
pid_t forkWork(ChildWork work, void* context, int output) {
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) liveAsChild(work, context, output, parent);
    return pid;
}

}  // namespace

void ChildProcess::kill() const noexcept {
    if (pidfd_ && pidfd_->valid()) ::pidfd_send_signal(pidfd_->get(), SIGKILL, nullptr, 0);
}

OwnedChild::OwnedChild(OwnedChild&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::move(other.pidfd_)),
      reaped_(std::exchange(other.reaped_, false)) {}

OwnedChild& OwnedChild::operator=(OwnedChild&& other) noexcept {
    if (this != &other) {
        kill();
        letGo();
        pid_ = std::exchange(other.pid_, -1);
        pidfd_ = std::move(other.pidfd_);
        reaped_ = std::exchange(other.reaped_, false);
    }
    return *this;
}

OwnedChild::~OwnedChild() {
    kill();
    letGo();
}

void OwnedChild::signal(int number) const noexcept {
    if (pidfd_.valid()) ::pidfd_send_signal(pidfd_.get(), number, nullptr, 0);
}

void OwnedChild::kill() const noexcept {
    signal(SIGKILL);
}

void OwnedChild::signalGroup(int number) const noexcept {
    if (pid_ > 0) ::kill(-pid_, number);
}

void OwnedChild::killGroup() const noexcept {
    signalGroup(SIGKILL);
}

std::optional<ChildEnd> OwnedChild::reapIfEnded() noexcept {
    if (!pidfd_.valid()) return std::nullopt;
    ChildEnd end;
    if (!reapedNow(pidfdKnown, static_cast<id_t>(pidfd_.get()), end)) return std::nullopt;
    reaped_ = true;
    pidfd_.reset();
    return end;
}

bool OwnedChild::endedWithin(std::chrono::milliseconds within) const noexcept {
    if (!pidfd_.valid()) return reaped_;
    const Clock::time_point deadline = Clock::now() + within;
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd ended{pidfd_.get(), POLLIN, 0};
        const int ready =
            ::poll(&ended, 1, static_cast<int>(std::clamp<long long>(left, 0, INT_MAX)));
        if (ready > 0) return true;
        if (ready == 0 || errno != EINTR) return false;
    }
}

std::optional<ChildEnd> OwnedChild::reapWithin(std::chrono::milliseconds within) noexcept {
    if (!endedWithin(within)) return std::nullopt;
    return reapIfEnded();
}

void OwnedChild::letGo(ChildEnded ended) noexcept {
    if (!pidfd_.valid()) return;
    // Its end starts no child: any reaping thread will do. Without one to be had, the child is
    // left to the kernel when this process ends.
    try {
        reaper().add(std::make_shared<const UniqueFd>(std::move(pidfd_)), pid_, std::move(ended),
                     true);
    } catch (...) {
    }
    pidfd_.reset();
}

std::optional<ChildProcess> startProgram(const ProgramChild& child, ChildEnded ended) {
    const pid_t pid = spawn(child);
    if (pid < 0) return std::nullopt;
    return told(pid, std::move(ended));
}

std::optional<OwnedChild> startOwnedProgram(const ProgramChild& child) {
    const pid_t pid = spawn(child);
    if (pid < 0) return std::nullopt;
    return owned(pid);
}

std::optional<ChildProcess> startWork(ChildWork work, void* context, int output, ChildEnded ended) {
    const pid_t pid = forkWork(work, context, output);
    if (pid < 0) return std::nullopt;
    return told(pid, std::move(ended));
}

std::optional<OwnedChild> startOwnedWork(ChildWork work, void* context, int output) {
    const pid_t pid = forkWork(work, context, output);
    if (pid < 0) return std::nullopt;
    return owned(pid);
}

bool soon(std::chrono::steady_clock::time_point when, std::function<void()> due) {
    try {
        return reaper().at(when, std::move(due));
    } catch (...) {
        return false;
    }
}

int childrenAwaitingReaping() noexcept {
    return unreaped.load(std::memory_order_relaxed);
}

}  // namespace drivlet::platform
