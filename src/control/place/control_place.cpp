/*
 * Decides whether the control socket can be bound at its place, and readies that place.
 * examineControlPlace only looks: it checks the path's length, then the folder, then what lies at
 * the socket's name, and the first refusal ends the look. prepareControlPlace acts on that
 * verdict: it makes a missing folder and looks again, closes the folder to others and removes a
 * stale socket. Every refusal carries a sentence for the user, while a stale finding has none
 * because it does not stop the start.
 */
#include "control/place/control_place.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "base/error.hpp"
#include "base/file_kind.hpp"
#include "base/private_file.hpp"
#include "control/place/control_paths.hpp"
#include "platform/service/peer_credentials.hpp"
#include "platform/system/unique_fd.hpp"

namespace drivlet {

namespace {

using Finding = ControlPlaceFinding;
using platform::UniqueFd;

std::string systemText(int code) {
    // The GNU strerror_r returns the text, which may lie outside buffer, so its result is used and
    // not buffer.
    char buffer[256];
    return strerror_r(code, buffer, sizeof buffer);
}

// "user 1000 (alice)", or "user 1000" for an account the password database does not know.
std::string userText(uid_t uid) {
    std::string text = "user " + std::to_string(uid);
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    // A failed lookup, also for an entry too large for the buffer, leaves the bare number.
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
    // readlink writes no ending NUL, so the string is cut to the length it returned. When the link
    // cannot be read the sentence just goes without its target.
    target.resize(static_cast<std::size_t>(length));
    return " (to " + target + ")";
}

// "The data folder /x belongs to user 1001 (bob), not to you (user 1000 (alice)); …".
std::string foreignText(const std::string& named, const struct stat& status, uid_t uid) {
    return named + " belongs to " + userText(status.st_uid) + ", not to you (" + userText(uid) +
           "); Drivlet keeps its files only in a folder of your own.";
}

ControlPlaceVerdict refusal(Finding finding, std::string sentence) {
    return ControlPlaceVerdict{finding, std::move(sentence)};
}

// The folder `what` ("control folder") at `folder` as the rule sees it: free when it is a
// folder of `uid`'s own.
ControlPlaceVerdict folderVerdict(const std::string& what, const std::string& folder, uid_t uid) {
    const std::string named = "The " + what + " " + folder;
    struct stat status {};
    // lstat looks at the link itself and not at its target; with stat a link to a folder would
    // pass as the folder.
    if (::lstat(folder.c_str(), &status) != 0) {
        if (errno == ENOENT) return refusal(Finding::missingFolder, named + " is not there.");
        return refusal(Finding::failed, named + " cannot be examined: " + systemText(errno) +
                                            ". Drivlet keeps it only in a folder of your own.");
    }
    if (S_ISLNK(status.st_mode)) {
        return refusal(Finding::linkedFolder,
                       named + " is a symbolic link" + linkTarget(folder) +
                           "; Drivlet does not follow it. Remove the link and start Drivlet "
                           "again.");
    }
    if (!S_ISDIR(status.st_mode)) {
        return refusal(Finding::notAFolder, named + " is " + fileKindName(status.st_mode) +
                                                ", not a folder; Drivlet leaves it alone and "
                                                "does not start.");
    }
    if (status.st_uid != uid)
        return refusal(Finding::foreignFolder, foreignText(named, status, uid));
    return {};
}

// A connection to the socket at `socket`, made without waiting, or the error that refused it.
struct Connection {
    UniqueFd fd;
    int error = 0;
};

Connection connectWithoutWaiting(const std::string& socket) {
    Connection connection{
        UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0))};
    if (!connection.fd.valid()) {
        connection.error = errno;
        return connection;
    }
    // The copy below checks no length: the path and its ending NUL must fit sun_path (108 bytes on
    // Linux), which is why examineControlPlace runs lengthVerdict before any probe.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socket.c_str(), socket.size() + 1);
    int result;
    do {
        result = ::connect(connection.fd.get(), reinterpret_cast<const sockaddr*>(&address),
                           static_cast<socklen_t>(sizeof address));
    } while (result != 0 && errno == EINTR);
    if (result != 0) connection.error = errno;
    return connection;
}

