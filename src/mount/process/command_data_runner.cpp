#include "mount/process/command_data_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <string_view>
#include <utility>

#include "base/error.hpp"
#include "mount/process/child_environment.hpp"
#include "mount/process/child_process.hpp"
#include "mount/process/command_data_error.hpp"

namespace drivlet {

namespace {

constexpr int pollMilliseconds = 20;
constexpr int readsPerDrain = 8;
constexpr std::size_t readSize = 8192;
constexpr int reapTries = 25;
constexpr std::size_t longestInput = 65536;

bool containsNul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

void validate(const CommandDataRequest& request) {
    bool valid = !request.executable.empty() && request.executable.front() == '/' &&
                 !containsNul(request.executable) && std::isfinite(request.timeout) &&
                 request.timeout > 0 && request.stdoutLimit >= 0 && request.stderrLimit >= 0;
    for (const std::string& argument : request.arguments) valid = valid && !containsNul(argument);
    if (request.standardInput && request.standardInput->size() > longestInput) valid = false;
    if (request.inheritedFile && *request.inheritedFile < 0) valid = false;
    if (!valid) throw CommandDataError::invalidRequest();
}

using platform::UniqueFd;

// A pipe created close-on-exec; the child gets its write end only through an explicit dup2.
struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

void createPipe(Pipe& pipe) {
    if (!openPipe(pipe.read, pipe.write)) throw CommandDataError::pipeFailed(errno);
}

// One output stream of the child, read into a capped buffer.
struct Stream {
    UniqueFd pipe;
    std::string& bytes;
    std::int64_t limit;
};

// Reads what is available, at most readsPerDrain reads. Returns true when the stream delivered
// more than its limit. End of file closes the stream.
bool drain(Stream& stream, char* buffer) {
    for (int read = 0; read < readsPerDrain; ++read) {
        const ssize_t count = ::read(stream.pipe.get(), buffer, readSize);
        if (count == 0) {
            stream.pipe.reset();
            return false;
        }
        if (count < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
            const int error = errno;
            stream.pipe.reset();
            throw CommandDataError::pipeFailed(error);
        }
        const std::int64_t room = stream.limit - static_cast<std::int64_t>(stream.bytes.size());
        if (room > 0)
            stream.bytes.append(buffer,
                                static_cast<std::size_t>(std::min<std::int64_t>(room, count)));
        if (room < count) return true;
    }
    return false;
}

void makeNonBlocking(int fd) {
    if (!setNonBlocking(fd)) throw CommandDataError::pipeFailed(errno);
}

// Ends the child's group on every way out of a run that has not settled it: an error, a
// timeout or a cancellation. The child is reaped only after its group was killed: until then
// it is at least a zombie, so its process ID, and with it the group ID, cannot be given to
// another process. A child that has not exited goes to the late reaper.
class RunningChild {
  public:
    explicit RunningChild(pid_t pid) : pid_(pid) {}
    ~RunningChild() {
        if (settled_) return;
        killProcessGroup(pid_);
        if (exited_) {
            reap();
        } else {
            reapLater(pid_);
        }
    }
    RunningChild(const RunningChild&) = delete;
    RunningChild& operator=(const RunningChild&) = delete;

    pid_t pid() const { return pid_; }
    bool exited() const { return exited_; }
    void markExited() { exited_ = true; }
    // Reaps a child that has exited; its wait status.
    int reap() {
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        return status;
    }
    void settle() { settled_ = true; }

  private:
    pid_t pid_;
    bool exited_ = false;
    bool settled_ = false;
};

}  // namespace

CommandDataResult CommandDataRunner::run(const CommandDataRequest& request, std::stop_token stop) {
    validate(request);
    if (stop.stop_requested()) throw CancellationError();

    Pipe output;
    Pipe error;
    createPipe(output);
    createPipe(error);
    // The input is written whole into its pipe before the tool starts: it fits the pipe, and
    // no write can meet a reader that has gone.
    UniqueFd nullDevice;
    if (request.standardInput) {
        Pipe input;
        createPipe(input);
        const std::string& bytes = request.standardInput->reveal();
        std::size_t written = 0;
        while (written < bytes.size()) {
            const ssize_t count =
                ::write(input.write.get(), bytes.data() + written, bytes.size() - written);
            if (count < 0 && errno == EINTR) continue;
            if (count <= 0) throw CommandDataError::pipeFailed(count < 0 ? errno : EPIPE);
            written += static_cast<std::size_t>(count);
        }
        nullDevice = std::move(input.read);
    } else {
        nullDevice.reset(open("/dev/null", O_RDONLY | O_CLOEXEC));
    }
    if (!nullDevice.valid()) throw CommandDataError::pipeFailed(errno);

    pid_t pid = 0;
    {
        ChildSpawnSettings spawn;
        if (const int prepared =
                spawn.prepare(nullDevice.get(), output.write.get(), error.write.get(),
                              request.inheritedFile.value_or(-1));
            prepared != 0)
            throw CommandDataError::launchFailed(prepared);

        std::vector<std::string> argumentCopies{request.executable};
        argumentCopies.insert(argumentCopies.end(), request.arguments.begin(),
                              request.arguments.end());
        CStringVector argv(std::move(argumentCopies));
        CStringVector envp(childEnvironmentWithoutHome());
        // A stop that arrives from here on is the runner's own cancellation.
        if (stop.stop_requested()) throw CommandDataError::cancelled();
        const int result = spawn.spawn(pid, request.executable, argv.get(), envp.get());
        nullDevice.reset();
        output.write.reset();
        error.write.reset();
        if (result != 0) throw CommandDataError::launchFailed(result);
    }

    RunningChild child(pid);
    makeNonBlocking(output.read.get());
    makeNonBlocking(error.read.get());

    const auto start = std::chrono::steady_clock::now();
    if (stop.stop_requested()) throw CommandDataError::cancelled();

    CommandDataResult result;
    Stream streams[2] = {{std::move(output.read), result.stdout, request.stdoutLimit},
                         {std::move(error.read), result.stderr, request.stderrLimit}};
    char buffer[readSize];
    const auto bothClosed = [&] { return !streams[0].pipe.valid() && !streams[1].pipe.valid(); };

    for (;;) {
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        if (elapsed.count() >= request.timeout) throw CommandDataError::timedOut();

        pollfd watched[2];
        nfds_t count = 0;
        for (Stream& stream : streams) {
            if (stream.pipe.valid()) watched[count++] = {stream.pipe.get(), POLLIN | POLLHUP, 0};
        }
        if (poll(watched, count, pollMilliseconds) < 0 && errno != EINTR)
            throw CommandDataError::observationFailed(errno);

        bool exceeded = false;
        for (Stream& stream : streams) {
            if (stream.pipe.valid() && drain(stream, buffer)) exceeded = true;
        }
        if (exceeded) {
            killProcessGroup(pid);
            result.truncated = true;
            break;
        }

        if (!child.exited()) {
            // Observed, not reaped (see RunningChild).
            siginfo_t info{};
            if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
                if (info.si_pid == pid) child.markExited();
            } else if (errno != EINTR) {
                throw CommandDataError::observationFailed(errno);
            }
        }
        if (child.exited() && bothClosed()) break;

        if (stop.stop_requested()) throw CommandDataError::cancelled();
    }

    if (child.exited()) {
        result.status = childStatus(child.reap());
    } else {
        const ReapAttempt attempt = reapWithin(pid, reapTries);
        result.status =
            attempt.outcome == ReapAttempt::Outcome::reaped ? childStatus(attempt.waitStatus) : 137;
    }
    child.settle();
    return result;
}

}  // namespace drivlet
