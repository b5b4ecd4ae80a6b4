#include "platform/desktop/display_answer.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/system/unique_fd.hpp"

namespace drivlet::platform {

namespace {

using Clock = std::chrono::steady_clock;

std::string valueOf(const EnvironmentLookup& environment, const char* name) {
    const char* value = environment(name);
    return value != nullptr ? std::string(value) : std::string();
}

// A number as the X library reads one, with strtoul in base 10 (leading blanks and a sign
// included, a value past the range wrapped as the library's int takes it): the first character
// after it in `end`. None where no digit follows.
std::optional<int> xNumber(const char* text, const char** end) {
    char* after = nullptr;
    const unsigned long value = std::strtoul(text, &after, 10);
    *end = after;
    if (after == text) return std::nullopt;
    return static_cast<int>(value);
}

// DISPLAY's "[protocol/][host]:number[.screen]", read as the X library reads it (the protocol
// ends at the last "/", the host at the last ":"), and the places it then connects to, in its
// order: the server's local sockets (abstract first) for no host or the host "unix", and, with
// neither a host nor a protocol, then TCP on the local host; TCP port 6000 + number on a numeric
// or local host otherwise. A protocol the library does not know reaches nothing.
std::optional<DisplayPlace> x11Place(const std::string& display) {
    if (display.empty()) return std::nullopt;
    std::string rest = display;
    std::optional<std::string> protocol;
    if (const auto slash = rest.rfind('/'); slash != std::string::npos) {
        protocol = rest.substr(0, slash);
        rest = rest.substr(slash + 1);
    }
    const auto colon = rest.rfind(':');
    if (colon == std::string::npos) return std::nullopt;
    std::string host = rest.substr(0, colon);
    const std::string numbers = rest.substr(colon + 1);
    const char* end = nullptr;
    const std::optional<int> number = xNumber(numbers.c_str(), &end);
    if (!number) return std::nullopt;
    if (*end != '\0') {
        const char* screen = end + 1;
        if (*end != '.' || !xNumber(screen, &end) || *end != '\0') return std::nullopt;
    }
    DisplayPlace place;
    place.choice = "DISPLAY=" + display;
    place.protocol = DisplayProtocol::x11;
    const bool unixProtocol = protocol == "unix";
    if (host.empty() || host == "unix" || unixProtocol) {
        // The local sockets serve no other protocol; an empty host reaches TCP only when no
        // protocol is named.
        if (protocol && !unixProtocol) return std::nullopt;
        const std::string path = "/tmp/.X11-unix/X" + std::to_string(*number);
        place.unixSockets = {std::string(1, '\0') + path, path};
        if (protocol || !host.empty()) return place;
        host = "localhost";
    } else if (protocol && protocol != "tcp" && protocol != "inet" && protocol != "inet6") {
        return std::nullopt;
    }
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    const bool takesIPv4 = protocol != "inet6";
    const bool takesIPv6 = protocol != "inet";
    if (host == "localhost") {
        if (takesIPv4) place.tcpHosts.push_back("127.0.0.1");
        if (takesIPv6) place.tcpHosts.push_back("::1");
    } else {
        in6_addr address6{};
        in_addr address4{};
        if (takesIPv4 && ::inet_pton(AF_INET, host.c_str(), &address4) == 1) {
            place.tcpHosts = {host};
        } else if (takesIPv6 && ::inet_pton(AF_INET6, host.c_str(), &address6) == 1) {
            place.tcpHosts = {host};
        } else {
            return std::nullopt;
        }
    }
    // The port as the library's unsigned short takes 6000 + number.
    place.tcpPort = static_cast<std::uint16_t>(6000 + static_cast<unsigned>(*number));
    return place;
}

// WAYLAND_DISPLAY (default "wayland-0"): an absolute path, or a name in XDG_RUNTIME_DIR.
std::optional<DisplayPlace> waylandPlace(const EnvironmentLookup& environment) {
    std::string name = valueOf(environment, "WAYLAND_DISPLAY");
    if (name.empty()) name = "wayland-0";
    const std::string choice = "WAYLAND_DISPLAY=" + name;
    std::string path = name;
    if (name.front() != '/') {
        const std::string runtime = valueOf(environment, "XDG_RUNTIME_DIR");
        if (runtime.empty()) return std::nullopt;
        path = runtime + "/" + name;
    }
    if (path.size() >= sizeof(sockaddr_un::sun_path)) return std::nullopt;
    DisplayPlace place;
    place.choice = choice;
    place.protocol = DisplayProtocol::wayland;
    place.unixSockets = {path};
    return place;
}

std::vector<std::string> platformsToTry(const EnvironmentLookup& environment) {
    std::string list = valueOf(environment, "QT_QPA_PLATFORM");
    if (list.empty())
        list = valueOf(environment, "XDG_SESSION_TYPE") == "wayland" ? "wayland;xcb" : "xcb";
    std::vector<std::string> platforms;
    std::size_t start = 0;
    while (start <= list.size()) {
        const auto end = std::min(list.find(';', start), list.size());
        std::string entry = list.substr(start, end - start);
        // "xcb:option=value": the platform's options follow its name.
        if (const auto colon = entry.find(':'); colon != std::string::npos) entry.resize(colon);
        if (!entry.empty()) platforms.push_back(entry);
        start = end + 1;
    }
    return platforms;
}

// The protocol's first question: an X11 connection set-up (little-endian, protocol 11.0, no
// authorisation: a server that wants one replies with its refusal, which is an answer), or a
// Wayland display's sync request.
std::string questionFor(DisplayProtocol protocol) {
    if (protocol == DisplayProtocol::x11) return std::string("l\0\x0b\0\0\0\0\0\0\0\0\0", 12);
    const std::array<std::uint32_t, 3> words = {1, (12u << 16) | 0u, 2};
    return std::string(reinterpret_cast<const char*>(words.data()), sizeof words);
}

int millisecondsUntil(Clock::time_point deadline) {
    // Rounded up: a wait rounded down would end just before the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits for `events` on the socket until the deadline; false when the deadline passed first.
bool waitFor(int fd, short events, Clock::time_point deadline, short* seen) {
    for (;;) {
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, millisecondsUntil(deadline));
        if (ready > 0) {
            *seen = entry.revents;
            return true;
        }
        if (ready == 0 && Clock::now() >= deadline) return false;
        if (ready == 0) continue;
        if (errno != EINTR) {
            *seen = POLLERR;
            return true;
        }
    }
}

enum class Connection { made, refused, pending };

// One non-blocking TCP connect; `pending` when the deadline passed while it was being made.
Connection connectTo(const UniqueFd& fd, const sockaddr* address, socklen_t length,
                     Clock::time_point deadline) {
    if (::connect(fd.get(), address, length) == 0) return Connection::made;
    if (errno != EINPROGRESS && errno != EAGAIN && errno != EINTR) return Connection::refused;
    short seen = 0;
    if (!waitFor(fd.get(), POLLOUT, deadline, &seen)) return Connection::pending;
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0)
        return Connection::refused;
    return Connection::made;
}

// A UNIX socket's connect as the window system's libraries make it: a blocking connect, which
// waits for as long as the server's queue of connections is full (a server that accepts nothing
// more). The kernel's own wait is bounded by the deadline (the send timeout bounds a UNIX
// socket's connect); `pending` when the queue stayed full until then. The socket is left
// non-blocking. `error` learns why a connect was refused.
Connection connectLocal(const UniqueFd& fd, const sockaddr* address, socklen_t length,
                        Clock::time_point deadline, int* error) {
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - Clock::now());
        // A timeout of zero would be no bound at all.
        if (left.count() <= 0) return Connection::pending;
        timeval bound{};
        bound.tv_sec = static_cast<time_t>(left.count() / 1000000);
        bound.tv_usec = static_cast<suseconds_t>(left.count() % 1000000);
        if (::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound) != 0) {
            *error = errno;
            return Connection::refused;
        }
        if (::connect(fd.get(), address, length) == 0) break;
        // Interrupted, or woken before the bound ran out: the wait goes on for what is left.
        if (errno == EINTR || errno == EAGAIN) continue;
        *error = errno;
        return Connection::refused;
    }
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
        *error = errno;
        return Connection::refused;
    }
    return Connection::made;
}