ControlPlaceVerdict cannotExamine(const std::string& socket, int error) {
    return refusal(Finding::failed, "The control socket " + socket +
                                        " cannot be examined: " + systemText(error) + ".");
}

// Both outcomes are refusals; the listener's user only decides which sentence is given.
ControlPlaceVerdict listenerVerdict(const std::string& socket, uid_t listener, uid_t uid) {
    if (listener != uid) {
        return refusal(Finding::foreignListener, "A program of " + userText(listener) +
                                                     " listens at the control socket " + socket +
                                                     "; Drivlet does not start beside it.");
    }
    return refusal(Finding::served, "Another Drivlet of yours already serves the control socket " +
                                        socket +
                                        " (one that keeps its library in another folder, or an "
                                        "older version); quit it before starting this one.");
}

// What a look finds at the socket; `refusedBefore` when an earlier look, `wait` ago, found
// another user's socket there refusing.
ControlPlaceVerdict socketVerdict(const std::string& socket, uid_t uid, const SecondLookWait& wait,
                                  bool refusedBefore);

// Connects to the socket at `socket` without waiting; the finding for what answers. A socket
// that refuses (ECONNREFUSED: nothing listens; EAGAIN: its queue is full) is known only by the
// owner of its file, who bound it. This user's that refuses keeps the rule it always had: one
// that nothing listens on is stale, one whose queue is full serves. Another user's is looked at
// a second time a while later, and only one that refuses then too is stale: its queue may be
// full for a moment while it lives and serves.
ControlPlaceVerdict probeSocket(const std::string& socket, const struct stat& status, uid_t uid,
                                const SecondLookWait& wait, bool refusedBefore) {
    const Connection connection = connectWithoutWaiting(socket);
    if (!connection.fd.valid()) return cannotExamine(socket, connection.error);
    if (connection.error == 0) {
        // The listener's own user is asked for first, as it may differ from the file's owner; the
        // owner stands in when the peer cannot be found.
        const auto peer = platform::peerCredentials(connection.fd.get());
        return listenerVerdict(socket, peer ? peer->uid : status.st_uid, uid);
    }
    // The file went between the lstat and the connect, so the place is free.
    if (connection.error == ENOENT) return {};
    if (connection.error != ECONNREFUSED && connection.error != EAGAIN)
        return cannotExamine(socket, connection.error);
    if (status.st_uid == uid) {
        if (connection.error == ECONNREFUSED) return {Finding::stale, ""};
        return listenerVerdict(socket, uid, uid);
    }
    if (refusedBefore) return {Finding::stale, ""};
    // When the wait reports false there is no second look, and the socket counts as served: one
    // refusal alone is not enough to have it removed.
    if (!wait(kSecondLookAfter)) return listenerVerdict(socket, status.st_uid, uid);
    // The look starts again from lstat because the file may have gone or been replaced meanwhile.
    // Passing true ends the recursion: a second refusal returns stale above, so there are at most
    // two looks.
    return socketVerdict(socket, uid, wait, true);
}

ControlPlaceVerdict socketVerdict(const std::string& socket, uid_t uid, const SecondLookWait& wait,
                                  bool refusedBefore) {
    struct stat status {};
    if (::lstat(socket.c_str(), &status) != 0) {
        if (errno == ENOENT) return {};
        return cannotExamine(socket, errno);
    }
    // Whatever else lies here is left for the user to remove; only a socket can become stale and
    // so be unlinked.
    if (!S_ISSOCK(status.st_mode)) {
        return refusal(Finding::notASocket,
                       "At the control socket's place " + socket + " is " +
                           fileKindName(status.st_mode) +
                           (S_ISLNK(status.st_mode) ? linkTarget(socket) : std::string()) +
                           ", not a socket; Drivlet leaves it alone and does not start. Remove "
                           "it and start Drivlet again.");
    }
    return probeSocket(socket, status, uid, wait, refusedBefore);
}

ControlPlaceVerdict lengthVerdict(const ControlPlace& place) {
    // A path of exactly the limit still passes.
    if (place.socket.size() <= kLongestControlSocketPath) return {};
    return refusal(Finding::pathTooLong, "The control socket path " + place.socket +
                                             " is longer than " +
                                             std::to_string(kLongestControlSocketPath) +
                                             " bytes, more than a socket takes.");
}

