/*
 * Runs one child program to its end and returns its output and status, or throws. run checks the
 * request, opens two pipes and spawns the child as leader of its own process group, then loops:
 * poll, drain both streams, try to reap, look for a stop. The loop ends normally once the child is
 * reaped and both pipes are at end of file, or once a stream passes its limit. After the spawn a
 * RunningChild guard is responsible for the child, so a throw from the loop still kills the group
 * and gets the child reaped.
 */
#include "mount/command_data_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <string_view>
#include <utility>

#include "base/error.hpp"
#include "mount/child_environment.hpp"
#include "mount/child_process.hpp"
#include "mount/command_data_error.hpp"

namespace drivlet {

namespace {

// The longest wait in one poll, so a timeout, a stop or a silent exit is noticed within about 20
// ms.
constexpr int pollMilliseconds = 20;
// 8 reads of 8192 bytes let one stream take at most 65536 bytes per turn, so a busy stream cannot
// starve the other one or the timeout check.
constexpr int readsPerDrain = 8;
constexpr std::size_t readSize = 8192;
// reapWithin sleeps 20 ms after each failed try, so 25 tries wait about half a second before the
// child is handed off.
constexpr int reapTries = 25;

bool containsNul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

// Runs before any descriptor is opened. The path must be absolute, and a NUL would cut a C string
// short without notice. NaN and infinity are refused as timeouts; a limit of 0 is accepted and
// makes the first byte of output count as too much.
void validate(const CommandDataRequest& request) {
    bool valid = !request.executable.empty() && request.executable.front() == '/' &&
                 !containsNul(request.executable) && std::isfinite(request.timeout) &&
                 request.timeout > 0 && request.stdoutLimit >= 0 && request.stderrLimit >= 0;
    for (const std::string& argument : request.arguments) valid = valid && !containsNul(argument);
    if (!valid) throw CommandDataError::invalidRequest();
}

// One descriptor with one owner.
class Descriptor {
  public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { reset(); }
    // Leaves -1 behind, so only the new owner closes the descriptor.
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }

    int get() const { return fd_; }
    bool isOpen() const { return fd_ >= 0; }
    // May be called repeatedly: after the first call the number is forgotten, which matters
    // because the system can give it to another file at once.
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
};

// A pipe created close-on-exec; the child gets its write end only through an explicit dup2.
struct Pipe {
    Descriptor read;
    Descriptor write;
};

void openPipe(Pipe& pipe) {
    int ends[2];
    // The flag is set as the pipe is created, leaving no moment in which a spawn on another thread
    // could inherit a write end and hold back end of file.
    if (pipe2(ends, O_CLOEXEC) != 0) throw CommandDataError::pipeFailed(errno);
    pipe.read = Descriptor(ends[0]);
    pipe.write = Descriptor(ends[1]);
}

// NUL-terminated copies handed to posix_spawn; freed with the vector.
class CStringVector {
  public:
    // The pointers are taken after the strings reach their final place and stay valid only while
    // items_ is unchanged. The closing null pointer marks the end of the list for posix_spawn.
    explicit CStringVector(std::vector<std::string> items) : items_(std::move(items)) {
        for (std::string& item : items_) pointers_.push_back(item.data());
        pointers_.push_back(nullptr);
    }
    char* const* get() { return pointers_.data(); }

  private:
    std::vector<std::string> items_;
    std::vector<char*> pointers_;
};

class SpawnFileActions {
  public:
    SpawnFileActions() {
        if (int result = posix_spawn_file_actions_init(&actions_); result != 0)
            throw CommandDataError::launchFailed(result);
    }
    ~SpawnFileActions() { posix_spawn_file_actions_destroy(&actions_); }
    SpawnFileActions(const SpawnFileActions&) = delete;
    SpawnFileActions& operator=(const SpawnFileActions&) = delete;

