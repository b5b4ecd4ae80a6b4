#include "platform/lifecycle/network_path_monitor.hpp"

#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "base/posix_error.hpp"
#include "platform/lifecycle/route_messages.hpp"

namespace drivlet::platform {
namespace {

constexpr unsigned kGroups =
    RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;

// The kernel never builds a dump chunk larger than 32 KiB; room for two keeps MSG_TRUNC away.
constexpr std::size_t kBufferSize = 64 * 1024;

enum class Outcome {
    ok,
    cancelled,  // the stop descriptor became readable
    overrun,    // the kernel dropped messages (ENOBUFS) or a dump was inconsistent: read again
    failed,     // the socket is unusable
};

// Reads the kernel's routing socket into a NetworkPathState. Lives on the monitor's thread.
class RouteTableReader {
  public:
    RouteTableReader(int socket, int stop, std::uint32_t port)
        : socket_(socket), stop_(stop), port_(port), buffer_(kBufferSize) {}

    // Forgets everything and reads the three tables afresh, until a complete, consistent copy.
    Outcome readAll() {
        for (;;) {
            messages_ = RouteMessages(port_);
            for (const std::uint16_t request : {RTM_GETLINK, RTM_GETADDR, RTM_GETROUTE}) {
                const Outcome outcome = dump(request);
                if (outcome != Outcome::ok) return outcome;
            }
            if (!messages_.interrupted) return Outcome::ok;
        }
    }

    // Waits for the next messages and applies everything pending.
    Outcome readChanges() {
        const Outcome waited = waitReadable();
        if (waited != Outcome::ok) return waited;
        return drain(std::nullopt);
    }

    // IPv4 drops routes without a word when their link goes down or their address goes away;
    // after such a change the routes are read again.
    Outcome refreshRoutesIfStale() {
        while (messages_.routesStale) {
            messages_.routesStale = false;
            messages_.state.forgetDefaultRoutes();
            const Outcome outcome = dump(RTM_GETROUTE);
            if (outcome != Outcome::ok) return outcome;
            if (messages_.interrupted) return Outcome::overrun;
        }
        return Outcome::ok;
    }

    NetworkPath path() const { return messages_.state.path(); }

  private:
    Outcome dump(std::uint16_t type) {
        const std::uint32_t sequence = ++sequence_;
        if (!sendDumpRequest(type, sequence)) return Outcome::failed;
        messages_.dumpDone = false;
        messages_.dumpFailed = false;
        while (!messages_.dumpDone) {
            Outcome outcome = waitReadable();
            if (outcome == Outcome::ok) outcome = drain(sequence);
            if (outcome != Outcome::ok) return outcome;
        }
        return messages_.dumpFailed ? Outcome::failed : Outcome::ok;
    }

    bool sendDumpRequest(std::uint16_t type, std::uint32_t sequence) {
        struct {
            nlmsghdr header;
            union {
                ifinfomsg link;
                ifaddrmsg address;
                rtmsg route;
            } body;
        } request{};
        std::size_t bodySize = sizeof request.body.link;
        if (type == RTM_GETADDR) bodySize = sizeof request.body.address;
        if (type == RTM_GETROUTE) bodySize = sizeof request.body.route;
        request.header.nlmsg_len = NLMSG_LENGTH(bodySize);
        request.header.nlmsg_type = type;
        request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
        request.header.nlmsg_seq = sequence;
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        for (;;) {
            const ssize_t sent =
                ::sendto(socket_, &request, request.header.nlmsg_len, 0,
                         reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel);
            if (sent >= 0) return true;
            if (errno != EINTR) return false;
        }
    }

    Outcome waitReadable() {
        pollfd fds[2] = {{socket_, POLLIN, 0}, {stop_, POLLIN, 0}};
        for (;;) {
            const int ready = ::poll(fds, 2, -1);
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) return Outcome::failed;
            if (fds[1].revents != 0) return Outcome::cancelled;
            return Outcome::ok;
        }
    }

