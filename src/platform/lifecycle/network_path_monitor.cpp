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

std::string attributeBytes(const rtattr* attribute) {
    return std::string(static_cast<const char*>(RTA_DATA(attribute)), RTA_PAYLOAD(attribute));
}

std::optional<std::uint32_t> attributeU32(const rtattr* attribute) {
    if (RTA_PAYLOAD(attribute) < sizeof(std::uint32_t)) return std::nullopt;
    std::uint32_t value = 0;
    std::memcpy(&value, RTA_DATA(attribute), sizeof value);
    return value;
}

// Reads the kernel's routing socket into a NetworkPathState. Lives on the monitor's thread.
class RouteTableReader {
  public:
    RouteTableReader(int socket, int stop, std::uint32_t port)
        : socket_(socket), stop_(stop), port_(port), buffer_(kBufferSize) {}

    // Forgets everything and reads the three tables afresh, until a complete, consistent copy.
    Outcome readAll() {
        for (;;) {
            state_.clear();
            interrupted_ = false;
            routesStale_ = false;
            for (const std::uint16_t request : {RTM_GETLINK, RTM_GETADDR, RTM_GETROUTE}) {
                const Outcome outcome = dump(request);
                if (outcome != Outcome::ok) return outcome;
            }
            if (!interrupted_) return Outcome::ok;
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
        while (routesStale_) {
            routesStale_ = false;
            state_.forgetDefaultRoutes();
            const Outcome outcome = dump(RTM_GETROUTE);
            if (outcome != Outcome::ok) return outcome;
            if (interrupted_) return Outcome::overrun;
        }
        return Outcome::ok;
    }

    NetworkPath path() const { return state_.path(); }

  private:
    Outcome dump(std::uint16_t type) {
        const std::uint32_t sequence = ++sequence_;
        if (!sendDumpRequest(type, sequence)) return Outcome::failed;
        dumpDone_ = false;
        dumpFailed_ = false;
        while (!dumpDone_) {
            Outcome outcome = waitReadable();
            if (outcome == Outcome::ok) outcome = drain(sequence);
            if (outcome != Outcome::ok) return outcome;
        }
        return dumpFailed_ ? Outcome::failed : Outcome::ok;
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
            // Only the kernel speaks for the routing tables.
            if (sender.nl_pid != 0) continue;
            applyDatagram(static_cast<std::size_t>(received), dumpSequence);
        }
    }

