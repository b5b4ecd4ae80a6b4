/*
 * Moves one line in either direction over a socket, keeping the waiting apart from the transfer.
 * readLine and writeLine both loop: waitFor sleeps in poll until the socket, the deadline or the
 * stop token ends the wait, then one non-blocking transfer is tried, and one that would block goes
 * back to waiting. LineStatus::line doubles as the go-ahead between these steps. The deadline is a
 * fixed point in time, so it covers the whole line and not each piece.
 */
#include "platform/service/socket_line.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>

#include "platform/system/stop_wake.hpp"
#include "platform/system/unique_fd.hpp"

namespace drivlet::platform {

namespace {

// Waits for the event; returns line when ready, or the reason to give up.
LineStatus waitFor(int fd, short events, Deadline deadline, const std::stop_token& stop,
                   const StopWake& wake) {
    while (true) {
        // Tested before the deadline, so a stop wins when both have come.
        if (stop.stop_requested()) return LineStatus::cancelled;
        int timeout = -1;
        if (deadline) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= *deadline) return LineStatus::timedOut;
            // Rounded up, because 0.4 ms cut down to 0 would make poll return at once and the loop
            // spin until the deadline. A wait beyond INT_MAX is capped and simply goes round
            // again.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now);
            timeout = static_cast<int>(std::min<std::int64_t>(left.count(), INT_MAX));
        }
        struct pollfd entries[2] = {{fd, events, 0}, {wake.fd(), POLLIN, 0}};
        const int ready = ::poll(entries, wake.fd() >= 0 ? 2 : 1, timeout);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return LineStatus::failed;
        }
        // Errors and hang-ups count as ready too, so that the following recv or sendmsg reports
        // the cause. After a wake or a poll timeout the loop's top finds the reason.
        if (ready > 0 && entries[0].revents != 0) return LineStatus::line;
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
    const StopWake wake(stop);
    if (!wake.usable()) return LineStatus::failed;
    char buffer[4096];
    while (true) {
        const LineStatus ready = waitFor(fd, POLLIN, deadline, stop, wake);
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
        // The line feed is not counted: with a limit of 10 and 8 bytes held, two more and a line
        // feed are taken, while three more end in tooLong.
        if (line.size() + take > maxBytes) return LineStatus::tooLong;
        line.append(chunk.substr(0, take));
        if (feed != std::string_view::npos) return LineStatus::line;
    }
}

LineStatus writeLine(int fd, std::string_view text, Deadline deadline, std::stop_token stop) {
    // The text and its line feed go out as two pieces of one message, so a large reply is not
    // copied only to add one byte.
    static constexpr char kLineFeed = '\n';
    iovec pieces[2] = {{const_cast<char*>(text.data()), text.size()},
                       {const_cast<char*>(&kLineFeed), 1}};
    std::size_t first = text.empty() ? 1 : 0;
    const StopWake wake(stop);
    if (!wake.usable()) return LineStatus::failed;
    while (first < 2) {
        const LineStatus ready = waitFor(fd, POLLOUT, deadline, stop, wake);
        if (ready != LineStatus::line) return ready;
        msghdr message{};
        message.msg_iov = pieces + first;
        message.msg_iovlen = 2 - first;
        ssize_t count = ::sendmsg(fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (count < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            if (errno == ECONNRESET || errno == EPIPE) return LineStatus::closed;
            return LineStatus::failed;
        }
        // Steps over the pieces sent in full. With 5 bytes of text, a count of 3 leaves 2 bytes of
        // it to send, and a count of 5 leaves only the line feed.
        for (; first < 2 && static_cast<std::size_t>(count) >= pieces[first].iov_len; ++first) {
            count -= static_cast<ssize_t>(pieces[first].iov_len);
        }
        if (first < 2) {
            pieces[first].iov_base = static_cast<char*>(pieces[first].iov_base) + count;
            pieces[first].iov_len -= static_cast<std::size_t>(count);
        }
    }
    return LineStatus::line;
}

}  // namespace drivlet::platform