bool isFolder(const std::string& path) {
    struct stat status {};
    // A symbolic link to a folder does not count as one here.
    return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Makes the missing control folder; the failure's sentence, or none.
std::optional<std::string> makeFolder(const std::string& folder, MakeFolders make) {
    try {
        if (make == MakeFolders::withParents) {
            createPrivateFolder(folder);
            return std::nullopt;
        }
        // EEXIST is no failure: something else may have made the folder first, and the caller's
        // second look judges what is there now.
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            return "The control folder " + folder + " could not be made: " + systemText(errno);
        return std::nullopt;
    } catch (const Error& error) {
        return "The control folder " + folder + " could not be made: " + error.description();
    }
}

}  // namespace

// "/a/b.sock" gives "/a", "/b.sock" gives "/", and "b.sock" gives ".".
std::string folderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

ControlPlace ControlPlace::in(const std::string& folder) {
    return ControlPlace{folder, ControlPaths::socketURL(folder)};
}

ControlPlace ControlPlace::at(const std::string& socket) {
    return ControlPlace{folderOf(socket), socket};
}

// Returning true tells probeSocket that the time has passed and the second look may be made.
bool sleepBeforeSecondLook(std::chrono::milliseconds wait) {
    std::this_thread::sleep_for(wait);
    return true;
}

// Stale counts as servable because prepareControlPlace removes the old socket before it reports
// success.
bool ControlPlaceVerdict::canServe() const {
    return finding == Finding::free || finding == Finding::stale;
}

// Changes nothing on disk, but a program listening at the socket sees a connection that opens and
// closes without a request.
ControlPlaceVerdict examineControlPlace(const ControlPlace& place, uid_t uid,
                                        const SecondLookWait& wait) {
    if (auto verdict = lengthVerdict(place); !verdict.canServe()) return verdict;
    if (auto verdict = folderVerdict("control folder", place.folder, uid); !verdict.canServe())
        return verdict;
    return socketVerdict(place.socket, uid, wait, false);
}

ControlPlaceVerdict prepareControlPlace(const ControlPlace& place, uid_t uid, MakeFolders make,
                                        const SecondLookWait& wait) {
    ControlPlaceVerdict verdict = examineControlPlace(place, uid, wait);
    // With itselfOnly and the folder /run/user/1000/drivlet, a missing /run/user/1000 returns
    // missingFolder and makes nothing; once /run/user/1000 is back, drivlet is made in it.
    if (verdict.finding == Finding::missingFolder) {
        // A folder that came back after a logout is made, never the folders above it.
        if (make == MakeFolders::itselfOnly && !isFolder(folderOf(place.folder))) return verdict;
        if (auto problem = makeFolder(place.folder, make))
            return refusal(Finding::failed, *problem);
        // The new look covers a folder or socket that another program put there in the meantime;
        // the first verdict says nothing about the socket.
        verdict = examineControlPlace(place, uid, wait);
    }
    if (!verdict.canServe()) return verdict;
    // Done for a folder that was already there too, so one with mode 0755 becomes 0700. It comes
    // after the verdict, so a refused folder keeps its mode.
    if (::chmod(place.folder.c_str(), 0700) != 0) {
        return refusal(Finding::failed, "The control folder " + place.folder +
                                            " could not be closed to others: " + systemText(errno) +
                                            ".");
    }
    // Unlinking needs rights to the folder and not to the file, so another user's stale socket can
    // go too. ENOENT is fine, as the name is then free already.
    if (verdict.finding == Finding::stale && ::unlink(place.socket.c_str()) != 0 &&
        errno != ENOENT) {
        return refusal(Finding::failed, "The stale control socket " + place.socket +
                                            " could not be removed: " + systemText(errno) + ".");
    }
    return {};
}

std::optional<std::string> foreignFolderProblem(const std::string& what, const std::string& folder,
                                                uid_t uid) {
    // Unlike folderVerdict this follows a symbolic link and judges the owner of its target. A
    // folder that cannot be examined is reported as no problem, so none does not prove that it is
    // there.
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0 || status.st_uid == uid) return std::nullopt;
    return foreignText("The " + what + " " + folder, status, uid);
}

}  // namespace drivlet
