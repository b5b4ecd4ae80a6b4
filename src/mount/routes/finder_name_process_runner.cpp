#include "mount/routes/finder_name_process_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <ctime>
#include <utility>
#include <vector>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "base/json.hpp"
#include "mount/process/child_environment.hpp"
#include "mount/process/child_process.hpp"
#include "mount/routes/finder_name_process_error.hpp"
#include "platform/bundle/bundle_location.hpp"

namespace drivlet {

namespace {

constexpr int finderPollMilliseconds = 20;
constexpr std::size_t finderReadSize = 2048;
constexpr int coreDumpFlag = 0x80;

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

// Kills the helper's group on every way out that has not reaped it, and hands it to the late
// reaper so that no zombie remains.
class SpawnedHelper {
  public:
    explicit SpawnedHelper(pid_t pid) : pid_(pid) {}
    ~SpawnedHelper() {
        if (reaped_) return;
        killProcessGroup(pid_);
        reapLater(pid_);
    }
    SpawnedHelper(const SpawnedHelper&) = delete;
    SpawnedHelper& operator=(const SpawnedHelper&) = delete;

    pid_t pid() const { return pid_; }
    bool reaped() const { return reaped_; }
    int waitStatus() const { return waitStatus_; }
    void markReaped(int status) {
        reaped_ = true;
        waitStatus_ = status;
    }

  private:
    pid_t pid_;
    bool reaped_ = false;
    int waitStatus_ = 0;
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

    UniqueFd inputRead, inputWrite, outputRead, outputWrite;
    if (!openPipe(inputRead, inputWrite) || !openPipe(outputRead, outputWrite))
        throw FinderNameProcessError::launchFailed();
    UniqueFd nullDevice(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (!nullDevice.valid()) throw FinderNameProcessError::launchFailed();

    BrokenPipeSignalsIgnored brokenPipeSignals;
    if (!brokenPipeSignals.active()) throw FinderNameProcessError::launchFailed();

    pid_t pid = 0;
    {
        // The helper leads a new process group, every disposition this process changed (broken
        // pipes among them) goes back to the default, and it inherits no descriptor beyond the
        // three.
        ChildSpawnSettings spawn;
        const bool prepared =
            spawn.prepare(inputRead.get(), outputWrite.get(), nullDevice.get()) == 0;

        CStringVector arguments({executable});
        std::vector<std::string> environment = childEnvironmentWithoutHome();
        environment.push_back("HOME=" + realHomeDirectory());
        CStringVector environmentStrings(std::move(environment));

        // A stop that arrives from here on is the runner's own cancellation.
        const bool stopped = stop.stop_requested();
        int result = -1;
        if (prepared && !stopped) {
            result = spawn.spawn(pid, executable, arguments.get(), environmentStrings.get());
        }
        inputRead.reset();
        outputWrite.reset();
        nullDevice.reset();
        if (prepared && stopped) throw FinderNameProcessError::cancelled();
        if (result != 0) throw FinderNameProcessError::launchFailed();
    }

    SpawnedHelper helper(pid);
    if (!setNonBlocking(inputWrite.get()) || !setNonBlocking(outputRead.get())) {
        throw FinderNameProcessError::launchFailed();
    }

    const MonotonicClock clock;
    const double deadline = clock.now() + timeout;
    std::size_t written = 0;
    std::string output;
    char buffer[finderReadSize];

    while (!helper.reaped() || outputRead.valid()) {
        if (stop.stop_requested()) throw FinderNameProcessError::cancelled();
        if (deadline <= clock.now()) throw FinderNameProcessError::timedOut();

        pollfd watched[2];
        nfds_t count = 0;
        if (inputWrite.valid()) watched[count++] = {inputWrite.get(), POLLOUT, 0};
        if (outputRead.valid()) watched[count++] = {outputRead.get(), POLLIN | POLLHUP, 0};
        // Only paces the loop; every descriptor is tried below either way.
        poll(watched, count, finderPollMilliseconds);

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

        if (!helper.reaped()) {
            int status = 0;
            const pid_t waited = waitpid(pid, &status, WNOHANG);
            if (waited == pid) {
                helper.markReaped(status);
            } else if (waited < 0 && errno != EINTR) {
                throw FinderNameProcessError::invalidOutput();
            }
        }
    }

    if (output.empty()) throw FinderNameProcessError::invalidOutput();
    if ((helper.waitStatus() & ~coreDumpFlag) != 0 && claimsSuccess(output)) {
        throw FinderNameProcessError::invalidOutput();
    }
    return output;
}

}  // namespace drivlet
