#include "mount/child_process.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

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
            if (!pending_.empty()) wake_.wait_for(lock, 20ms);
        }
    }

    std::mutex lock_;
    std::condition_variable wake_;
    std::vector<pid_t> pending_;
    bool started_ = false;
};

}  // namespace

std::int32_t childStatus(int waitStatus) {
    const int signal = waitStatus & 0x7f;
    if (signal != 0) return 128 + signal;
    return (waitStatus >> 8) & 0xff;
}

void killProcessGroup(pid_t child) {
    if (child > 0) kill(-child, SIGKILL);
}

ReapAttempt reapWithin(pid_t child, int tries) {
    for (int attempt = 0; attempt < tries; ++attempt) {
        int status = 0;
        const pid_t result = waitpid(child, &status, WNOHANG);
        if (result == child) return {ReapAttempt::Outcome::reaped, status};
        if (result < 0 && errno == ECHILD) return {ReapAttempt::Outcome::gone, 0};
        std::this_thread::sleep_for(20ms);
    }
    reapLater(child);
    return {ReapAttempt::Outcome::handedOff, 0};
}

void reapLater(pid_t child) {
    if (child > 0) LateReaper::shared().add(child);
}

std::size_t childrenAwaitingReap() {
    return LateReaper::shared().count();
}

}  // namespace drivlet
