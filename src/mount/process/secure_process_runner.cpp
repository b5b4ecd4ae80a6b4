#include "mount/process/secure_process_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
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
#include "platform/processes/child_wait.hpp"
#include "platform/processes/children.hpp"
#include "platform/system/pipes.hpp"
#include "platform/system/stop_wake.hpp"

namespace drivlet {

namespace {

constexpr std::size_t secureReadSize = 4096;
constexpr std::size_t promptWindowSize = 2048;
constexpr std::size_t longestTypedSecret = 900;
// How long a killed tool is waited for before the reaping thread takes it.
constexpr std::chrono::milliseconds reapWait{500};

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
// another thread starts meanwhile, and gives it the runner's settings. The tool opens the
// terminal side again by its name, `name`, which makes it the controlling terminal of its
// session.
bool openTerminal(UniqueFd& controller, UniqueFd& terminal, std::string& name) {
    controller.reset(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!controller.valid() || grantpt(controller.get()) != 0 || unlockpt(controller.get()) != 0)
        return false;
    char path[128];
    if (ptsname_r(controller.get(), path, sizeof path) != 0) return false;
    name = path;
    terminal.reset(open(path, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!terminal.valid()) return false;
    const termios settings = terminalSettings();
    return tcsetattr(terminal.get(), TCSANOW, &settings) == 0;
}

// Whether a start failed for want of a process or a descriptor (the system could not make the
// child), rather than because the tool could not be executed in it.
bool outOfResources(int error) {
    return error == EAGAIN || error == ENOMEM || error == EMFILE || error == ENFILE;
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
// are killed, then reaped within half a second or left to the reaping thread.
class RunningTool {
  public:
    explicit RunningTool(platform::OwnedChild child) : child_(std::move(child)) {}
    ~RunningTool() {
        if (child_.reaped()) return;
        child_.killGroup();
        child_.kill();
        child_.reapWithin(reapWait);
    }
    RunningTool(const RunningTool&) = delete;
    RunningTool& operator=(const RunningTool&) = delete;

    platform::OwnedChild& operator*() { return child_; }
    platform::OwnedChild* operator->() { return &child_; }

  private:
    platform::OwnedChild child_;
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

    const platform::StopWake wake(stop);
    if (!wake.usable()) throw PondrixError::message(startFailedText);
    UniqueFd controller;
    UniqueFd terminal;
    std::string terminalName;
    if (!openTerminal(controller, terminal, terminalName))
        throw PondrixError::message(startFailedText);
    platform::ProgramChild program(executable, {executable}, childEnvironment(executable));
    program.arguments.insert(program.arguments.end(), arguments.begin(), arguments.end());
    program.group = platform::ChildGroup::session;
    program.terminal = terminalName;
    std::optional<platform::OwnedChild> started = platform::startOwnedProgram(program);
    const int startError = errno;
    // Only the tool holds the terminal side now, so its exit ends our reads.
    terminal.reset();
    if (!started) {
        if (outOfResources(startError)) throw PondrixError::message(startFailedText);
        // The tool could not be executed: it ends at once with 127, having written nothing.
        return SecureProcessResult{127, "", false, false};
    }
    RunningTool tool(std::move(*started));

    // A blocking read would hold the loop past its deadline and its cancellation.
    if (!platform::setNonBlocking(controller.get())) throw PondrixError::message(startFailedText);
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(timeout));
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

    std::optional<platform::ChildEnd> end;
    // Once the tool's side is closed the terminal reads as hung up for good: not waited on.
    bool hungUp = false;
    for (;;) {
        if (std::chrono::steady_clock::now() >= deadline)
            throw MountFailure(ConnectionEventReason::timedOut, timedOutText);

        // The thread sleeps until the tool writes, can be typed to, ends, or the run is stopped
        // or out of time.
        const short wanted =
            static_cast<short>(POLLIN | (typingStarted && stillToType() ? POLLOUT : 0));
        pollfd watched[2] = {{hungUp ? -1 : controller.get(), wanted, 0},
                             {tool->pidfd(), POLLIN, 0}};
        const platform::ChildWait woke = platform::waitForChild(watched, wake, deadline);
        if (woke == platform::ChildWait::failed) throw PondrixError::message(observeFailedText);
        if (woke == platform::ChildWait::stopped) throw PondrixError::cancelled();
        const bool arrived = readAvailable(true);
        if ((watched[0].revents & (POLLHUP | POLLERR)) != 0) hungUp = true;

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

        if (watched[1].revents != 0 && (end = tool->reapIfEnded())) break;
    }

    readAvailable(false);
    SecureProcessResult result;
    result.status = end->status();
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
