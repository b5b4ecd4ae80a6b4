#include "platform/service/socket_line.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace drivlet::platform {

namespace {

// How long one wait may last before the stop token is looked at again.
constexpr std::chrono::milliseconds kSlice{20};

// Waits for the event; returns line when ready, or the reason to give up.
LineStatus waitFor(int fd, short events, Deadline deadline, const std::stop_token& stop) {
    while (true) {
        if (stop.stop_requested()) return LineStatus::cancelled;
        // A token that can never stop needs no look now and then: wait for the whole time.
        const bool sliced = stop.stop_possible();
        std::optional<std::chrono::milliseconds> wait;
        if (sliced) wait = kSlice;
        if (deadline) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= *deadline) return LineStatus::timedOut;
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now);
            wait = wait ? std::min(*wait, left) : left;
        }
        struct pollfd entry {
            fd, events, 0
        };
        const int ready = ::poll(&entry, 1, wait ? static_cast<int>(wait->count()) : -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return LineStatus::failed;
        }
        if (ready > 0) return LineStatus::line;
    }
}

}  // namespace

Deadline deadlineAfter(double seconds) {
    return std::chrono::steady_clock::now() +
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(
               std::chrono::duration<double>(seconds));
}

LineStatus readLine(int fd, std::string& line, std::size_t maxBytes, Deadline deadline,
                    std::stop_token stop) {
    line.clear();
    char buffer[4096];
    while (true) {
        const LineStatus ready = waitFor(fd, POLLIN, deadline, stop);
        if (ready != LineStatus::line) return ready;
        const ssize_t count = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (count < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            if (errno == ECONNRESET || errno == EPIPE) return LineStatus::closed;
            return LineStatus::failed;
        }
        if (count == 0) return LineStatus::closed;
        const std::string_view chunk(buffer, static_cast<std::size_t>(count));
        const auto feed = chunk.find('\n');
        const auto take = feed == std::string_view::npos ? chunk.size() : feed;
        if (line.size() + take > maxBytes) return LineStatus::tooLong;
        line.append(chunk.substr(0, take));
        if (feed != std::string_view::npos) return LineStatus::line;
    }
}

LineStatus writeLine(int fd, std::string_view text, Deadline deadline, std::stop_token stop) {
    std::string data(text);
    data.push_back('\n');
    std::size_t sent = 0;
    while (sent < data.size()) {
        const LineStatus ready = waitFor(fd, POLLOUT, deadline, stop);
        if (ready != LineStatus::line) return ready;
        const ssize_t count =
            ::send(fd, data.data() + sent, data.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (count < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            if (errno == ECONNRESET || errno == EPIPE) return LineStatus::closed;
            return LineStatus::failed;
        }
        sent += static_cast<std::size_t>(count);
    }
    return LineStatus::line;
}

}  // namespace drivlet::platform
