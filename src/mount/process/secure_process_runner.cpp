#include "mount/process/secure_process_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string_view>
#include <utility>

#include "base/error.hpp"
#include "base/text.hpp"
#include "library/connection_event_reason.hpp"
#include "library/mount_failure.hpp"
#include "library/mount_identity.hpp"
#include "library/pondrix_error.hpp"
#include "mount/process/child_environment.hpp"
#include "mount/process/child_process.hpp"

namespace drivlet {

namespace {

constexpr int securePollMilliseconds = 40;
constexpr std::size_t secureReadSize = 4096;
constexpr std::size_t promptWindowSize = 2048;
constexpr std::size_t longestTypedSecret = 900;
constexpr int secureReapTries = 25;

constexpr const char* refusedText = "This password requires the native SMB connector.";
constexpr const char* startFailedText = "Unable to start the SMB command.";
constexpr const char* insecurePromptText =
    "The SMB command did not provide a secure password prompt.";
constexpr const char* submitFailedText = "Unable to submit the SMB password securely.";
constexpr const char* observeFailedText = "Unable to observe the SMB command.";
constexpr const char* timedOutText =
    "The SMB command timed out. Check the network and refresh mount status before retrying.";

bool argumentContainsNul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

bool refused(const std::string& executable, const std::vector<std::string>& arguments,
             const std::optional<SecretString>& secret, std::int64_t outputLimit) {
    if (argumentContainsNul(executable)) return true;
    for (const std::string& argument : arguments) {
        if (argumentContainsNul(argument)) return true;
    }
    if (secret &&
        (secret->size() > longestTypedSecret || text::containsControlCharacters(secret->reveal())))
        return true;
    return outputLimit < 1;
}

// Canonical input and signals on, echo off; carriage return + line feed on output; every special
// character disabled.
termios terminalSettings() {
    termios settings{};
    settings.c_iflag = ICRNL;
    settings.c_oflag = OPOST | ONLCR;
    settings.c_cflag = CS8 | CREAD;
    settings.c_lflag = ICANON | ISIG;
    for (cc_t& character : settings.c_cc) character = _POSIX_VDISABLE;
    cfsetispeed(&settings, B9600);
    cfsetospeed(&settings, B9600);
    return settings;
}

// Appends the bytes as UTF-8 with every invalid sequence replaced by U+FFFD. The room is
// reserved first, so that no buffer holding output (and with it perhaps the password) is
// reallocated and freed unwiped on the way.
void appendDecodedLossily(std::string_view bytes, std::string& out) {
    out.reserve(out.size() + 3 * bytes.size());
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto length = static_cast<std::int32_t>(bytes.size());
    for (std::int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(data, i, length, c);
        if (c < 0) c = 0xFFFD;
        std::uint8_t encoded[4];
        std::int32_t size = 0;
        U8_APPEND_UNSAFE(encoded, size, c);
        out.append(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(size));
    }
}

using platform::UniqueFd;

// Opens both sides of a new pseudo-terminal close-on-exec, so that neither can leak into a child
// another thread starts meanwhile, and gives it the runner's settings. The terminal side is kept
// above the standard descriptors so that the child's dup2 always clears close-on-exec.
bool openTerminal(UniqueFd& controller, UniqueFd& terminal) {
    controller.reset(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!controller.valid() || grantpt(controller.get()) != 0 || unlockpt(controller.get()) != 0)
        return false;
    char name[128];
    if (ptsname_r(controller.get(), name, sizeof name) != 0) return false;
    terminal.reset(open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!terminal.valid()) return false;
    if (terminal.get() <= STDERR_FILENO) {
        terminal.reset(fcntl(terminal.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
        if (!terminal.valid()) return false;
    }
    const termios settings = terminalSettings();
    return tcsetattr(terminal.get(), TCSANOW, &settings) == 0;
}

// Leaves a child whose execve failed. The raw system call skips the exit hooks that a sanitizer
// runtime wraps around _exit: they would check the copy of the parent's threads the child holds,
// report one that had ended but was not joined yet, and change the exit status.
[[noreturn]] void leaveChild(int status) {
    for (;;) syscall(SYS_exit_group, status);
}

// In the child between fork and execve: only async-signal-safe calls.
[[noreturn]] void becomeTool(int terminal, const char* path, char* const* argv, char* const* envp) {
    // A session of its own, with the new terminal as its controlling terminal.
    if (setsid() < 0 || ioctl(terminal, TIOCSCTTY, 0) != 0) leaveChild(127);
    if (dup2(terminal, STDIN_FILENO) < 0 || dup2(terminal, STDOUT_FILENO) < 0 ||
        dup2(terminal, STDERR_FILENO) < 0)
        leaveChild(127);
    if (close_range(STDERR_FILENO + 1, ~0U, 0) != 0) {
        for (int fd = STDERR_FILENO + 1; fd < 65536; ++fd) close(fd);
    }
    // Ignored signals (SIGPIPE among them) would stay ignored across execve.
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) sigaction(signal, &standard, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(path, argv, envp);
    leaveChild(127);
}

// The password line, zeroed on every way out.
class PasswordLine {
  public:
    explicit PasswordLine(const std::optional<SecretString>& secret) {
        if (!secret) return;
        bytes_.reserve(secret->size() + 1);
        bytes_.append(secret->reveal());
        bytes_.push_back('\n');
    }
    ~PasswordLine() { wipeString(bytes_); }
    PasswordLine(const PasswordLine&) = delete;
    PasswordLine& operator=(const PasswordLine&) = delete;

    const std::string& bytes() const { return bytes_; }

  private:
    std::string bytes_;
};

// Bytes that may hold the password (the tool's own output can), zeroed on every way out.
struct WipedBytes {
    std::string bytes;
    WipedBytes() = default;
    WipedBytes(const WipedBytes&) = delete;
    WipedBytes& operator=(const WipedBytes&) = delete;
    ~WipedBytes() { wipeString(bytes); }
};

// Ends the tool on every failure after it started: its session's process group and the tool itself
// are killed, then reaped within 25 tries or handed to the late reaper.
class RunningTool {
  public:
    explicit RunningTool(pid_t pid) : pid_(pid) {}
    ~RunningTool() {
        if (reaped_) return;
        killProcessGroup(pid_);
        kill(pid_, SIGKILL);
        reapWithin(pid_, secureReapTries);
    }
    RunningTool(const RunningTool&) = delete;
    RunningTool& operator=(const RunningTool&) = delete;

    void markReaped() { reaped_ = true; }

  private:
    pid_t pid_;
    bool reaped_ = false;
};

// Whether the lower-cased text holds a prompt word. Both words are ASCII, no other character
// lower-cases to one of their letters, and a byte that is no UTF-8 never decodes to ASCII, so
// comparing the raw bytes ignoring ASCII case finds exactly what decoding and lower-casing
// would, without a copy of the output.
bool containsPromptWord(std::string_view window) {
    const auto containsIgnoringAsciiCase = [window](std::string_view word) {
        const auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        };
        return std::search(window.begin(), window.end(), word.begin(), word.end(),
                           [&](char a, char b) { return lower(a) == b; }) != window.end();
    };
    return containsIgnoringAsciiCase("password:") || containsIgnoringAsciiCase("password for");
}

}  // namespace

SecureProcessResult SecureProcessRunner::run(const std::string& executable,
                                             const std::vector<std::string>& arguments,
                                             const std::optional<SecretString>& secret,
                                             double timeout, std::int64_t outputLimit,
                                             std::stop_token stop) {
    if (stop.stop_requested()) throw CancellationError();
    if (refused(executable, arguments, secret, outputLimit))
        throw PondrixError::message(refusedText);

    std::vector<std::string> argumentCopies{executable};
    argumentCopies.insert(argumentCopies.end(), arguments.begin(), arguments.end());
    CStringVector argv(std::move(argumentCopies));
    CStringVector envp(childEnvironment(executable));

    UniqueFd controller;
    UniqueFd terminal;
    if (!openTerminal(controller, terminal)) throw PondrixError::message(startFailedText);
    const pid_t pid = fork();
    if (pid < 0) throw PondrixError::message(startFailedText);
    if (pid == 0) becomeTool(terminal.get(), executable.c_str(), argv.get(), envp.get());
    RunningTool tool(pid);
    // Only the tool holds the terminal side now, so its exit ends our reads.
    terminal.reset();

    // A blocking read would hold the loop past its deadline and its cancellation.
    if (!setNonBlocking(controller.get())) throw PondrixError::message(startFailedText);
    const auto start = std::chrono::steady_clock::now();
    PasswordLine line(secret);
    std::size_t written = 0;
    bool typingStarted = false;
    const auto stillToType = [&] { return secret && written < line.bytes().size(); };

    if (stop.stop_requested()) throw PondrixError::cancelled();

    WipedBytes output;
    WipedBytes prompt;
    std::string& collected = output.bytes;
    std::string& window = prompt.bytes;
    collected.reserve(static_cast<std::size_t>(std::min<std::int64_t>(outputLimit, 65536)));
    bool truncated = false;
    char buffer[secureReadSize];
    // Reads what the terminal has, by the output limit's room rule; further output is read and
    // dropped so that the tool never blocks on a full terminal.
    const auto readAvailable = [&](bool feedWindow) {
        bool any = false;
        for (;;) {
            const ssize_t count = read(controller.get(), buffer, secureReadSize);
            if (count <= 0) break;
            any = true;
            const std::int64_t room = outputLimit - static_cast<std::int64_t>(collected.size());
            if (room < count) truncated = true;
            if (room > 0)
                collected.append(buffer,
                                 static_cast<std::size_t>(std::min<std::int64_t>(room, count)));
            if (feedWindow && stillToType()) {
                window.append(buffer, static_cast<std::size_t>(count));
                if (window.size() > promptWindowSize)
                    window.erase(0, window.size() - promptWindowSize);
            }
        }
        return any;
    };

    int waitStatus = 0;
    for (;;) {
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        if (!(elapsed.count() < timeout))
            throw MountFailure(ConnectionEventReason::timedOut, timedOutText);

        pollfd watched{controller.get(), POLLIN, 0};
        poll(&watched, 1, securePollMilliseconds);
        const bool arrived = readAvailable(true);

        if (stillToType() && (typingStarted || (arrived && containsPromptWord(window)))) {
            termios current{};
            if (tcgetattr(controller.get(), &current) != 0 || (current.c_lflag & (ECHO | ECHONL)))
                throw PondrixError::message(insecurePromptText);
            errno = 0;
            const ssize_t count = write(controller.get(), line.bytes().data() + written,
                                        line.bytes().size() - written);
            if (count >= 1) {
                written += static_cast<std::size_t>(count);
            } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                throw PondrixError::message(submitFailedText);
            }
            typingStarted = true;
        }

        const pid_t waited = waitpid(pid, &waitStatus, WNOHANG);
        if (waited == pid) {
            tool.markReaped();
            break;
        }
        if (waited < 0 && errno != EINTR) throw PondrixError::message(observeFailedText);
        if (stop.stop_requested()) throw PondrixError::cancelled();
    }

    readAvailable(false);
    SecureProcessResult result;
    result.status = childStatus(waitStatus);
    result.passwordSupplied = secret && written == line.bytes().size();
    result.outputTruncated = truncated;
    if (!(secret && truncated)) {
        WipedBytes decoded;
        appendDecodedLossily(collected, decoded.bytes);
        const std::optional<std::size_t> limit =
            outputLimit == defaultOutputLimit ? std::optional<std::size_t>(4000) : std::nullopt;
        result.output = MountIdentity::redactCredentials(decoded.bytes, secret, limit);
    }
    return result;
}

}  // namespace drivlet
