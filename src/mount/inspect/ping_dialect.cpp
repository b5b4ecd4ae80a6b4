/*
 * Holds the ready-made option lists, exit statuses and reply patterns for the BSD and iputils ping
 * tools; live() takes the iputils set with the current tool paths.
 */
#include "mount/inspect/ping_dialect.hpp"

namespace drivlet {

PingDialect PingDialect::bsd() {
    return PingDialect{
        .ipv4Executable = "/sbin/ping",
        .ipv4Options = {"-n", "-q", "-c", "1", "-t", "3"},
        .ipv6Executable = "/sbin/ping6",
        .ipv6Options = {"-n", "-q", "-c", "1"},
        .noReplyStatus = 2,
        .unknownHostStatus = 68,
        .replySummaryPattern =
            "^[1-9][0-9]* packets transmitted, [1-9][0-9]* packets received(?:,|$)",
    };
}

// The pattern wants a first digit of 1 to 9 in both counts, so "1 packets transmitted, 0 received"
// is no reply.
PingDialect PingDialect::iputils(const ToolPaths& paths) {
    // iputils answers to the name it was started by: run as "ping6" it pings over IPv6 only.
    return PingDialect{
        .ipv4Executable = paths.ping,
        .ipv4Options = {"-n", "-q", "-c", "1", "-W", "3"},
        .ipv6Executable = paths.ping6,
        .ipv6Options = {"-n", "-q", "-c", "1"},
        .noReplyStatus = 1,
        .unknownHostStatus = 2,
        .replySummaryPattern = "^[1-9][0-9]* packets transmitted, [1-9][0-9]* received(?:,|$)",
    };
}

PingDialect PingDialect::live() {
    return iputils(ToolPaths::current());
}

}  // namespace drivlet
