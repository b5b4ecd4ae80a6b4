/*
 * Starts children with controlled descriptors and signals, kills their groups and collects their
 * wait status. A caller builds argv and envp with CStringVector, calls ChildSpawnSettings::prepare
 * and then spawn, and later ends the child with killProcessGroup and reapWithin. A child that
 * outlasts reapWithin's polling goes through reapLater to LateReaper, whose single detached thread
 * polls a mutex-guarded list.
 */
#include "mount/process/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace drivlet {

namespace {

using namespace std::chrono_literals;

// Reaps handed-over children by their own process IDs, polling each without blocking so that
// one child stuck in the kernel cannot hold up the others. Lives for the whole process: it is
// never destroyed, so a late child is still reaped while the program shuts down.
class LateReaper {
  public:
    static LateReaper& shared() {
        static LateReaper* reaper = new LateReaper();
        return *reaper;
    }

    void add(pid_t child) {
        {
            std::lock_guard lock(lock_);
            pending_.push_back(child);
            // Checked and set under the lock, so two callers cannot start two threads; the new
            // loop waits for this lock until add releases it.
            if (!started_) {
                started_ = true;
                std::thread([this] { loop(); }).detach();
            }
        }
        wake_.notify_one();
    }

    std::size_t count() {
        std::lock_guard lock(lock_);
        return pending_.size();
    }

  private:
    void loop() {
        std::unique_lock lock(lock_);
        for (;;) {
            wake_.wait(lock, [this] { return !pending_.empty(); });
            // waitpid runs on a copy with the lock released, so add and count are not held up. A
            // child added meanwhile stays in pending_ for the next round.
            std::vector<pid_t> children = pending_;
            lock.unlock();
            std::vector<pid_t> finished;
            for (pid_t child : children) {
                int status = 0;
                const pid_t result = waitpid(child, &status, WNOHANG);
                // Reaped, or no longer ours to wait for: either way nothing is left to do.
                if (result == child || (result < 0 && errno != EINTR)) finished.push_back(child);
            }
            lock.lock();
            std::erase_if(pending_, [&](pid_t child) {
                return std::find(finished.begin(), finished.end(), child) != finished.end();
            });
            // No predicate is needed: a timeout, a notify from add or a spurious wakeup just
            // starts another polling round.
            if (!pending_.empty()) wake_.wait_for(lock, 20ms);
        }
    }

    std::mutex lock_;
    std::condition_variable wake_;
    std::vector<pid_t> pending_;
    bool started_ = false;
};

}  // namespace

CStringVector::CStringVector(std::vector<std::string> items) : items_(std::move(items)) {
    // The pointers refer into items_, so they are taken after the move and items_ must not change
    // afterwards.
    for (std::string& item : items_) pointers_.push_back(item.data());
    pointers_.push_back(nullptr);
}

bool openPipe(platform::UniqueFd& read, platform::UniqueFd& write) {
    int ends[2];
    // The flag is set as the pipe is made, leaving no moment in which a child started by another
    // thread could inherit an end.
    if (pipe2(ends, O_CLOEXEC) != 0) return false;
    read.reset(ends[0]);
    write.reset(ends[1]);
    return true;
}

bool setNonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

ChildSpawnSettings::ChildSpawnSettings() {
    actionsResult_ = posix_spawn_file_actions_init(&actions_);
    // When the first init fails, attributesResult_ stays -1, so the destructor destroys only what
    // was initialised.
    if (actionsResult_ == 0) attributesResult_ = posix_spawnattr_init(&attributes_);
}

ChildSpawnSettings::~ChildSpawnSettings() {
    if (attributesResult_ == 0) posix_spawnattr_destroy(&attributes_);
    if (actionsResult_ == 0) posix_spawn_file_actions_destroy(&actions_);
}

int ChildSpawnSettings::prepare(int input, int output, int error, int inherited) {
    if (actionsResult_ != 0) return actionsResult_;
    if (attributesResult_ != 0) return attributesResult_;
    sigset_t noSignals;
    sigemptyset(&noSignals);
    sigset_t defaultSignals;
    sigfillset(&defaultSignals);
    // The disposition of SIGKILL and SIGSTOP cannot be changed, so neither is asked for.
    sigdelset(&defaultSignals, SIGKILL);
    sigdelset(&defaultSignals, SIGSTOP);
    int result = posix_spawn_file_actions_adddup2(&actions_, input, 0);
    if (result == 0) result = posix_spawn_file_actions_adddup2(&actions_, output, 1);
    if (result == 0) result = posix_spawn_file_actions_adddup2(&actions_, error, 2);
    // After the standard streams, which may have been numbered 3 here. A descriptor that is
    // already 3 loses its close-on-exec flag all the same.
    if (result == 0 && inherited >= 0)
        result = posix_spawn_file_actions_adddup2(&actions_, inherited, 3);
    // Nothing else of ours reaches the child, whatever another thread opens meanwhile.
    if (result == 0)
        result = posix_spawn_file_actions_addclosefrom_np(&actions_, inherited >= 0 ? 4 : 3);
    // The group, mask and default signals set below take effect only with these flags.
    if (result == 0)
        result = posix_spawnattr_setflags(
            &attributes_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // Group 0 means the child's own process ID becomes its group ID, which lets killProcessGroup
    // address the group as -child.
    if (result == 0) result = posix_spawnattr_setpgroup(&attributes_, 0);
    if (result == 0) result = posix_spawnattr_setsigmask(&attributes_, &noSignals);
    if (result == 0) result = posix_spawnattr_setsigdefault(&attributes_, &defaultSignals);
    return result;
}

int ChildSpawnSettings::spawn(pid_t& pid, const std::string& path, char* const* argv,
                              char* const* envp) {
    return posix_spawn(&pid, path.c_str(), &actions_, &attributes_, argv, envp);
}

std::int32_t childStatus(int waitStatus) {
    // The low seven bits hold the signal and the next byte the exit code: 0x0009 gives 137, 0x0300
    // gives 3. The core dump bit 0x80 is masked out, so 0x8b gives 139.
    const int signal = waitStatus & 0x7f;
    if (signal != 0) return 128 + signal;
    return (waitStatus >> 8) & 0xff;
}

void killProcessGroup(pid_t child) {
    // A negative ID addresses a group. Unguarded, 0 would signal the caller's own group.
    if (child > 0) kill(-child, SIGKILL);
}

ReapAttempt reapWithin(pid_t child, int tries) {
    for (int attempt = 0; attempt < tries; ++attempt) {
        int status = 0;
        const pid_t result = waitpid(child, &status, WNOHANG);
        if (result == child) return {ReapAttempt::Outcome::reaped, status};
        // ECHILD means there is nothing left to wait for and the status is unknown; another error,
        // such as EINTR, just uses up a try.
        if (result < 0 && errno == ECHILD) return {ReapAttempt::Outcome::gone, 0};
        std::this_thread::sleep_for(20ms);
    }
    reapLater(child);
    return {ReapAttempt::Outcome::handedOff, 0};
}

void reapLater(pid_t child) {
    // waitpid reads 0 and negative IDs as a group or as any child, so these must never reach the
    // reaper.
    if (child > 0) LateReaper::shared().add(child);
}

std::size_t childrenAwaitingReap() {
    return LateReaper::shared().count();
}

}  // namespace drivlet
