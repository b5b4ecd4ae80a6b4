/*
 * Lets one copy of the application claim a place with an flock on a file, and lets others ask
 * about that copy or reach it through a UNIX socket in the same folder. The claim opens the folder
 * once, checks it, and does the rest relative to that descriptor: lock, record, leftover socket,
 * bind, listen. The order matters, because only the holder of the lock may change the record or
 * the socket's name. Queries open the lock file read-only and test the lock without waiting.
 * Connecting needs just the folder and the socket's name, not the lock.
 */
#include "platform/processes/running_app_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/posix_error.hpp"

namespace drivlet::platform {

namespace {

// A path cut at its last slash, so that the folder can be opened first and the name then looked up
// relative to its descriptor.
struct SplitPath {
    std::string folder;
    std::string name;
};

// "/run/a/lock" gives "/run/a" and "lock", "/lock" gives "/" and "lock", and a bare "lock" gives
// "." and "lock". A trailing slash leaves the name empty, which acquire refuses.
SplitPath split(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return {".", std::string(path)};
    return {slash == 0 ? "/" : std::string(path.substr(0, slash)),
            std::string(path.substr(slash + 1))};
}

std::string octal(mode_t mode) {
    char text[8];
    // The mask drops the file type bits, so 040755 prints as "0755"; four digits and the
    // terminator fit in the eight bytes.
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Why the folder, open as `folder`, is no place of this user's own; empty when it is one.
std::string folderProblem(int folder, const std::string& path) {
    struct stat status {};
    if (::fstat(folder, &status) != 0) throwPosixErrorFromErrno();
    if (status.st_uid != ::geteuid()) {
        return "The folder " + path + " belongs to user " + std::to_string(status.st_uid) +
               ", not to this user; Drivlet keeps its running-copy lock only in a folder of its "
               "own.";
    }
    // 077 covers the bits of the group and of others: 0700 passes, while 0710 is refused although
    // it lets the group do no more than enter.
    if ((status.st_mode & 077) != 0) {
        return "The folder " + path + " is open to other users (mode " + octal(status.st_mode) +
               "); Drivlet keeps its running-copy lock only in a folder that no other user may "
               "enter (chmod 700).";
    }
    return "";
}

// O_DIRECTORY makes the open fail on anything but a folder. A failure is not thrown here, so the
// caller has to test valid().
UniqueFd openFolder(const std::string& path, int flags) {
    UniqueFd folder(::open(path.c_str(), flags | O_DIRECTORY | O_CLOEXEC));
    return folder;
}

// A name in the folder open as `folder`, as a socket address: through the process's own
// descriptor of the folder, so that the socket is made or reached in the folder that was
// checked, and so that no path is too long for an address.
std::optional<std::pair<sockaddr_un, socklen_t>> addressIn(int folder, const std::string& name) {
    const std::string path = "/proc/self/fd/" + std::to_string(folder) + "/" + name;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The comparison keeps a byte for the terminator. With descriptor 7 and the name "app.sock"
    // the path is "/proc/self/fd/7/app.sock", 24 characters, and 25 bytes are copied. The address
    // holds only while the folder descriptor stays open.
    if (path.size() >= sizeof address.sun_path) return std::nullopt;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return std::pair{address,
                     static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1)};
}

}  // namespace

std::optional<RunningAppLock> RunningAppLock::acquire(const RunningAppPlace& place) {
    const SplitPath lockPath = split(place.lockPath);
    const SplitPath socketPath = split(place.socketPath);
    // One folder descriptor serves both names, so the folders must match. They are compared as
    // text: two spellings of the same folder are refused.
    if (lockPath.folder != socketPath.folder || lockPath.name.empty() || socketPath.name.empty()) {
        throw UnsafeRunningAppPlaceError(
            "The running-copy lock and its socket must lie in one "
            "folder.");
    }
    UniqueFd folder = openFolder(lockPath.folder, O_RDONLY);
    if (!folder.valid()) throwPosixErrorFromErrno();
    if (std::string problem = folderProblem(folder.get(), lockPath.folder); !problem.empty())
        throw UnsafeRunningAppPlaceError(std::move(problem));

    // O_NOFOLLOW turns a final link into ELOOP, reported below. The file is not truncated at this
    // point, because another copy may hold it and its record must stay readable.
    UniqueFd lock(::openat(folder.get(), lockPath.name.c_str(),
                           O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!lock.valid()) {
        if (errno == ELOOP) {
            throw UnsafeRunningAppPlaceError("The running-copy lock " + place.lockPath +
                                             " is a symbolic link; Drivlet does not follow it.");
        }
        if (errno == EISDIR) {
            throw UnsafeRunningAppPlaceError("The running-copy lock " + place.lockPath +
                                             " is not a file of this user's own.");
        }
        throwPosixErrorFromErrno();
    }
    struct stat status {};
    if (::fstat(lock.get(), &status) != 0) throwPosixErrorFromErrno();
    // The descriptor itself is examined, not the name, so the file checked is the very one that
    // gets locked.
    if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) {
        throw UnsafeRunningAppPlaceError("The running-copy lock " + place.lockPath +
                                         " is not a file of this user's own.");
    }
    // LOCK_NB makes a taken lock answer EWOULDBLOCK at once, which is the ordinary "already
    // running" result and no error. A signal only repeats the attempt.
    for (;;) {
        if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) break;
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return std::nullopt;
        throwPosixErrorFromErrno();
    }

