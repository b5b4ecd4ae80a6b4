#include "platform/processes/child_reaper.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/processes/pidfd.hpp"

namespace drivlet::platform {

namespace {

class Reaper {
  public:
    void add(int pidfd) {
        {
            const std::lock_guard lock(mutex_);
            if (!started_) {
                wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
                // Never joined: the process may end while a child is still in a volume.
                std::thread([this] { run(); }).detach();
                started_ = true;
            }
            waiting_.push_back(pidfd);
        }
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof one);
    }

    int count() {
        const std::lock_guard lock(mutex_);
        return static_cast<int>(waiting_.size());
    }

  private:
    void run() {
        for (;;) {
            std::vector<pollfd> watched{{wake_, POLLIN, 0}};
            {
                const std::lock_guard lock(mutex_);
                for (const int pidfd : waiting_) watched.push_back({pidfd, POLLIN, 0});
            }
            if (::poll(watched.data(), watched.size(), -1) < 0) continue;
            if ((watched[0].revents & POLLIN) != 0) {
                std::uint64_t count = 0;
                [[maybe_unused]] const ssize_t read = ::read(wake_, &count, sizeof count);
            }
            for (std::size_t index = 1; index < watched.size(); ++index) {
                if (watched[index].revents == 0) continue;
                siginfo_t info{};
                // Only a child that ended is reaped; a readable pidfd whose process is not
                // reapable yet is looked at again on the next pass.
                if (::waitid(static_cast<idtype_t>(P_PIDFD), watched[index].fd, &info,
                             WEXITED | WNOHANG) != 0 ||
                    info.si_pid != 0) {
                    const std::lock_guard lock(mutex_);
                    std::erase(waiting_, watched[index].fd);
                    ::close(watched[index].fd);
                }
            }
        }
    }

    std::mutex mutex_;
    bool started_ = false;
    int wake_ = -1;
    std::vector<int> waiting_;
};

// Never destroyed: its thread outlives every static object.
Reaper& reaper() {
    static Reaper* const instance = new Reaper;
    return *instance;
}

}  // namespace

void killAndReapInBackground(int pidfd) noexcept {
    if (pidfd < 0) return;
    ::pidfd_send_signal(pidfd, SIGKILL, nullptr, 0);
    reapInBackground(pidfd);
}

void reapInBackground(int pidfd) noexcept {
    if (pidfd < 0) return;
    try {
        reaper().add(pidfd);
    } catch (...) {
        // Without a thread to reap it, the child is left to the kernel when this process ends.
        ::close(pidfd);
    }
}

int childrenAwaitingReaping() noexcept {
    return reaper().count();
}

}  // namespace drivlet::platform