// The question asked on a connection made, and the wait for the reply.
DisplayAnswer ask(const UniqueFd& fd, const std::string& question, Clock::time_point deadline,
                  bool* open) {
    *open = false;
    std::size_t sent = 0;
    while (sent < question.size()) {
        const ssize_t written =
            ::send(fd.get(), question.data() + sent, question.size() - sent, MSG_NOSIGNAL);
        if (written > 0) {
            sent += static_cast<std::size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            short seen = 0;
            if (!waitFor(fd.get(), POLLOUT, deadline, &seen)) return DisplayAnswer::silent;
            continue;
        }
        // The server closed the connection: it was there and has said its word.
        return DisplayAnswer::answers;
    }
    short seen = 0;
    if (!waitFor(fd.get(), POLLIN, deadline, &seen)) return DisplayAnswer::silent;
    *open = (seen & (POLLHUP | POLLERR)) == 0;
    return DisplayAnswer::answers;
}

// What one address of a place gave, once its connect is through: on a connection made, the
// display's answer to the question (the connection handed over when it answered and stays open);
// `whenRefused` where nothing took it.
std::optional<DisplayAnswer> outcomeOf(Connection connection, UniqueFd fd,
                                       std::optional<DisplayAnswer> whenRefused,
                                       const std::string& question, Clock::time_point deadline,
                                       UniqueFd* answered) {
    switch (connection) {
        case Connection::refused:
            return whenRefused;
        case Connection::pending:
            return DisplayAnswer::unaccepted;
        case Connection::made:
            break;
    }
    bool open = false;
    const DisplayAnswer answer = ask(fd, question, deadline, &open);
    if (open && answered != nullptr) *answered = std::move(fd);
    return answer;
}