    // The lock is ours: the record of an ended copy gives way to this one's.
    if (::ftruncate(lock.get(), 0) != 0) throwPosixErrorFromErrno();
    // pwrite may take less than it was given, so each turn goes on at the offset reached: if 60 of
    // 100 bytes are written, the next call writes 40 at offset 60. An empty record skips the loop
    // and leaves the file empty.
    for (std::size_t written = 0; written < place.record.size();) {
        const ssize_t count = ::pwrite(lock.get(), place.record.data() + written,
                                       place.record.size() - written, static_cast<off_t>(written));
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) throwPosixErrorFromErrno();
        written += static_cast<std::size_t>(count);
    }

    // A socket at the name was left by a copy that ended.
    struct stat existing {};
    // bind fails on a name that exists, so a leftover socket has to go first. A symbolic link is
    // looked at as itself and therefore refused, not followed.
    if (::fstatat(folder.get(), socketPath.name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISSOCK(existing.st_mode)) {
            throw UnsafeRunningAppPlaceError("Something other than a socket is at " +
                                             place.socketPath + "; Drivlet leaves it alone.");
        }
        // ENOENT means the name vanished since the check, which is the state wanted here.
        if (::unlinkat(folder.get(), socketPath.name.c_str(), 0) != 0 && errno != ENOENT)
            throwPosixErrorFromErrno();
    } else if (errno != ENOENT) {
        throwPosixErrorFromErrno();
    }
    const auto address = addressIn(folder.get(), socketPath.name);
    if (!address) throw PosixError(ENAMETOOLONG);
    UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket.valid()) throwPosixErrorFromErrno();
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address->first), address->second) !=
        0) {
        throwPosixErrorFromErrno();
    }
    // The object takes ownership before listen, so that if listen fails its destructor removes the
    // socket file bind has just made.
    RunningAppLock held(std::move(folder), std::move(lock), std::move(socket), socketPath.name);
    if (::listen(held.socket(), SOMAXCONN) != 0) throwPosixErrorFromErrno();
    return held;
}

