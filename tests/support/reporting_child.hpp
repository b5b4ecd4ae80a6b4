#pragma once
// A forked child process that runs one body and hands the byte it returns to the parent; for
// tests of what another process (or another user) can do to a place of ours.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <utility>

namespace drivlet::testing {

// Runs `body` in a forked child, which may make only async-signal-safe calls (the parent may
// have other threads), and waits for the byte it returns ('?' when none came). The child then
// ends, or with `stay` waits until end() or the destructor kills it.
class ReportingChild {
  public:
    ReportingChild(const std::function<char()>& body, bool stay) {
        int pipe[2];
        if (::pipe(pipe) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(pipe[0]);
            const char byte = body();
            [[maybe_unused]] const ssize_t written = ::write(pipe[1], &byte, 1);
            if (stay) ::pause();
            ::_exit(0);
        }
        ::close(pipe[1]);
        if (pid_ > 0 && ::read(pipe[0], &reported, 1) != 1) reported = '?';
        ::close(pipe[0]);
    }
    ~ReportingChild() { end(); }
    ReportingChild(const ReportingChild&) = delete;
    ReportingChild& operator=(const ReportingChild&) = delete;

    void end() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    // The child's process id; -1 once it has ended or when it could not be started.
    pid_t pid() const { return pid_; }

    char reported = '?';

  private:
    pid_t pid_ = -1;
};

// A body for ReportingChild, kept with `stay`, that opens the file at `path` (making it where it is
// missing) and holds an exclusive flock on it: 'y' once it holds it.
inline std::function<char()> holdingTheLockOf(std::string path) {
    return [path = std::move(path)] {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        return fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
    };
}

// A body for ReportingChild that runs `prepare` as the test's user (root), then `body` as user
// and group 65534; it reports '!' when it could not become that user.
inline std::function<char()> asAnotherUser(std::function<char()> body,
                                           std::function<void()> prepare = {}) {
    return [body = std::move(body), prepare = std::move(prepare)] {
        if (prepare) prepare();
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
            return '!';
        return body();
    };
}

}  // namespace drivlet::testing
