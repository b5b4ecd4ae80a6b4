#include "mount/routes/finder_name_process_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <ctime>
#include <utility>
#include <vector>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "base/json.hpp"
#include "mount/process/child_environment.hpp"
#include "mount/routes/finder_name_process_error.hpp"
#include "platform/bundle/bundle_location.hpp"
#include "platform/processes/child_wait.hpp"
#include "platform/processes/children.hpp"
#include "platform/system/pipes.hpp"
#include "platform/system/stop_wake.hpp"

namespace drivlet {

namespace {

constexpr std::size_t finderReadSize = 2048;

using platform::UniqueFd;

bool isExecutableFile(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
           faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

// Broken-pipe signals of this thread's writes are held back while the run lasts and discarded
// afterwards: a helper that exits without reading its request must not end the application.
// The child gets the default disposition back through the spawn attributes.
class BrokenPipeSignalsIgnored {
  public:
    BrokenPipeSignalsIgnored() {
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        alreadyPending_ = sigismember(&pending, SIGPIPE) == 1;
        active_ = pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous_) == 0;
    }
    ~BrokenPipeSignalsIgnored() {
        if (!active_) return;
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        sigset_t pending;
        sigemptyset(&pending);
        if (!alreadyPending_ && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
            const timespec none{0, 0};
            while (sigtimedwait(&pipeSignal, nullptr, &none) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    BrokenPipeSignalsIgnored(const BrokenPipeSignalsIgnored&) = delete;
    BrokenPipeSignalsIgnored& operator=(const BrokenPipeSignalsIgnored&) = delete;

    bool active() const { return active_; }

  private:
    sigset_t previous_{};
    bool alreadyPending_ = false;
    bool active_ = false;
};

// Kills the helper's group on every way out that has not reaped it, and leaves the helper to the
// reaping thread, so that no zombie remains.
class SpawnedHelper {
  public:
    explicit SpawnedHelper(platform::OwnedChild child) : child_(std::move(child)) {}
    ~SpawnedHelper() {
        if (!child_.reaped()) child_.killGroup();
    }
    SpawnedHelper(const SpawnedHelper&) = delete;
    SpawnedHelper& operator=(const SpawnedHelper&) = delete;

    bool reaped() const { return child_.reaped(); }
    int pidfd() const { return child_.pidfd(); }
    // Reaps it once it has ended; its end is kept.
    void reapIfEnded() {
        if (std::optional<platform::ChildEnd> ended = child_.reapIfEnded()) end_ = *ended;
    }
    // Its exit status, or 128 plus the signal that ended it; 0 before it is reaped.
    int status() const { return end_.status(); }

  private:
    platform::OwnedChild child_;
    platform::ChildEnd end_{0, 0};
};

// A reply that claims success, from a helper that did not exit cleanly.
bool claimsSuccess(const std::string& output) {
    try {
        const json::Json reply = json::parse(output);
        if (!reply.is_object()) return false;
        const auto code = reply.find("code");
        return code != reply.end() && code->is_string() && code->get<std::string>() == "ok";
    } catch (const Error&) {
        return false;
    }
}

}  // namespace

FinderNameProcessRunner::FinderNameProcessRunner(std::optional<std::string> executablePath)
    : executablePath_(std::move(executablePath)) {}

std::string FinderNameProcessRunner::helperPath(std::string_view bundleFolder) {
    return platform::bundleHelperPath(bundleFolder, "DrivletSMBHelper");
}

std::string FinderNameProcessRunner::run(const std::string& request, double timeout,
                                         std::stop_token stop) {
    if (request.empty() || request.size() > finderNameRequestLimit || !std::isfinite(timeout) ||
        timeout <= 0) {
        throw FinderNameProcessError::invalidRequest();
    }
    if (stop.stop_requested()) throw CancellationError();

    std::string executable;
    if (executablePath_) {
        executable = *executablePath_;
    } else if (const std::optional<std::string> bundle = platform::mainBundleFolder()) {
        executable = helperPath(*bundle);
    }
    if (executable.empty() || !isExecutableFile(executable)) {
        throw FinderNameProcessError::launchFailed();
    }

    const platform::StopWake wake(stop);
    if (!wake.usable()) throw FinderNameProcessError::launchFailed();
    UniqueFd inputRead, inputWrite, outputRead, outputWrite;
    if (!platform::openPipe(inputRead, inputWrite) || !platform::openPipe(outputRead, outputWrite))
        throw FinderNameProcessError::launchFailed();
    UniqueFd nullDevice(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (!nullDevice.valid()) throw FinderNameProcessError::launchFailed();

    BrokenPipeSignalsIgnored brokenPipeSignals;
    if (!brokenPipeSignals.active()) throw FinderNameProcessError::launchFailed();

    // The helper leads a new process group, every disposition this process changed (broken
    // pipes among them) goes back to the default, and it inherits no descriptor beyond the
    // three.
    std::vector<std::string> environment = childEnvironmentWithoutHome();
    environment.push_back("HOME=" + realHomeDirectory());
    platform::ProgramChild program(executable, {executable}, std::move(environment),
                                   inputRead.get(), outputWrite.get());
    program.error = nullDevice.get();
    program.group = platform::ChildGroup::own;
    // A stop that arrives from here on is the runner's own cancellation.
    const bool stopped = stop.stop_requested();
    std::optional<platform::OwnedChild> started;
    if (!stopped) started = platform::startOwnedProgram(program);
    inputRead.reset();
    outputWrite.reset();
    nullDevice.reset();
    if (stopped) throw FinderNameProcessError::cancelled();
    if (!started) throw FinderNameProcessError::launchFailed();

    SpawnedHelper helper(std::move(*started));
    if (!platform::setNonBlocking(inputWrite.get()) ||
        !platform::setNonBlocking(outputRead.get())) {
        throw FinderNameProcessError::launchFailed();
    }

    const MonotonicClock clock;
    const double deadline = clock.now() + timeout;
    const auto wakeBy = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(timeout));
    std::size_t written = 0;
    std::string output;
    char buffer[finderReadSize];

    while (!helper.reaped() || outputRead.valid()) {
        if (stop.stop_requested()) throw FinderNameProcessError::cancelled();
        if (deadline <= clock.now()) throw FinderNameProcessError::timedOut();

        // The thread sleeps until the helper can take more of the request, writes, ends, or the
        // run is stopped or out of time.
        pollfd watched[3] = {{inputWrite.get(), POLLOUT, 0},
                             {outputRead.get(), POLLIN | POLLHUP, 0},
                             {helper.pidfd(), POLLIN, 0}};
        const platform::ChildWait woke = platform::waitForChild(watched, wake, wakeBy);
        if (woke == platform::ChildWait::stopped) throw FinderNameProcessError::cancelled();
        if (woke == platform::ChildWait::failed) throw FinderNameProcessError::invalidOutput();

        while (inputWrite.valid()) {
            const ssize_t sent =
                ::write(inputWrite.get(), request.data() + written, request.size() - written);
            if (sent > 0) {
                written += static_cast<std::size_t>(sent);
                if (written == request.size()) inputWrite.reset();  // end of file for the helper
                continue;
            }
            if (sent < 0 && (errno == EAGAIN || errno == EINTR)) break;
            // The helper closed its input (or the pipe broke): nothing more can be sent.
            inputWrite.reset();
        }

        if (outputRead.valid()) {
            const ssize_t received = ::read(outputRead.get(), buffer, sizeof buffer);
            if (received == 0) {
                outputRead.reset();
            } else if (received < 0) {
                if (errno != EAGAIN && errno != EINTR) {
                    throw FinderNameProcessError::invalidOutput();
                }
            } else {
                if (output.size() + static_cast<std::size_t>(received) > finderNameReplyLimit) {
                    throw FinderNameProcessError::invalidOutput();
                }
                output.append(buffer, static_cast<std::size_t>(received));
            }
        }

        if (!helper.reaped() && watched[2].revents != 0) helper.reapIfEnded();
    }

    if (output.empty()) throw FinderNameProcessError::invalidOutput();
    if (helper.status() != 0 && claimsSuccess(output)) {
        throw FinderNameProcessError::invalidOutput();
    }
    return output;
}

}  // namespace drivlet