    // The posix_spawn family returns its error number instead of setting errno, so the result
    // itself is passed on.
    void check(int result) {
        if (result != 0) throw CommandDataError::launchFailed(result);
    }
    posix_spawn_file_actions_t* get() { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
  public:
    SpawnAttributes() {
        if (int result = posix_spawnattr_init(&attributes_); result != 0)
            throw CommandDataError::launchFailed(result);
    }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;

    void check(int result) {
        if (result != 0) throw CommandDataError::launchFailed(result);
    }
    posix_spawnattr_t* get() { return &attributes_; }

  private:
    posix_spawnattr_t attributes_;
};

// One output stream of the child, read into a capped buffer.
struct Stream {
    Descriptor pipe;
    std::string& bytes;
    std::int64_t limit;
};

// Reads what is available, at most readsPerDrain reads. Returns true when the stream delivered
// more than its limit. End of file closes the stream.
bool drain(Stream& stream, char* buffer) {
    for (int read = 0; read < readsPerDrain; ++read) {
        const ssize_t count = ::read(stream.pipe.get(), buffer, readSize);
        if (count == 0) {
            // Closing also takes the stream out of the next poll and lets bothClosed become true.
            stream.pipe.reset();
            return false;
        }
        if (count < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
            // Saved first, because closing the pipe may overwrite errno.
            const int error = errno;
            stream.pipe.reset();
            throw CommandDataError::pipeFailed(error);
        }
        // With a limit of 10000 and two reads of 8192 bytes, the first is kept whole; the second
        // finds room for 1808, keeps those and reports the excess. Output of exactly the limit is
        // not an excess.
        const std::int64_t room = stream.limit - static_cast<std::int64_t>(stream.bytes.size());
        if (room > 0)
            stream.bytes.append(buffer,
                                static_cast<std::size_t>(std::min<std::int64_t>(room, count)));
        if (room < count) return true;
    }
    // The read budget is spent; bytes still in the pipe make the next poll return at once.
    return false;
}

// Without this, drain would block in read on an empty pipe, and neither timeout nor stop would be
// seen.
void setNonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
        throw CommandDataError::pipeFailed(errno);
}

// Ends the child's group on every way out of a run that has not settled it: an error, a
// timeout or a cancellation. A child not yet reaped goes to the late reaper.
class RunningChild {
  public:
    explicit RunningChild(pid_t pid) : pid_(pid) {}
    ~RunningChild() {
        if (settled_) return;
        // The group is killed even if its leader is already reaped, since processes it started may
        // still be running.
        killProcessGroup(pid_);
        if (!reaped_) reapLater(pid_);
    }
    RunningChild(const RunningChild&) = delete;
    RunningChild& operator=(const RunningChild&) = delete;

    pid_t pid() const { return pid_; }
    bool reaped() const { return reaped_; }
    int waitStatus() const { return waitStatus_; }
    void markReaped(int waitStatus) {
        reaped_ = true;
        waitStatus_ = waitStatus;
    }
    void settle() { settled_ = true; }

  private:
    pid_t pid_;
    bool reaped_ = false;
    bool settled_ = false;
    int waitStatus_ = 0;
};

}  // namespace

