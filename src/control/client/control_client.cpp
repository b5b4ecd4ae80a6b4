#include "control/client/control_client.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>

#include "control/wire/control_codec.hpp"
#include "platform/service/peer_credentials.hpp"
#include "platform/system/unique_fd.hpp"

namespace drivlet {

namespace {

using platform::UniqueFd;
using Result = std::variant<ControlReply, ControlTransportError>;

std::string errorText(int code) {
    char buffer[256];
    return strerror_r(code, buffer, sizeof buffer);
}

ControlTransportError failedWithErrno(const char* what, int code) {
    return ControlTransportError::failed(std::string(what) + ": " + errorText(code) + ".");
}

timeval receiveTimeout(double seconds) {
    if (!(seconds >= 0.001)) seconds = 0.001;
    // A timeval holds far more than the longest wait a caller can ask for; keep it in range.
    if (seconds > 1e9) seconds = 1e9;
    double whole = 0;
    const double fraction = std::modf(seconds, &whole);
    timeval value{};
    value.tv_sec = static_cast<time_t>(whole);
    value.tv_usec = static_cast<suseconds_t>(fraction * 1000000);
    return value;
}

bool setBlocking(int fd, bool blocking) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0) return false;
    const int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return fcntl(fd, F_SETFL, wanted) == 0;
}

// Connects without blocking: a listener whose queue is full makes a blocking connect wait here,
// while a non-blocking one is refused at once (EAGAIN), as a busy listener refuses elsewhere.
std::optional<ControlTransportError> connectTo(int fd, const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    if (!setBlocking(fd, false)) return failedWithErrno("Could not reach Drivlet", errno);
    int status;
    do {
        status = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length);
    } while (status != 0 && errno == EINTR);
    if (status != 0) {
        const int code = errno;
        // Nothing listens there: no socket file, nor a folder for it (ENOTDIR), or none that
        // accepts.
        if (code == ECONNREFUSED || code == ENOENT || code == ENOTDIR || code == EAGAIN) {
            return ControlTransportError::notRunning();
        }
        return failedWithErrno("Could not reach Drivlet", code);
    }
    if (!setBlocking(fd, true)) return failedWithErrno("Could not reach Drivlet", errno);
    return std::nullopt;
}

std::optional<ControlTransportError> writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (written < 0) {
            if (errno == EINTR) continue;
            return failedWithErrno("Could not send the request to Drivlet", errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return std::nullopt;
}

// The request goes only to a program of this user: whatever listens at the path (a link in the
// control folder may lead anywhere) must run as the user who asks.
std::optional<ControlTransportError> foreignPeer(int fd, const std::string& path) {
    const auto peer = platform::peerCredentials(fd);
    if (!peer) {
        return ControlTransportError::failed("Could not tell which user listens at " + path +
                                             "; drivlet-cli sent it nothing.");
    }
    if (peer->uid == ::getuid()) return std::nullopt;
    return ControlTransportError::failed(
        "A program of another user (user " + std::to_string(peer->uid) + ") listens at " + path +
        "; drivlet-cli talks only to your own Drivlet and sent it nothing.");
}

}  // namespace

Result ControlClient::send(const ControlRequest& request, std::string_view socketURL,
                           double readTimeout, ControlCodec::ShareList shareList) {
    const std::string path(socketURL);
    if (path.size() > maxSocketPathBytes) {
        return ControlTransportError::failed("The control socket path is too long.");
    }

    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return failedWithErrno("Could not create a socket", errno);
    const timeval timeout = receiveTimeout(readTimeout);
    if (setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) {
        return failedWithErrno("Could not create a socket", errno);
    }
    if (auto refused = connectTo(fd.get(), path)) return *refused;
    if (auto stranger = foreignPeer(fd.get(), path)) return *stranger;

    std::string line;
    try {
        line = ControlCodec::encodeLine(request);
    } catch (const std::exception&) {
        return ControlTransportError::failed("Could not encode the request.");
    }
    if (auto failure = writeAll(fd.get(), line)) return *failure;

    // Room for the longest reply and the line feed the tool prints after it, taken at once: the
    // reply never moves while it grows, and only the pages it reaches are ever touched.
    std::string data;
    data.reserve(maxPendingReplyBytes + readChunkBytes + 1);
    std::size_t lineEnd = std::string::npos;
    char buffer[readChunkBytes];
    const auto tooLarge = [] {
        return ControlTransportError::failed("Drivlet sent a response that is too large.");
    };
    while (lineEnd == std::string::npos) {
        const ssize_t count = ::recv(fd.get(), buffer, sizeof buffer, 0);
        if (count < 0) {
            const int code = errno;
            if (code == EINTR) continue;
            if (code == EAGAIN || code == EWOULDBLOCK) return ControlTransportError::timedOut();
            return failedWithErrno("Could not read Drivlet's reply", code);
        }
        if (count == 0) {
            return ControlTransportError::failed("Drivlet closed the connection without replying.");
        }
        const std::size_t searchFrom = data.size();
        data.append(buffer, static_cast<std::size_t>(count));
        lineEnd = data.find('\n', searchFrom);
        // The limit is on the line itself, whatever pieces it came in: a line of the largest
        // size is read, one byte more is refused, also when its line feed came in the same read.
        if (std::min(lineEnd, data.size()) > maxPendingReplyBytes) return tooLarge();
    }
    data.resize(lineEnd);
    try {
        ControlResponse response = ControlCodec::decodeResponse(data, shareList);
        return ControlReply{std::move(response), std::move(data)};
    } catch (const ControlError& error) {
        return ControlTransportError::failed(error.message());
    }
}

}  // namespace drivlet
