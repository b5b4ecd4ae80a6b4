/*
 * A second start of the program passes its URLs to the copy already running, over a local stream
 * socket, and the running copy takes them in. The sender joins the URLs into lines, writes them,
 * shuts down its sending side and waits for a fixed answer; the end of the stream, not a length,
 * marks where the message stops. On the other side one worker thread polls the listening socket
 * and its open connections, and posts each complete message to the executor, so the handler does
 * not run on the worker. Both sides check that the other runs as the same user and bound their
 * waits with deadlines on one monotonic clock.
 */
#include "app/shell/running_copy.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include "base/posix_error.hpp"
#include "platform/service/peer_credentials.hpp"

namespace drivlet {

namespace {

using platform::UniqueFd;

// The whole answer. The sender compares it exactly and takes its size as the limit of what it
// reads.
constexpr std::string_view kDelivered = "ok\n";

// Deadlines are points on this clock, so setting the wall clock neither shortens nor stretches a
// wait.
double monotonicSeconds() {
    timespec time{};
    ::clock_gettime(CLOCK_MONOTONIC, &time);
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
}

// Rounded up, so that a poll does not spin on zero timeouts just before the deadline: 0.0004 s
// left gives 1 ms. A deadline already past gives 0, which makes poll look once and return.
int millisecondsUntil(double deadline) {
    const double left = deadline - monotonicSeconds();
    return left <= 0 ? 0 : static_cast<int>(left * 1000) + 1;
}

// Waits for `events` on `fd` until the deadline; false on timeout or error.
bool waitFor(int fd, short events, double deadline) {
    for (;;) {
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, millisecondsUntil(deadline));
        // The time left is worked out anew after a signal, so interruptions do not prolong the
        // wait.
        if (ready < 0 && errno == EINTR) continue;
        return ready > 0;
    }
}

bool writeAll(int fd, std::string_view bytes, double deadline) {
    while (!bytes.empty()) {
        // With MSG_NOSIGNAL a peer that has gone shows up as an error here instead of a SIGPIPE,
        // which would end the process.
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
std::optional<std::string> readToEnd(int fd, std::size_t limit, double deadline) {
    std::string bytes;
    char buffer[4096];
    for (;;) {
        if (!waitFor(fd, POLLIN, deadline)) return std::nullopt;
        const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
        if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (count < 0) return std::nullopt;
        if (count == 0) return bytes;
        // Checked before appending, so the result stays within the limit: with a limit of 3, a
        // fourth byte gives none.
        if (bytes.size() + static_cast<std::size_t>(count) > limit) return std::nullopt;
        bytes.append(buffer, static_cast<std::size_t>(count));
    }
}

}  // namespace

// Undoes handOverMessage. Empty lines are dropped and a last line without a break still counts:
// "a\n\nb" gives "a" and "b". An empty message gives an empty list, which still reaches the
// handler.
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

std::variant<std::string, HandOver> handOverMessage(const std::vector<std::string>& urls) {
    std::string message;
    for (const std::string& url : urls) {
        // A line break would split one URL into two; such an argument is no URL.
        if (url.find_first_of("\r\n") != std::string::npos) return HandOver::notAURL;
        message += url;
        message += '\n';
    }
    // The line breaks count too, as the listener applies the same limit to the bytes it receives.
    // No URLs at all make an empty message, which is valid.
    if (message.size() > RunningCopyListener::maxMessageBytes) return HandOver::tooLong;
    return message;
}

namespace {

// One try at handing the message over; none while nothing listens at the place.
std::optional<HandOver> tryHandOver(const platform::RunningAppPlace& place,
                                    std::string_view message, double deadline) {
    UniqueFd connection = platform::connectToRunningApp(place.socketPath);
    if (!connection.valid()) {
        // No socket, or its holder does not listen yet or any more; full: try again.
        if (errno == ENOENT || errno == ECONNREFUSED || errno == EAGAIN || errno == EINTR)
            return std::nullopt;
        // From here on each outcome is final for the callers' retry loops; they try again only on
        // none.
        return HandOver::notAnswered;
    }
    // The listener must run as this user too, or it is not our first copy.
    const auto peer = platform::peerCredentials(connection.get());
    // Checked before the first byte is written, so another user's program does not get to see the
    // URLs.
    if (!peer || peer->uid != ::geteuid()) return HandOver::notOurs;
    if (!writeAll(connection.get(), message, deadline)) return HandOver::notAnswered;
    ::shutdown(connection.get(), SHUT_WR);
    const auto answer = readToEnd(connection.get(), kDelivered.size(), deadline);
    return answer && *answer == kDelivered ? HandOver::delivered : HandOver::notAnswered;
}

constexpr auto kRetryPause = std::chrono::milliseconds(100);

}  // namespace

// One accepted connection. It first receives until complete, then sends the answer; the deadline
// is set once on accepting and is not moved by traffic.
struct RunningCopyListener::Peer {
    UniqueFd fd;
    double deadline = 0;
    std::string received;
    bool complete = false;     // the whole message is in and was handed on
    std::size_t answered = 0;  // bytes of the answer sent
};

RunningCopyListener::RunningCopyListener(MainExecutor& executor,
                                         const platform::RunningAppLock& lock, Handler handler)
    : executor_(executor),
      handler_(std::make_shared<Handler>(std::move(handler))),
      listener_(lock.socket()) {
    wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake_.valid()) throwPosixErrorFromErrno();
    // Started last, since run uses the wake descriptor at once. The lock's socket must stay open
    // for as long as this thread polls it.
    worker_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

RunningCopyListener::~RunningCopyListener() {
    worker_.request_stop();
    // With no peers the worker sleeps in poll without a timeout, so the stop request alone would
    // not wake it; the written counter makes the wake descriptor readable.
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_.get(), &one, sizeof one);
    if (worker_.joinable()) worker_.join();
}

void RunningCopyListener::run(std::stop_token stop) {
    std::vector<Peer> peers;
    std::vector<pollfd> entries;
    while (!stop.stop_requested()) {
        // Rebuilt each round: entry 0 is the wake descriptor, 1 the listener, and peer i stands at
        // i + 2.
        entries.assign({{wake_.get(), POLLIN, 0}, {listener_, POLLIN, 0}});
        double nearest = std::numeric_limits<double>::infinity();
        for (const Peer& peer : peers) {
            entries.push_back(
                {peer.fd.get(), static_cast<short>(peer.complete ? POLLOUT : POLLIN), 0});
            nearest = std::min(nearest, peer.deadline);
        }
        // Without peers the nearest deadline is infinite and must not reach millisecondsUntil,
        // whose cast to int could not hold it; -1 waits without end instead.
        const int ready =
            ::poll(entries.data(), entries.size(), peers.empty() ? -1 : millisecondsUntil(nearest));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0 || (entries[0].revents & POLLIN)) return;

        const double now = monotonicSeconds();
        std::size_t kept = 0;
        for (std::size_t i = 0; i < peers.size(); ++i) {
            // Any event counts, hang-ups and errors included: the recv or send in advance then
            // tells what happened.
            const bool active = entries[i + 2].revents != 0 ? advance(peers[i]) : true;
            if (active && now < peers[i].deadline) {
                // Peers that stay close up in their order. Of three with the second finished, the
                // third moves to index 1 and the resize to 2 drops the rest.
                if (kept != i) peers[kept] = std::move(peers[i]);
                ++kept;
            }
        }
        peers.resize(kept);
        // New peers join after the loop above, which relies on entries and peers matching by
        // index.
        if (entries[1].revents & POLLIN) acceptPeers(peers);
    }
}