CommandDataResult CommandDataRunner::run(const CommandDataRequest& request, std::stop_token stop) {
    validate(request);
    if (stop.stop_requested()) throw CancellationError();

    Pipe output;
    Pipe error;
    openPipe(output);
    openPipe(error);
    // The child's standard input is at end of file from the start, so a tool that asks for input
    // does not wait.
    Descriptor nullDevice(open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!nullDevice.isOpen()) throw CommandDataError::pipeFailed(errno);

    pid_t pid = 0;
    {
        SpawnFileActions actions;
        // The child performs these actions in the order added, so the copies to 0, 1 and 2 must
        // precede the closing of everything from 3 up.
        actions.check(posix_spawn_file_actions_adddup2(actions.get(), nullDevice.get(), 0));
        actions.check(posix_spawn_file_actions_adddup2(actions.get(), output.write.get(), 1));
        actions.check(posix_spawn_file_actions_adddup2(actions.get(), error.write.get(), 2));
        // Nothing else of ours reaches the tool, whatever another thread opens meanwhile.
        actions.check(posix_spawn_file_actions_addclosefrom_np(actions.get(), 3));

        SpawnAttributes attributes;
        attributes.check(posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETPGROUP |
                                                                        POSIX_SPAWN_SETSIGMASK |
                                                                        POSIX_SPAWN_SETSIGDEF));
        // Group 0 means a new group numbered like the child's own process ID, which
        // killProcessGroup relies on.
        attributes.check(posix_spawnattr_setpgroup(attributes.get(), 0));
        sigset_t signals;
        sigemptyset(&signals);
        // A signal mask survives exec, so signals blocked in the calling thread would otherwise
        // stay blocked in the tool.
        attributes.check(posix_spawnattr_setsigmask(attributes.get(), &signals));
        // Dispositions this process ignores (SIGPIPE among them) would survive the exec.
        sigfillset(&signals);
        sigdelset(&signals, SIGKILL);
        sigdelset(&signals, SIGSTOP);
        attributes.check(posix_spawnattr_setsigdefault(attributes.get(), &signals));

        std::vector<std::string> argumentCopies{request.executable};
        argumentCopies.insert(argumentCopies.end(), request.arguments.begin(),
                              request.arguments.end());
        CStringVector argv(std::move(argumentCopies));
        CStringVector envp(childEnvironmentWithoutHome());
        // A stop that arrives from here on is the runner's own cancellation.
        if (stop.stop_requested()) throw CommandDataError::cancelled();
        const int result = posix_spawn(&pid, request.executable.c_str(), actions.get(),
                                       attributes.get(), argv.get(), envp.get());
        // The parent must drop its write ends before reading: while one is open, the pipes never
        // reach end of file.
        nullDevice.reset();
        output.write.reset();
        error.write.reset();
        if (result != 0) throw CommandDataError::launchFailed(result);
    }

    RunningChild child(pid);
    setNonBlocking(output.read.get());
    setNonBlocking(error.read.get());

    const auto start = std::chrono::steady_clock::now();
    if (stop.stop_requested()) throw CommandDataError::cancelled();

    CommandDataResult result;
    Stream streams[2] = {{std::move(output.read), result.stdout, request.stdoutLimit},
                         {std::move(error.read), result.stderr, request.stderrLimit}};
    char buffer[readSize];
    const auto bothClosed = [&] { return !streams[0].pipe.isOpen() && !streams[1].pipe.isOpen(); };

    for (;;) {
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        if (elapsed.count() >= request.timeout) throw CommandDataError::timedOut();

        pollfd watched[2];
        nfds_t count = 0;
        for (Stream& stream : streams) {
            // With both pipes closed, count is 0 and poll is just a 20 ms pause while the child is
            // still running.
            if (stream.pipe.isOpen()) watched[count++] = {stream.pipe.get(), POLLIN | POLLHUP, 0};
        }
        if (poll(watched, count, pollMilliseconds) < 0 && errno != EINTR)
            throw CommandDataError::observationFailed(errno);

        bool exceeded = false;
        for (Stream& stream : streams) {
            if (stream.pipe.isOpen() && drain(stream, buffer)) exceeded = true;
        }
        if (exceeded) {
            killProcessGroup(pid);
            result.truncated = true;
            break;
        }

        // A child can be reaped only once; another waitpid would fail and be thrown as an
        // observation error.
        if (!child.reaped()) {
            int status = 0;
            const pid_t waited = waitpid(pid, &status, WNOHANG);
            if (waited == pid) {
                child.markReaped(status);
            } else if (waited < 0 && errno != EINTR) {
                throw CommandDataError::observationFailed(errno);
            }
        }
        // An exit alone is not enough: output may still sit in the pipes, or a descendant may hold
        // them open, in which case the loop goes on until the timeout.
        if (child.reaped() && bothClosed()) break;

        // Tested after completion, so a run that finishes in this turn returns its result despite
        // a stop.
        if (stop.stop_requested()) throw CommandDataError::cancelled();
    }

    if (child.reaped()) {
        result.status = childStatus(child.waitStatus());
    } else {
        const ReapAttempt attempt = reapWithin(pid, reapTries);
        // 137 is 128 + 9, what childStatus gives for the SIGKILL just sent, used when the real
        // status could not be collected.
        result.status =
            attempt.outcome == ReapAttempt::Outcome::reaped ? childStatus(attempt.waitStatus) : 137;
    }
    child.settle();
    return result;
}

}  // namespace drivlet
