#pragma once
// Runs one body per child process, all released at the same moment, and gives back how each
// child ended. For tests of what two processes do to one file at once.

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <vector>

namespace drivlet::testing {

// Whether this process runs no thread but the calling one. runAtOnce needs it: a child forked
// while another thread holds a lock (the sanitizers' allocator's among them) finds it taken
// forever.
inline bool isSingleThreaded() {
    std::size_t threads = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        ++threads;
    return threads == 1;
}

// Forks one child per body; every child waits until all are forked, runs its body and exits
// with the body's result. Returns each child's wait status, in the bodies' order (-1 where the
// fork failed).
inline std::vector<int> runAtOnce(const std::vector<std::function<int()>>& bodies) {
    int start[2];
    if (::pipe(start) != 0) return std::vector<int>(bodies.size(), -1);
    std::vector<pid_t> children;
    for (const auto& body : bodies) {
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(start[1]);
            char go = 0;
            // All start when the pipe closes.
            if (::read(start[0], &go, 1) != 0) ::_exit(2);
            ::_exit(body());
        }
        children.push_back(child);
    }
    ::close(start[0]);
    ::close(start[1]);
    std::vector<int> statuses;
    for (const pid_t child : children) {
        int status = -1;
        if (child < 0 || ::waitpid(child, &status, 0) != child) status = -1;
        statuses.push_back(status);
    }
    return statuses;
}

// Whether a wait status is that of a child that exited with 0.
inline bool exitedCleanly(int status) {
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace drivlet::testing
