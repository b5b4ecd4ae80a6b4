/*
 * Turns routing netlink datagrams into changes of the network state and into marks that tell the
 * reader how its dump went. applyDatagram() splits a datagram into messages, settles those that
 * end or refuse a dump, and passes the rest to apply(), which picks a handler by type. Dump
 * answers and change notifications share this route, so a notification that arrives during a dump
 * is applied in its turn. The marks are only set here; clearing them is left to the caller.
 */
#include "platform/lifecycle/route_messages.hpp"

#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace drivlet::platform {

namespace {

std::string attributeBytes(const rtattr* attribute) {
    return std::string(static_cast<const char*>(RTA_DATA(attribute)), RTA_PAYLOAD(attribute));
}

std::optional<std::uint32_t> attributeU32(const rtattr* attribute) {
    // A payload that is too short gives nothing, and the callers then keep the value they had.
    if (RTA_PAYLOAD(attribute) < sizeof(std::uint32_t)) return std::nullopt;
    std::uint32_t value = 0;
    std::memcpy(&value, RTA_DATA(attribute), sizeof value);
    return value;
}

}  // namespace

void RouteMessages::applyDatagram(std::string_view datagram,
                                  std::optional<std::uint32_t> dumpSequence) {
    // An empty datagram holds no message (and its copy below would have no buffer).
    if (datagram.empty()) return;
    // The headers are read in place, which needs them on their natural boundary; a datagram
    // that does not start on one is read from a copy.
    std::vector<std::uint32_t> aligned;
    if (reinterpret_cast<std::uintptr_t>(datagram.data()) % alignof(nlmsghdr) != 0) {
        // Rounded up to whole words: 30 bytes take 30 / 4 + 1 = 8 words, which is room for 32.
        aligned.resize(datagram.size() / sizeof(std::uint32_t) + 1);
        std::memcpy(aligned.data(), datagram.data(), datagram.size());
        datagram = std::string_view(reinterpret_cast<const char*>(aligned.data()), datagram.size());
    }
    // Every length is checked against what is left of the datagram before it is used: a
    // message that claims more than is left, or less than its own header, ends the reading,
    // and so does the padding after the last one.
    std::size_t offset = 0;
    while (datagram.size() - offset >= sizeof(nlmsghdr)) {
        const auto* header = reinterpret_cast<const nlmsghdr*>(datagram.data() + offset);
        const std::size_t length = header->nlmsg_len;
        if (length < sizeof(nlmsghdr) || length > datagram.size() - offset) return;
        // Messages start on four-byte boundaries: a length of 30 gives a step of (30 + 3) & ~3 =
        // 32. The last message may come without its padding, so with just 30 bytes left the offset
        // stops at the end; going past it would make the unsigned subtraction in the loop's
        // condition wrap around.
        const std::size_t step = (length + NLMSG_ALIGNTO - 1) & ~std::size_t{NLMSG_ALIGNTO - 1};
        offset = step > datagram.size() - offset ? datagram.size() : offset + step;
        // Without a dump sequence no message counts as an answer. With one, both the sequence and
        // our port must match, so a notification caused by another process cannot end our dump.
        const bool answersDump =
            dumpSequence && header->nlmsg_seq == *dumpSequence && header->nlmsg_pid == port_;
        // Checked before the type, because any message of a dump, its end included, can carry this
        // flag.
        if ((header->nlmsg_flags & NLM_F_DUMP_INTR) != 0) interrupted = true;
        if (header->nlmsg_type == NLMSG_DONE) {
            if (answersDump) dumpDone = true;
            continue;
        }
        if (header->nlmsg_type == NLMSG_ERROR) {
            if (!answersDump) continue;
            // An error takes the place of NLMSG_DONE, so it must end the dump as well, or the
            // reader would go on waiting for an end that does not come.
            dumpDone = true;
            int code = 0;
            if (header->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
                code = static_cast<const nlmsgerr*>(NLMSG_DATA(header))->error;
            }
            // A dump the kernel had to restart is read again; any other refusal is final.
            if (code == -EINTR || code == -EBUSY || code == -EAGAIN) {
                interrupted = true;
            } else if (code != 0) {
                dumpFailed = true;
            }
            continue;
        }
        apply(header);
    }
}

void RouteMessages::apply(const nlmsghdr* header) {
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

void RouteMessages::applyLink(const nlmsghdr* header) {
    // The length covers header and body, so this check must come before the body is read.
    if (header->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) return;
    const auto* link = static_cast<const ifinfomsg*>(NLMSG_DATA(header));
    if (header->nlmsg_type == RTM_DELLINK) {
        state.removeLink(link->ifi_index);
        routesStale = true;
        return;
    }
    // The old flags must be fetched before setLink() overwrites them. Only a fall from up to down
    // makes the routes stale: a link seen for the first time does not, nor does one that loses
    // IFF_RUNNING but keeps IFF_UP.
    const std::optional<unsigned> before = state.linkFlags(link->ifi_index);
    if (before && (*before & IFF_UP) != 0 && (link->ifi_flags & IFF_UP) == 0) {
        routesStale = true;
    }
    state.setLink(link->ifi_index, link->ifi_flags);
}

void RouteMessages::applyAddress(const nlmsghdr* header) {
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
    // RTA_NEXT lowers the remaining length as it moves on, and RTA_OK ends the walk at an
    // attribute that claims more than is left.
    for (const rtattr* attribute = IFA_RTA(info); RTA_OK(attribute, length);
         attribute = RTA_NEXT(attribute, length)) {
        if (attribute->rta_type == IFA_LOCAL) local = attributeBytes(attribute);
        if (attribute->rta_type == IFA_ADDRESS) peer = attributeBytes(attribute);
        // The header's flags field has only eight bits; the attribute carries all 32 and replaces
        // it when present.
        if (attribute->rta_type == IFA_FLAGS) {
            if (const auto flags = attributeU32(attribute)) address.flags = *flags;
        }
    }
    // On point-to-point links IFA_ADDRESS names the far end; IFA_LOCAL is ours.
    address.bytes = local.empty() ? peer : local;
    // Removal goes by link, family, bytes and prefix length, so the bytes must be chosen in the
    // same way for both kinds of message, while scope and flags need not match.
    if (header->nlmsg_type == RTM_DELADDR) {
        state.removeAddress(address);
        routesStale = true;
    } else {
        state.setAddress(address);
    }
}

void RouteMessages::applyRoute(const nlmsghdr* header) {
    if (header->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) return;
    const auto* info = static_cast<const rtmsg*>(NLMSG_DATA(header));
    if (info->rtm_family != AF_INET && info->rtm_family != AF_INET6) return;
    if (info->rtm_dst_len != 0 || info->rtm_type != RTN_UNICAST) return;
    if ((info->rtm_flags & RTM_F_CLONED) != 0) return;
    DefaultRoute route;
    route.family = info->rtm_family;
    // This field is one byte wide, so a table number such as 1000 fits only in RTA_TABLE, which
    // replaces it below.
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
        // The whole route is compared, so removing the default route with priority 600 leaves an
        // otherwise equal one with priority 100 in place.
        state.removeDefaultRoute(route);
    } else {
        state.setDefaultRoute(route);
    }
}

}  // namespace drivlet::platform
