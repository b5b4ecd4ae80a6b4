/*
 * Asks the kernel who holds the other end of a socket and adds that process's start time; if its
 * stat text cannot be read or parsed, the credentials still come back, without a start time.
 */
#include "platform/service/peer_credentials.hpp"

#include <sys/socket.h>

#include "platform/processes/process_stat.hpp"

namespace drivlet::platform {

std::optional<PeerCredentials> peerCredentials(int socketFd) {
    struct ucred cred {};
    socklen_t size = sizeof cred;
    if (::getsockopt(socketFd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || size != sizeof cred)
        return std::nullopt;
    PeerCredentials result;
    result.pid = cred.pid;
    result.uid = cred.uid;
    result.gid = cred.gid;
    // The kernel gives pid 0 for a peer outside this pid namespace.
    if (cred.pid > 0) result.startTime = processStartTime(cred.pid);
    return result;
}

std::optional<std::uint64_t> processStartTime(pid_t pid) {
    const std::optional<std::string> text = readProcessStatText(pid);
    if (!text) return std::nullopt;
    const std::optional<ProcessStat> stat = processStatFromText(*text);
    if (!stat) return std::nullopt;
    return stat->startTicks;
}

}  // namespace drivlet::platform