namespace {

// The lock file at `lockPath` opened for reading when it is a file of this user's own in a
// folder of this user's own; an invalid descriptor otherwise.
UniqueFd openOwnLockFile(std::string_view lockPath) {
    const SplitPath path = split(lockPath);
    const UniqueFd folder = openFolder(path.folder, O_RDONLY);
    if (!folder.valid()) return UniqueFd();
    try {
        // A folder whose status cannot be read is treated like one that is not the user's own, so
        // queries answer "not held" instead of throwing.
        if (!folderProblem(folder.get(), path.folder).empty()) return UniqueFd();
    } catch (const PosixError&) {
        return UniqueFd();
    }
    UniqueFd lock(
        ::openat(folder.get(), path.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!lock.valid()) return lock;
    struct stat status {};
    if (::fstat(lock.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_uid != ::geteuid()) {
        return UniqueFd();
    }
    return lock;
}

// Whether another open file holds the lock of `lock`; asks with a shared lock that goes with
// the descriptor.
bool heldElsewhere(int lock) {
    // A shared lock conflicts with the exclusive one acquire takes, but not with the shared lock
    // of another query, so two queries never mistake each other for a running copy. An error other
    // than EWOULDBLOCK counts as not held.
    for (;;) {
        if (::flock(lock, LOCK_SH | LOCK_NB) == 0) return false;
        if (errno != EINTR) return errno == EWOULDBLOCK;
    }
}

// The longest record read back.
constexpr std::size_t kMaxRecordBytes = 4096;

}  // namespace

bool RunningAppLock::isHeld(std::string_view lockPath) {
    const UniqueFd lock = openOwnLockFile(lockPath);
    return lock.valid() && heldElsewhere(lock.get());
}

std::optional<std::string> RunningAppLock::readHeld(std::string_view lockPath) {
    const UniqueFd lock = openOwnLockFile(lockPath);
    if (!lock.valid() || !heldElsewhere(lock.get())) return std::nullopt;
    std::string record(kMaxRecordBytes, '\0');
    std::size_t filled = 0;
    // Reads until the end of the file, an error or a full buffer, then trims the buffer to what
    // arrived; a longer record comes back as its first 4096 bytes.
    while (filled < record.size()) {
        const ssize_t count = ::pread(lock.get(), record.data() + filled, record.size() - filled,
                                      static_cast<off_t>(filled));
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        filled += static_cast<std::size_t>(count);
    }
    record.resize(filled);
    return record;
}

// The place held so far is given up, socket file included, before the other one is taken over.
// Without the self check an object assigned to itself would release its own lock.
RunningAppLock& RunningAppLock::operator=(RunningAppLock&& other) noexcept {
    if (this != &other) {
        release();
        folder_ = std::move(other.folder_);
        lock_ = std::move(other.lock_);
        socket_ = std::move(other.socket_);
        socketName_ = std::move(other.socketName_);
    }
    return *this;
}

RunningAppLock::~RunningAppLock() {
    release();
}

void RunningAppLock::release() noexcept {
    // The name is removed relative to the folder descriptor, so both the folder and the lock must
    // still be open here; the lock is let go only afterwards.
    if (socket_.valid() && folder_.valid()) {
        socket_.reset();
        ::unlinkat(folder_.get(), socketName_.c_str(), 0);
    }
    socket_.reset();
    lock_.reset();
    folder_.reset();
}

UniqueFd connectToRunningApp(const std::string& socketPath) {
    const SplitPath path = split(socketPath);
    // O_PATH is enough, since the descriptor only serves to reach the socket and the folder is
    // never read.
    const UniqueFd folder = openFolder(path.folder, O_PATH);
    if (!folder.valid()) return UniqueFd();
    const auto address = addressIn(folder.get(), path.name);
    if (!address) {
        // addressIn reports a name that is too long without setting errno, which callers of this
        // function read.
        errno = ENAMETOOLONG;
        return UniqueFd();
    }
    UniqueFd connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!connection.valid()) return connection;
    if (::connect(connection.get(), reinterpret_cast<const sockaddr*>(&address->first),
                  address->second) != 0) {
        // Closing the descriptor may change errno, so the reason connect failed is kept across it.
        const int saved = errno;
        connection.reset();
        errno = saved;
    }
    return connection;
}

}  // namespace drivlet::platform