// One TCP address of the place: nothing there, or what the display did.
std::optional<DisplayAnswer> askOverTCP(int family, const sockaddr* address, socklen_t length,
                                        const std::string& question, Clock::time_point deadline,
                                        UniqueFd* answered) {
    UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid()) return std::nullopt;
    const Connection connection = connectTo(fd, address, length, deadline);
    return outcomeOf(connection, std::move(fd), std::nullopt, question, deadline, answered);
}

// One local socket of the place (a leading '\0' marks one in the abstract namespace): nothing
// there, or what the display did. Where the X library gives up at an abstract socket (a failure
// other than nothing there), the display is not there for the toolkit either.
std::optional<DisplayAnswer> askLocally(const std::string& path, const std::string& question,
                                        Clock::time_point deadline, UniqueFd* answered) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) return std::nullopt;
    std::memcpy(address.sun_path, path.data(), path.size());
    const bool abstract = path.front() == '\0';
    // An abstract address is exactly as long as its name; a path ends at its terminator.
    const socklen_t length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + (abstract ? 0 : 1));
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return std::nullopt;
    int error = 0;
    const Connection connection =
        connectLocal(fd, reinterpret_cast<const sockaddr*>(&address), length, deadline, &error);
    const bool givesUp = abstract && error != ENOENT && error != ECONNREFUSED;
    return outcomeOf(connection, std::move(fd),
                     givesUp ? std::optional(DisplayAnswer::notThere) : std::nullopt, question,
                     deadline, answered);
}

}  // namespace

std::vector<DisplayPlace> displaysToAsk(const EnvironmentLookup& environment) {
    std::vector<DisplayPlace> places;
    for (const std::string& platform : platformsToTry(environment)) {
        std::optional<DisplayPlace> place;
        if (platform == "xcb") {
            place = x11Place(valueOf(environment, "DISPLAY"));
        } else if (platform.rfind("wayland", 0) == 0) {
            place = waylandPlace(environment);
        } else {
            break;
        }
        if (place) places.push_back(std::move(*place));
    }
    return places;
}

DisplayAnswer askDisplay(const DisplayPlace& place, std::chrono::milliseconds bound,
                         UniqueFd* answered) {
    const Clock::time_point deadline = Clock::now() + bound;
    const std::string question = questionFor(place.protocol);
    for (const std::string& path : place.unixSockets)
        if (const auto answer = askLocally(path, question, deadline, answered)) return *answer;
    for (const std::string& host : place.tcpHosts) {
        sockaddr_in address4{};
        sockaddr_in6 address6{};
        std::optional<DisplayAnswer> answer;
        if (::inet_pton(AF_INET, host.c_str(), &address4.sin_addr) == 1) {
            address4.sin_family = AF_INET;
            address4.sin_port = htons(place.tcpPort);
            answer = askOverTCP(AF_INET, reinterpret_cast<const sockaddr*>(&address4),
                                sizeof address4, question, deadline, answered);
        } else if (::inet_pton(AF_INET6, host.c_str(), &address6.sin6_addr) == 1) {
            address6.sin6_family = AF_INET6;
            address6.sin6_port = htons(place.tcpPort);
            answer = askOverTCP(AF_INET6, reinterpret_cast<const sockaddr*>(&address6),
                                sizeof address6, question, deadline, answered);
        }
        if (answer) return *answer;
    }
    return DisplayAnswer::notThere;
}

std::optional<SilentDisplay> firstSilentDisplay(const std::vector<DisplayPlace>& places,
                                                std::chrono::milliseconds bound,
                                                UniqueFd* answered) {
    for (const DisplayPlace& place : places) {
        switch (const DisplayAnswer answer = askDisplay(place, bound, answered)) {
            case DisplayAnswer::answers:
                return std::nullopt;
            case DisplayAnswer::silent:
            case DisplayAnswer::unaccepted:
                return SilentDisplay{place, answer};
            case DisplayAnswer::notThere:
                break;
        }
    }
    return std::nullopt;
}

}  // namespace drivlet::platform
