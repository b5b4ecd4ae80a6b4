/*
 * Decides whether the control server can start at its place and, if not, says why in a sentence
 * for the user. The folder is examined first and made if missing, then the socket path is examined
 * and, if a socket lies there, probed by connecting to it. The first problem found is returned and
 * ends the check. Nothing is removed or replaced here, not even a socket left behind.
 */
#include "control/control_place.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/error.hpp"
#include "base/private_file.hpp"
#include "platform/service/peer_credentials.hpp"
#include "platform/system/unique_fd.hpp"

namespace drivlet {

namespace {

// The longest socket path the control server binds, in bytes.
constexpr std::size_t kLongestControlSocketPath = 103;

// This is the GNU form of strerror_r, which returns the text and may leave the buffer unused, so
// the returned pointer is what counts.
std::string systemText(int code) {
    char buffer[256];
    return strerror_r(code, buffer, sizeof buffer);
}

// Expects a mode from lstat; one from stat would never show a symbolic link. Character and block
// devices share the last answer.
std::string kindName(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISREG(mode)) return "a regular file";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISFIFO(mode)) return "a named pipe";
    return "a device";
}

std::string userText(uid_t uid) {
    std::string text = "user " + std::to_string(uid);
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    // A user without an entry gives 0 with a null result, so both are tested. If the lookup brings
    // no name, the number stands alone: "user 0" instead of "user 0 (root)".
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_name != nullptr && found->pw_name[0] != '\0') {
        text += " (" + std::string(found->pw_name) + ")";
    }
    return text;
}

std::string linkTarget(const std::string& path) {
    std::string target(4096, '\0');
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length <= 0) return "";
    // readlink adds no terminating zero, so its returned length sets the end of the text. On
    // failure the caller gets an empty string and its sentence still reads well.
    target.resize(static_cast<std::size_t>(length));
    return " (to " + target + ")";
}

std::optional<std::string> folderProblem(const std::string& folder, uid_t uid) {
    struct stat status {};
    // Only a missing folder is made. Any other failure falls through to the second lstat, which
    // reports it.
    if (::lstat(folder.c_str(), &status) != 0 && errno == ENOENT) {
        try {
            createPrivateFolder(folder);
        } catch (const Error& error) {
            return "The control folder " + folder + " could not be made: " + error.description();
        }
    }
    // Examined again because the folder may have just been made; the checks below need the status
    // of what is there now.
    if (::lstat(folder.c_str(), &status) != 0) {
        return "The control folder " + folder + " cannot be examined: " + systemText(errno) +
               ". Drivlet keeps its control socket only in a folder of your own.";
    }
    // lstat does not follow the link, so even a link to a proper folder of the user's own is
    // refused.
    if (S_ISLNK(status.st_mode)) {
        return "The control folder " + folder + " is a symbolic link" + linkTarget(folder) +
               "; Drivlet does not follow it. Remove the link and start Drivlet again.";
    }
    if (!S_ISDIR(status.st_mode)) {
        return "The control folder " + folder + " is " + kindName(status.st_mode) +
               ", not a folder; Drivlet leaves it alone and does not start.";
    }
    if (status.st_uid != uid) {
        return "The control folder " + folder + " belongs to " + userText(status.st_uid) +
               ", not to you (" + userText(uid) +
               "); Drivlet keeps its control socket only in a folder of your own.";
    }
    return std::nullopt;
}

std::optional<std::string> socketProblem(const std::string& socketPath, uid_t uid) {
    // This limit also guards the copy into sun_path below: 103 bytes and the terminating zero make
    // 104, within the 108 that Linux provides.
    if (socketPath.size() > kLongestControlSocketPath) {
        return "The control socket path " + socketPath + " is longer than " +
               std::to_string(kLongestControlSocketPath) + " bytes, more than a socket takes.";
    }
    struct stat status {};
    if (::lstat(socketPath.c_str(), &status) != 0) {
        // Nothing at the path is the normal case for a first start or after a clean stop.
        if (errno == ENOENT) return std::nullopt;
        return "The control socket " + socketPath + " cannot be examined: " + systemText(errno) +
               ".";
    }
    if (!S_ISSOCK(status.st_mode)) {
        return "At the control socket's place " + socketPath + " is " + kindName(status.st_mode) +
               (S_ISLNK(status.st_mode) ? linkTarget(socketPath) : std::string()) +
               ", not a socket; Drivlet leaves it alone and does not start. Remove it and start "
               "Drivlet again.";
    }
    // A socket that nothing answers on was left by a copy that ended; the server replaces it.
    platform::UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!probe.valid()) return std::nullopt;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return std::nullopt;
    const auto peer = platform::peerCredentials(probe.get());
    // The connection succeeded, so something is listening and the start is refused either way; the
    // peer's user only decides which sentence is given.
    if (peer && peer->uid != uid) {
        return "A program of " + userText(peer->uid) + " listens at the control socket " +
               socketPath + "; Drivlet does not start beside it.";
    }
    return "Another Drivlet of yours already serves the control socket " + socketPath +
           " (one that keeps its library in another folder, or an older version); quit it "
           "before starting this one.";
}

}  // namespace

std::optional<std::string> prepareControlPlace(const std::string& controlFolder,
                                               const std::string& socketPath, uid_t uid) {
    // The folder must come first: in a missing folder, the socket's lstat would fail with ENOENT
    // and the path would pass as free.
    if (auto problem = folderProblem(controlFolder, uid)) return problem;
    return socketProblem(socketPath, uid);
}

}  // namespace drivlet
