#include "platform/service/peer_credentials.hpp"

#include <sys/socket.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <string>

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
    if (cred.pid > 0) result.startTime = processStartTime(cred.pid);
    return result;
}

std::optional<std::uint64_t> processStartTime(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    // The command name sits in parentheses and may itself hold spaces or parentheses: the
    // fields that follow start after the last ")".
    const auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(line.substr(close + 1));
    std::string field;
    // After ")" come field 3 (state) onwards; the start time is field 22.
    for (int index = 3; index <= 22; ++index) {
        if (!(fields >> field)) return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (error != std::errc() || end != field.data() + field.size()) return std::nullopt;
    return value;
}

}  // namespace drivlet::platform
