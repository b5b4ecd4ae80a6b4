#pragma once
// What differs between ping tools: where they live, the options before the host, the exit
// statuses for "no reply" and "unknown host", and the wording of the summary line that counts
// the replies. The pinger's algorithm is the same for every dialect.

#include <string>
#include <vector>

#include "mount/process/tool_paths.hpp"

namespace drivlet {

struct PingDialect {
    std::string ipv4Executable;
    // Numeric, summary only, one request and a 3-second limit of the tool's own; the host
    // follows.
    std::vector<std::string> ipv4Options;
    std::string ipv6Executable;
    std::vector<std::string> ipv6Options;  // the same without the limit
    int noReplyStatus = 0;                 // the tool ran and saw no answer in time
    int unknownHostStatus = 0;             // the tool could not resolve the name
    // ECMAScript pattern for one whole line of standard output that reports at least one
    // request sent and at least one reply received.
    std::string replySummaryPattern;

    // The BSD tools: "/sbin/ping" with "-t 3", no reply 2, unknown host 68, and
    // "1 packets transmitted, 1 packets received, 0.0% packet loss".
    static PingDialect bsd();

    // Linux iputils-ping, from the ToolPaths table: "-W 3" (its "-t" sets the TTL), no reply
    // 1, unknown host 2, and "1 packets transmitted, 1 received, 0% packet loss, time 0ms".
    static PingDialect iputils(const ToolPaths& paths);

    // The dialect of the tools installed on this system.
    static PingDialect live();
};

}  // namespace drivlet