void RunningCopyListener::acceptPeers(std::vector<Peer>& peers) {
    for (;;) {
        UniqueFd connection(::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!connection.valid()) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;  // none waiting
        }
        const auto peer = platform::peerCredentials(connection.get());
        if (!peer || peer->uid != ::geteuid()) continue;  // closed without an answer
        Peer served;
        served.fd = std::move(connection);
        served.deadline = monotonicSeconds() + peerTimeoutSeconds;
        // A later copy sends its message as soon as it is connected: often it is all here.
        if (!advance(served)) continue;
        // When full, the oldest makes room for the newcomer. All peers get the same time, so the
        // front one is also the nearest to its deadline.
        if (peers.size() == maxPeers) peers.erase(peers.begin());
        peers.push_back(std::move(served));
    }
}

// Moves one connection on as far as it goes without blocking. True means it waits for more input
// or room to send; false means it is finished or failed, and the caller drops it, which closes the
// socket.
bool RunningCopyListener::advance(Peer& peer) {
    if (!peer.complete) {
        char buffer[4096];
        for (;;) {
            const ssize_t count = ::recv(peer.fd.get(), buffer, sizeof buffer, 0);
            if (count < 0 && errno == EINTR) continue;
            if (count < 0 && errno == EAGAIN) return true;
            if (count < 0) return false;
            if (count == 0) break;
            if (peer.received.size() + static_cast<std::size_t>(count) > maxMessageBytes)
                return false;
            peer.received.append(buffer, static_cast<std::size_t>(count));
        }
        // Set before the answer is sent, so that a later call resumes with the answer and does not
        // post the message twice.
        peer.complete = true;
        // The task holds its own share of the handler, which therefore outlives the listener if
        // the task is still queued. The answer confirms that the message was queued, not that it
        // was handled.
        executor_.post([handler = handler_, urls = messageLines(peer.received)]() mutable {
            (*handler)(std::move(urls));
        });
    }
    // Resumes after a partial send: with 1 byte out, the next send starts at "k\n".
    while (peer.answered < kDelivered.size()) {
        const ssize_t written = ::send(peer.fd.get(), kDelivered.data() + peer.answered,
                                       kDelivered.size() - peer.answered, MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && errno == EAGAIN) return true;
        if (written <= 0) return false;
        peer.answered += static_cast<std::size_t>(written);
    }
    // Closing after the full answer is part of the exchange: the sender reads until the end of the
    // stream before it compares.
    return false;
}