    void applyDatagram(std::size_t length, std::optional<std::uint32_t> dumpSequence) {
        auto remaining = static_cast<unsigned>(length);
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer_.data());
             NLMSG_OK(header, remaining); header = NLMSG_NEXT(header, remaining)) {
            const bool answersDump =
                dumpSequence && header->nlmsg_seq == *dumpSequence && header->nlmsg_pid == port_;
            if ((header->nlmsg_flags & NLM_F_DUMP_INTR) != 0) interrupted_ = true;
            if (header->nlmsg_type == NLMSG_DONE) {
                if (answersDump) dumpDone_ = true;
                continue;
            }
            if (header->nlmsg_type == NLMSG_ERROR) {
                if (!answersDump) continue;
                dumpDone_ = true;
                int code = 0;
                if (header->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
                    code = static_cast<const nlmsgerr*>(NLMSG_DATA(header))->error;
                }
                // A dump the kernel had to restart is read again; any other refusal is final.
                if (code == -EINTR || code == -EBUSY || code == -EAGAIN) {
                    interrupted_ = true;
                } else if (code != 0) {
                    dumpFailed_ = true;
                }
                continue;
            }
            apply(header);
        }
    }

    void apply(const nlmsghdr* header) {
        switch (header->nlmsg_type) {
            case RTM_NEWLINK:
            case RTM_DELLINK:
                applyLink(header);
                break;
            case RTM_NEWADDR:
            case RTM_DELADDR:
                applyAddress(header);
                break;
            case RTM_NEWROUTE:
            case RTM_DELROUTE:
                applyRoute(header);
                break;
            default:
                break;
        }
    }

    void applyLink(const nlmsghdr* header) {
        if (header->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) return;
        const auto* link = static_cast<const ifinfomsg*>(NLMSG_DATA(header));
        if (header->nlmsg_type == RTM_DELLINK) {
            state_.removeLink(link->ifi_index);
            routesStale_ = true;
            return;
        }
        const std::optional<unsigned> before = state_.linkFlags(link->ifi_index);
        if (before && (*before & IFF_UP) != 0 && (link->ifi_flags & IFF_UP) == 0) {
            routesStale_ = true;
        }
        state_.setLink(link->ifi_index, link->ifi_flags);
    }

    void applyAddress(const nlmsghdr* header) {
        if (header->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg))) return;
        const auto* info = static_cast<const ifaddrmsg*>(NLMSG_DATA(header));
        if (info->ifa_family != AF_INET && info->ifa_family != AF_INET6) return;
        NetworkAddress address;
        address.linkIndex = static_cast<int>(info->ifa_index);
        address.family = info->ifa_family;
        address.prefixLength = info->ifa_prefixlen;
        address.scope = info->ifa_scope;
        address.flags = info->ifa_flags;
        std::string local, peer;
        int length = static_cast<int>(IFA_PAYLOAD(header));
        for (const rtattr* attribute = IFA_RTA(info); RTA_OK(attribute, length);
             attribute = RTA_NEXT(attribute, length)) {
            if (attribute->rta_type == IFA_LOCAL) local = attributeBytes(attribute);
            if (attribute->rta_type == IFA_ADDRESS) peer = attributeBytes(attribute);
            if (attribute->rta_type == IFA_FLAGS) {
                if (const auto flags = attributeU32(attribute)) address.flags = *flags;
            }
        }
        // On point-to-point links IFA_ADDRESS names the far end; IFA_LOCAL is ours.
        address.bytes = local.empty() ? peer : local;
        if (header->nlmsg_type == RTM_DELADDR) {
            state_.removeAddress(address);
            routesStale_ = true;
        } else {
            state_.setAddress(address);
        }
    }

    void applyRoute(const nlmsghdr* header) {
        if (header->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) return;
        const auto* info = static_cast<const rtmsg*>(NLMSG_DATA(header));
        if (info->rtm_family != AF_INET && info->rtm_family != AF_INET6) return;
        if (info->rtm_dst_len != 0 || info->rtm_type != RTN_UNICAST) return;
        if ((info->rtm_flags & RTM_F_CLONED) != 0) return;
        DefaultRoute route;
        route.family = info->rtm_family;
        route.table = info->rtm_table;
        int length = static_cast<int>(RTM_PAYLOAD(header));
        for (const rtattr* attribute = RTM_RTA(info); RTA_OK(attribute, length);
             attribute = RTA_NEXT(attribute, length)) {
            switch (attribute->rta_type) {
                case RTA_TABLE:
                    if (const auto table = attributeU32(attribute)) route.table = *table;
                    break;
                case RTA_PRIORITY:
                    if (const auto priority = attributeU32(attribute)) route.priority = *priority;
                    break;
                case RTA_OIF:
                    if (const auto link = attributeU32(attribute)) {
                        route.outputLink = static_cast<int>(*link);
                    }
                    break;
                case RTA_GATEWAY:
                    route.gateway = attributeBytes(attribute);
                    break;
                case RTA_MULTIPATH:
                    route.multipath = attributeBytes(attribute);
                    break;
                default:
                    break;
            }
        }
        if (header->nlmsg_type == RTM_DELROUTE) {
            state_.removeDefaultRoute(route);
        } else {
            state_.setDefaultRoute(route);
        }
    }

    const int socket_;
    const int stop_;
    const std::uint32_t port_;
    std::vector<char> buffer_;
    NetworkPathState state_;
    std::uint32_t sequence_ = 0;
    bool dumpDone_ = false;
    bool dumpFailed_ = false;
    bool interrupted_ = false;
    bool routesStale_ = false;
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
