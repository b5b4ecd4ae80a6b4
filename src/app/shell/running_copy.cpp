#include "app/shell/running_copy.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "base/posix_error.hpp"
#include "platform/service/peer_credentials.hpp"

namespace drivlet {

namespace {

using platform::UniqueFd;

constexpr std::string_view kDelivered = "ok\n";

double monotonicSeconds() {
    timespec time{};
    ::clock_gettime(CLOCK_MONOTONIC, &time);
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
}

int millisecondsUntil(double deadline) {
    const double left = deadline - monotonicSeconds();
    return left <= 0 ? 0 : static_cast<int>(left * 1000) + 1;
}

bool socketAddress(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

// Waits for `events` on `fd` until the deadline; false on timeout, on error, or as soon as
// `wake` (when given) becomes readable.
bool waitFor(int fd, short events, double deadline, int wake = -1) {
    for (;;) {
        pollfd entries[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
        const int ready = ::poll(entries, wake >= 0 ? 2 : 1, millisecondsUntil(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || (wake >= 0 && (entries[1].revents & POLLIN))) return false;
        return true;
    }
}

bool writeAll(int fd, std::string_view bytes, double deadline) {
    while (!bytes.empty()) {
        const ssize_t written = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && errno == EAGAIN) {
            if (!waitFor(fd, POLLOUT, deadline)) return false;
            continue;
        }
        if (written <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Everything the peer sends until it shuts down its side; none when it sends too much, too
// slowly, or fails.
std::optional<std::string> readToEnd(int fd, std::size_t limit, double deadline, int wake = -1) {
    std::string bytes;
    char buffer[4096];
    for (;;) {
        if (!waitFor(fd, POLLIN, deadline, wake)) return std::nullopt;
        const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
        if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (count < 0) return std::nullopt;
        if (count == 0) return bytes;
        if (bytes.size() + static_cast<std::size_t>(count) > limit) return std::nullopt;
        bytes.append(buffer, static_cast<std::size_t>(count));
    }
}

std::vector<std::string> messageLines(std::string_view message) {
    std::vector<std::string> lines;
    while (!message.empty()) {
        const std::size_t end = message.find('\n');
        const std::string_view line = message.substr(0, end);
        if (!line.empty()) lines.emplace_back(line);
        if (end == std::string_view::npos) break;
        message.remove_prefix(end + 1);
    }
    return lines;
}

}  // namespace

std::string RunningCopyListener::socketPath(std::string_view dataFolder) {
    std::string path(dataFolder);
    path += '/';
    path += socketName;
    return path;
}

RunningCopyListener::RunningCopyListener(MainExecutor& executor, std::string socketPath,
                                         Handler handler)
    : executor_(executor),
      socketPath_(std::move(socketPath)),
      handler_(std::make_shared<Handler>(std::move(handler))) {
    sockaddr_un address{};
    if (!socketAddress(socketPath_, address)) throw PosixError(ENAMETOOLONG);

    // The caller holds the lock, so a socket here belongs to a copy that is gone.
    struct stat existing {};
    if (::lstat(socketPath_.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode)) throw PosixError(EEXIST);
        if (::unlink(socketPath_.c_str()) != 0 && errno != ENOENT) throwPosixErrorFromErrno();
    }

    listener_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener_.valid()) throwPosixErrorFromErrno();
    if (::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        throwPosixErrorFromErrno();
    struct stat bound {};
    if (::chmod(socketPath_.c_str(), 0600) != 0 || ::lstat(socketPath_.c_str(), &bound) != 0) {
        const int error = errno;
        ::unlink(socketPath_.c_str());
        throw PosixError(error);
    }
    device_ = bound.st_dev;
    inode_ = bound.st_ino;
    if (::listen(listener_.get(), 16) != 0) {
        const int error = errno;
        ::unlink(socketPath_.c_str());
        throw PosixError(error);
    }
    wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake_.valid()) {
        const int error = errno;
        ::unlink(socketPath_.c_str());
        throw PosixError(error);
    }
    worker_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

RunningCopyListener::~RunningCopyListener() {
    worker_.request_stop();
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_.get(), &one, sizeof one);
    if (worker_.joinable()) worker_.join();
    struct stat current {};
    if (::lstat(socketPath_.c_str(), &current) == 0 && current.st_dev == device_ &&
        current.st_ino == inode_)
        ::unlink(socketPath_.c_str());
}

void RunningCopyListener::run(std::stop_token stop) {
    while (!stop.stop_requested()) {
        pollfd entries[2] = {{listener_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
        const int ready = ::poll(entries, 2, -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0 || (entries[1].revents & POLLIN)) return;
        if (!(entries[0].revents & POLLIN)) continue;
        UniqueFd connection(
            ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!connection.valid()) continue;
        serve(connection.get());
    }
}

void RunningCopyListener::serve(int connection) {
    const auto peer = platform::peerCredentials(connection);
    if (!peer || peer->uid != ::geteuid()) return;  // closed without an answer
    const double deadline = monotonicSeconds() + messageTimeoutSeconds;
    // A slow peer never holds up the listener's end.
    const std::optional<std::string> message =
        readToEnd(connection, maxMessageBytes, deadline, wake_.get());
    if (!message) return;
    std::vector<std::string> urls = messageLines(*message);
    executor_.post(
        [handler = handler_, urls = std::move(urls)]() mutable { (*handler)(std::move(urls)); });
    writeAll(connection, kDelivered, deadline);
}

bool forwardToRunningCopy(const std::string& socketPath, const std::vector<std::string>& urls,
                          double timeoutSeconds) {
    sockaddr_un address{};
    if (!socketAddress(socketPath, address)) return false;
    std::string message;
    for (const std::string& url : urls) {
        // A line break would split one URL into two; such an argument is no URL.
        if (url.find_first_of("\r\n") != std::string::npos) return false;
        message += url;
        message += '\n';
    }
    if (message.size() > RunningCopyListener::maxMessageBytes) return false;

    const double deadline = monotonicSeconds() + timeoutSeconds;
    for (;;) {
        UniqueFd connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!connection.valid()) return false;
        if (::connect(connection.get(), reinterpret_cast<const sockaddr*>(&address),
                      sizeof address) == 0) {
            // The listener must run as this user too, or it is not our first copy.
            const auto peer = platform::peerCredentials(connection.get());
            if (!peer || peer->uid != ::geteuid()) return false;
            if (!writeAll(connection.get(), message, deadline)) return false;
            ::shutdown(connection.get(), SHUT_WR);
            const auto answer = readToEnd(connection.get(), kDelivered.size(), deadline);
            return answer && *answer == kDelivered;
        }
        const int error = errno;
        if (error != ENOENT && error != ECONNREFUSED && error != EINTR) return false;
        if (monotonicSeconds() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace drivlet