HandOver forwardToRunningCopy(const platform::RunningAppPlace& place,
                              const std::vector<std::string>& urls, double timeoutSeconds) {
    const auto message = handOverMessage(urls);
    if (const auto* refusal = std::get_if<HandOver>(&message)) return *refusal;
    const double deadline = monotonicSeconds() + timeoutSeconds;
    for (;;) {
        if (const auto result = tryHandOver(place, std::get<std::string>(message), deadline))
            return *result;
        // Tested after the try, so even a timeout of zero makes one attempt.
        if (monotonicSeconds() >= deadline) return HandOver::notRunning;
        std::this_thread::sleep_for(kRetryPause);
    }
}

std::variant<platform::RunningAppLock, HandOver> claimRunningCopy(
    const platform::RunningAppPlace& place, const std::vector<std::string>& urls,
    double timeoutSeconds) {
    const double deadline = monotonicSeconds() + timeoutSeconds;
    for (;;) {
        // The lock is tried first in each round, so if its holder exits during the wait, this
        // process takes its place.
        if (auto lock = platform::RunningAppLock::acquire(place)) return std::move(*lock);
        // Built only once the lock is found taken: arguments that cannot be handed over do not
        // keep a first copy from starting.
        const auto message = handOverMessage(urls);
        if (const auto* refusal = std::get_if<HandOver>(&message)) return *refusal;
        if (const auto result = tryHandOver(place, std::get<std::string>(message), deadline))
            return *result;
        if (monotonicSeconds() >= deadline) return HandOver::notRunning;
        std::this_thread::sleep_for(kRetryPause);
    }
}

std::string handOverFailureText(HandOver result) {
    switch (result) {
        case HandOver::delivered:
            return "";
        case HandOver::tooLong:
            return "Drivlet is already running, but the URLs given are longer than it takes (" +
                   std::to_string(RunningCopyListener::maxMessageBytes) +
                   " bytes); nothing was handed over.";
        case HandOver::notAURL:
            return "Drivlet is already running, but an argument holds a line break and is no "
                   "URL; nothing was handed over.";
        case HandOver::notRunning:
            return "Another process of this user holds Drivlet's running-copy lock, but no "
                   "running copy answers beside it; nothing was handed over.";
        case HandOver::notOurs:
            return "A program of another user answers in Drivlet's place; nothing was handed "
                   "over.";
        case HandOver::notAnswered:
            break;
    }
    return "Drivlet is already running but did not answer; nothing was handed over.";
}

}  // namespace drivlet
