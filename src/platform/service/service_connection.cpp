/*
 * Carries one request to a service over a UNIX socket and brings one reply back, reported as a
 * ServiceOutcome. The checks go from near to far: the path, the socket's folder, then the uid of
 * the connected peer, and the request is written only once they have passed. Failed statuses from
 * writeLine and readLine go through one mapping, so both directions report alike.
 */
#include "platform/service/service_connection.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>

#include "platform/service/peer_credentials.hpp"
#include "platform/system/unique_fd.hpp"

namespace drivlet::platform {

namespace {

ServiceOutcome outcome(ServiceOutcome::Kind kind) {
    ServiceOutcome result;
    result.kind = kind;
    return result;
}

ServiceOutcome proxyError(ServiceError error) {
    ServiceOutcome result;
    result.kind = ServiceOutcome::Kind::proxyError;
    result.error = std::move(error);
    return result;
}

// Maps a failed read or write onto the connection's outcome.
ServiceOutcome fromLineStatus(LineStatus status) {
    switch (status) {
        case LineStatus::timedOut:
            return outcome(ServiceOutcome::Kind::timedOut);
        case LineStatus::cancelled:
            return outcome(ServiceOutcome::Kind::cancelled);
        case LineStatus::tooLong:
            return proxyError(unreadableReplyError());
        // Callers pass only failures, so line is listed just to complete the switch; a closed
        // connection and a socket error both count as an interruption.
        case LineStatus::line:
        case LineStatus::closed:
        case LineStatus::failed:
            break;
    }
    return outcome(ServiceOutcome::Kind::interrupted);
}

}  // namespace

ServiceError codeSigningRequirementError() {
    return {std::string(kServiceErrorDomain), kServiceCodeSigningRequirementFailure,
            "The helper's identity could not be verified."};
}

ServiceError unreadableReplyError() {
    return {std::string(kServiceErrorDomain), kServiceReplyUnreadable,
            "The helper's reply could not be read."};
}

ServiceOutcome exchangeWithService(const std::string& socketPath, const json::Json& request,
                                   Deadline deadline, std::stop_token stop) {
    // Checked first so that a stop already requested opens no socket; later on, the waits inside
    // writeLine and readLine notice it.
    if (stop.stop_requested()) return outcome(ServiceOutcome::Kind::cancelled);

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const auto slash = socketPath.rfind('/');
    // The zeroed address must keep a null after the path: with the 108 bytes of sun_path on Linux,
    // 107 fit and 108 are refused. A null inside the path would make the kernel see a shorter one,
    // and without a slash there is no folder to check.
    if (socketPath.empty() || socketPath.size() >= sizeof address.sun_path ||
        socketPath.find('\0') != std::string::npos || slash == std::string::npos)
        return outcome(ServiceOutcome::Kind::notCreated);
    std::memcpy(address.sun_path, socketPath.data(), socketPath.size());

    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid()) return outcome(ServiceOutcome::Kind::notCreated);

    // Only root can have placed a socket in a folder that only root may change.
    const std::string folder = slash == 0 ? "/" : socketPath.substr(0, slash);
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return outcome(ServiceOutcome::Kind::invalidated);
    if (!S_ISDIR(st.st_mode) || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return proxyError(codeSigningRequirementError());

    // The socket is non-blocking, so a full backlog fails at once and counts as invalidated
    // instead of holding the caller past its deadline.
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return outcome(ServiceOutcome::Kind::invalidated);

    const auto peer = peerCredentials(fd.get());
    if (!peer || peer->uid != 0) return proxyError(codeSigningRequirementError());

    LineStatus status = writeLine(fd.get(), json::dump(request), deadline, stop);
    if (status != LineStatus::line) return fromLineStatus(status);

    std::string line;
    status = readLine(fd.get(), line, kServiceReplyLimit, deadline, stop);
    if (status != LineStatus::line) return fromLineStatus(status);
    try {
        ServiceOutcome result = outcome(ServiceOutcome::Kind::reply);
        result.reply = json::parse(line);
        return result;
    } catch (const std::exception&) {
        return proxyError(unreadableReplyError());
    }
}

}  // namespace drivlet::platform
