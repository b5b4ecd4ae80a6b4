#include "mount/process/command_data_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <string_view>
#include <utility>

#include "base/error.hpp"
#include "mount/process/child_environment.hpp"
#include "mount/process/command_data_error.hpp"
#include "platform/processes/child_wait.hpp"
#include "platform/processes/children.hpp"
#include "platform/system/pipes.hpp"
#include "platform/system/stop_wake.hpp"

namespace drivlet {

namespace {

constexpr int readsPerDrain = 8;
constexpr std::size_t readSize = 8192;
// How long a child killed for its output is waited for before the reaping thread takes it.
constexpr std::chrono::milliseconds reapWait{500};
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

using platform::openPipe;
using platform::setNonBlocking;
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
// another process. A child that has not ended then is the reaping thread's to reap.
class RunningChild {
  public:
    explicit RunningChild(platform::OwnedChild child) : child_(std::move(child)) {}
    ~RunningChild() {
        if (!child_.reaped()) child_.killGroup();
    }
    RunningChild(const RunningChild&) = delete;
    RunningChild& operator=(const RunningChild&) = delete;

    platform::OwnedChild& operator*() { return child_; }
    platform::OwnedChild* operator->() { return &child_; }

  private:
    platform::OwnedChild child_;
};

}  // namespace

CommandDataResult CommandDataRunner::run(const CommandDataRequest& request, std::stop_token stop) {
    validate(request);
    if (stop.stop_requested()) throw CancellationError();
    const platform::StopWake wake(stop);
    if (!wake.usable()) throw CommandDataError::pipeFailed(errno);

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

    platform::ProgramChild program(request.executable, {request.executable},
                                   childEnvironmentWithoutHome(), nullDevice.get(),
                                   output.write.get());
    program.error = error.write.get();
    program.inherited = request.inheritedFile.value_or(-1);
    program.group = platform::ChildGroup::own;
    program.arguments.insert(program.arguments.end(), request.arguments.begin(),
                             request.arguments.end());
    // A stop that arrives from here on is the runner's own cancellation.
    if (stop.stop_requested()) throw CommandDataError::cancelled();
    std::optional<platform::OwnedChild> started = platform::startOwnedProgram(program);
    const int startError = errno;
    nullDevice.reset();
    output.write.reset();
    error.write.reset();
    if (!started) throw CommandDataError::launchFailed(startError);

    RunningChild child(std::move(*started));
    makeNonBlocking(output.read.get());
    makeNonBlocking(error.read.get());

    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(request.timeout));
    if (stop.stop_requested()) throw CommandDataError::cancelled();

    CommandDataResult result;
    Stream streams[2] = {{std::move(output.read), result.stdout, request.stdoutLimit},
                         {std::move(error.read), result.stderr, request.stderrLimit}};
    char buffer[readSize];
    const auto bothClosed = [&] { return !streams[0].pipe.valid() && !streams[1].pipe.valid(); };
    // Seen to have ended, and left unreaped until the run is settled (see RunningChild).
    bool exited = false;

    for (;;) {
        if (std::chrono::steady_clock::now() >= deadline) throw CommandDataError::timedOut();

        // The thread sleeps until the tool writes, ends, or the run is stopped or out of time.
        pollfd watched[3] = {{streams[0].pipe.get(), POLLIN | POLLHUP, 0},
                             {streams[1].pipe.get(), POLLIN | POLLHUP, 0},
                             {exited ? -1 : child->pidfd(), POLLIN, 0}};
        const platform::ChildWait woke = platform::waitForChild(watched, wake, deadline);
        if (woke == platform::ChildWait::failed) throw CommandDataError::observationFailed(errno);
        if (woke == platform::ChildWait::stopped) throw CommandDataError::cancelled();

        bool exceeded = false;
        for (std::size_t index = 0; index < 2; ++index) {
            Stream& stream = streams[index];
            if (stream.pipe.valid() && watched[index].revents != 0 && drain(stream, buffer))
                exceeded = true;
        }
        if (exceeded) {
            child->killGroup();
            result.truncated = true;
            break;
        }

        if (watched[2].revents != 0) exited = true;
        if (exited && bothClosed()) break;
    }

    // A child killed for its output ends at once, unless a volume holds it: then it is the
    // reaping thread's, and reads as killed.
    const std::optional<platform::ChildEnd> end =
        exited ? child->reapIfEnded() : child->reapWithin(reapWait);
    result.status = end ? end->status() : 137;
    return result;
}

}  // namespace drivlet