    // Applies every datagram waiting on the socket, so that a burst is compared once.
    Outcome drain(std::optional<std::uint32_t> dumpSequence) {
        for (;;) {
            sockaddr_nl sender{};
            iovec vector{buffer_.data(), buffer_.size()};
            msghdr message{};
            message.msg_name = &sender;
            message.msg_namelen = sizeof sender;
            message.msg_iov = &vector;
            message.msg_iovlen = 1;
            const ssize_t received = ::recvmsg(socket_, &message, MSG_DONTWAIT);
            if (received < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK) return Outcome::ok;
                if (errno == EINTR) continue;
                if (errno == ENOBUFS) return Outcome::overrun;
                return Outcome::failed;
            }
            if ((message.msg_flags & MSG_TRUNC) != 0) return Outcome::overrun;
            // Only the kernel speaks for the routing tables: a datagram from any other socket
            // (which may send to ours) is dropped unread.
            if (message.msg_namelen != sizeof sender || sender.nl_family != AF_NETLINK ||
                sender.nl_pid != 0)
                continue;
            messages_.applyDatagram(
                std::string_view(buffer_.data(), static_cast<std::size_t>(received)), dumpSequence);
        }
    }

    const int socket_;
    const int stop_;
    const std::uint32_t port_;
    std::vector<char> buffer_;
    std::uint32_t sequence_ = 0;
    RouteMessages messages_{port_};
};

// Subscribes before anything is read, so that no change falls between the dumps and the
// notifications. Gives the socket and the port the kernel assigned it, or nothing.
std::optional<std::pair<UniqueFd, std::uint32_t>> openRouteSocket() {
    UniqueFd socket(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (!socket.valid()) return std::nullopt;
    // A larger queue makes lost notifications (and the full re-read they force) rarer.
    const int size = 1 << 20;
    ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = kGroups;
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        return std::nullopt;
    }
    socklen_t length = sizeof local;
    if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        return std::nullopt;
    }
    return std::pair(std::move(socket), local.nl_pid);
}

void waitForStop(int stop) {
    pollfd fd{stop, POLLIN, 0};
    while (::poll(&fd, 1, -1) < 0 && errno == EINTR) {
    }
}

void watch(int stop, const NetworkPathMonitor::UpdateHandler& handler) {
    auto opened = openRouteSocket();
    if (!opened) {
        // Without a view of the network, call it usable: reconnection then keeps to its retry
        // timer instead of waiting for a change that could never be seen.
        NetworkPath assumed;
        assumed.satisfied = true;
        handler(assumed);
        waitForStop(stop);
        return;
    }
    RouteTableReader reader(opened->first.get(), stop, opened->second);
    std::optional<NetworkPath> reported;
    bool rereadAll = true;
    for (;;) {
        Outcome outcome = rereadAll ? reader.readAll() : reader.readChanges();
        if (outcome == Outcome::ok) outcome = reader.refreshRoutesIfStale();
        if (outcome == Outcome::cancelled) return;
        if (outcome == Outcome::failed) {
            // The last report stands; nothing more can be learnt from this socket.
            waitForStop(stop);
            return;
        }
        rereadAll = outcome == Outcome::overrun;
        if (rereadAll) continue;
        NetworkPath path = reader.path();
        if (reported != path) {
            handler(path);
            reported = std::move(path);
        }
    }
}

}  // namespace

NetworkPathMonitor::~NetworkPathMonitor() {
    cancel();
}

void NetworkPathMonitor::start(UpdateHandler handler) {
    std::lock_guard lock(mutex_);
    if (started_) return;
    stop_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!stop_.valid()) throwPosixErrorFromErrno();
    started_ = true;
    const int stop = stop_.get();
    worker_ = std::thread([stop, handler = std::move(handler)] {
        pthread_setname_np(pthread_self(), "network-path");
        watch(stop, handler);
    });
}

void NetworkPathMonitor::cancel() {
    std::thread worker;
    {
        std::lock_guard lock(mutex_);
        if (!worker_.joinable()) return;
        const std::uint64_t one = 1;
        (void)!::write(stop_.get(), &one, sizeof one);
        worker = std::move(worker_);
    }
    worker.join();
    std::lock_guard lock(mutex_);
    stop_.reset();
}

}  // namespace drivlet::platform
