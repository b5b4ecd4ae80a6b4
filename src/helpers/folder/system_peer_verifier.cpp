/*
 * Answers both peer questions from the credentials taken at connection, and reads /proc and the
 * file system again on each call. isTrustedPeer() compares the path of the running executable,
 * then the file's protection, then its identity, and looks at the start time last, so that the
 * earlier /proc readings belong to the process that connected. isVerifiedCaller() looks only at
 * the account.
 */
#include "helpers/folder/system_peer_verifier.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include "helpers/folder/caller_check.hpp"
#include "platform/facts/login_defs.hpp"
#include "platform/service/installed_app.hpp"
#include "platform/service/protected_path.hpp"

namespace drivlet {

SystemPeerVerifier::SystemPeerVerifier()
    : SystemPeerVerifier(std::string(platform::kInstalledAppExecutablePath), "/etc/login.defs") {}

SystemPeerVerifier::SystemPeerVerifier(std::string trustedExecutable, std::string loginDefsPath)
    : trustedExecutable_(std::move(trustedExecutable)), loginDefsPath_(std::move(loginDefsPath)) {}

bool SystemPeerVerifier::isTrustedPeer(const platform::PeerCredentials& peer) const {
    // Without a start time, a pid that has been reused could not be told from the peer.
    if (peer.pid <= 0 || !peer.startTime) return false;
    const std::string exe = "/proc/" + std::to_string(peer.pid) + "/exe";
    std::array<char, 4096> target{};
    const ssize_t length = ::readlink(exe.c_str(), target.data(), target.size());
    // readlink() cuts a long target without an error and adds no NUL, so a full buffer may hold
    // only part of the path and is refused.
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return false;
    if (std::string(target.data(), static_cast<std::size_t>(length)) != trustedExecutable_)
        return false;
    if (!platform::isRootProtected(trustedExecutable_, platform::ProtectedKind::file)) return false;
    // The running image must be the file now at that path, not one replaced since it started.
    struct stat running {};
    struct stat installed {};
    // stat() on the /proc link reaches the running image itself, even when another file has since
    // taken its path.
    if (::stat(exe.c_str(), &running) != 0 || ::stat(trustedExecutable_.c_str(), &installed) != 0)
        return false;
    if (running.st_dev != installed.st_dev || running.st_ino != installed.st_ino) return false;
    // A process that started at another time is not the peer that connected.
    return platform::processStartTime(peer.pid) == peer.startTime;
}

bool SystemPeerVerifier::isVerifiedCaller(const platform::PeerCredentials& peer) const {
    // The qualified name is needed: inside the class, the member of the same name hides the free
    // function.
    return drivlet::isVerifiedCaller(peer.uid, peer.gid,
                                     platform::firstRegularUserId(loginDefsPath_));
}

}  // namespace drivlet
