#include "platform/processes/child_reaper.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/processes/pidfd.hpp"

namespace drivlet::platform {

namespace {

class Reaper {
  public:
    void add(int pidfd, std::function<void()> ended) {
        {
            const std::lock_guard lock(mutex_);
            if (!started_) {
                wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
                // Never joined: the process may end while a child is still in a volume.
                std::thread([this] { run(); }).detach();
                started_ = true;
            }
            waiting_.push_back(Waiting{pidfd, std::move(ended)});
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
                for (const Waiting& child : waiting_) watched.push_back({child.pidfd, POLLIN, 0});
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
                    std::function<void()> ended;
                    {
                        const std::lock_guard lock(mutex_);
                        const auto found = std::find_if(
                            waiting_.begin(), waiting_.end(),
                            [&](const Waiting& child) { return child.pidfd == watched[index].fd; });
                        if (found != waiting_.end()) {
                            ended = std::move(found->ended);
                            waiting_.erase(found);
                        }
                        ::close(watched[index].fd);
                    }
                    // Outside the lock: what it does may hand over another child. What it fails
                    // at is its own to say; the reaper goes on.
                    try {
                        if (ended) ended();
                    } catch (...) {
                    }
                }
            }
        }
    }

    std::mutex mutex_;
    bool started_ = false;
    int wake_ = -1;
    struct Waiting {
        int pidfd;
        std::function<void()> ended;
    };
    std::vector<Waiting> waiting_;
};

// Never destroyed: its thread outlives every static object.
Reaper& reaper() {
    static Reaper* const instance = new Reaper;
    return *instance;
}

}  // namespace

void killAndReapInBackground(int pidfd, std::function<void()> ended) noexcept {
    if (pidfd < 0) return;
    ::pidfd_send_signal(pidfd, SIGKILL, nullptr, 0);
    try {
        reaper().add(pidfd, std::move(ended));
    } catch (...) {
        // Without a thread to reap it, the child is left to the kernel when this process ends.
        ::close(pidfd);
    }
}

int childrenAwaitingReaping() noexcept {
    return reaper().count();
}

}  // namespace drivlet::platform
