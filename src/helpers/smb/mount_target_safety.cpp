/*
 * Decides whether a folder may receive a mount, through a row of checks in which the first failure
 * gives 0. The text of the path is checked first, then that it resolves to itself, then the owner
 * and permissions of each folder along it, and last that it is empty and not a mount root. User id
 * and mount-root answers come from the probes, while the other checks read the real file system.
 * The answer holds for the moment of the call, which is why callers ask again right before
 * mounting.
 */
#include "helpers/smb/mount_target_safety.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace drivlet {

namespace {

// With its NUL such a path exactly fills the 1024-byte target_path of LabelGateState.
constexpr std::size_t kLongestTargetPath = 1023;
constexpr std::size_t kLongestComponent = 255;

// Accepts "/tmp/x" and refuses "/", "tmp/x", "/a//b" and "/a/". strnlen looks one byte past the
// limit, which is enough to tell a path of 1023 bytes from a longer one.
bool pathIsWellFormed(const char* path) {
    if (path == nullptr) return false;
    const std::size_t length = ::strnlen(path, kLongestTargetPath + 1);
    if (length > kLongestTargetPath) return false;
    const std::string_view text(path, length);
    if (text.empty() || text.front() != '/' || text == "/") return false;
    if (text.find("//") != std::string_view::npos) return false;
    return text.back() != '/';
}

// The folder resolves to itself: it exists and no component is a link, "." or "..".
bool resolvesToItself(const char* path) {
    struct FreeDeleter {
        void operator()(char* p) const { std::free(p); }
    };
    // Given a null buffer, realpath allocates its result with malloc, hence the free in the
    // deleter. It returns null on failure, for instance when the folder is missing, and that
    // counts as not resolving.
    const std::unique_ptr<char, FreeDeleter> resolved(::realpath(path, nullptr));
    return resolved && std::strcmp(resolved.get(), path) == 0;
}

// Checks every prefix from the top down: for "/home/me/mnt" these are "/home", "/home/me" and the
// whole path. Each must be a real directory that root or the user owns and that group and others
// cannot write to; the last must belong to the user.
bool ancestorsAreSafe(std::string_view path, bool fixture, uid_t user) {
    std::size_t start = 1;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view component = path.substr(start, end - start);
        const bool last = end == path.size();
        if (component.empty() || component.size() > kLongestComponent || component == "." ||
            component == "..") {
            return false;
        }
        const std::string prefix(path.substr(0, end));
        if (prefix.size() > kLongestTargetPath) return false;

        struct stat status {};
        if (::lstat(prefix.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return false;
        const uid_t owner = status.st_uid;
        // Excuses just this one prefix from the write-permission test, and only while root owns it
        // and its sticky bit is set, which keeps users from renaming or removing each other's
        // entries. Folders below it are checked as usual.
        const bool fixtureFolder =
            fixture && prefix == kFixtureFolder && owner == 0 && (status.st_mode & 01777) == 01777;
        if (!fixtureFolder) {
            if (owner != 0 && owner != user) return false;
            // 022 covers the write bits of group and others: mode 0755 passes, 0775 does not.
            if ((status.st_mode & 022) != 0) return false;
        }
        // Root's ownership is enough for an ancestor but not for the mount folder itself, unless
        // the user is root.
        if (last && owner != user) return false;
        start = end + 1;
    }
    return true;
}

bool folderIsEmpty(const char* path) {
    struct DirCloser {
        void operator()(DIR* d) const { ::closedir(d); }
    };
    const std::unique_ptr<DIR, DirCloser> folder(::opendir(path));
    if (!folder) return false;
    // readdir returns null both at the end and on an error, and changes errno only on an error.
    // Without this reset an older errno value could make an empty folder look unreadable.
    errno = 0;
    while (const dirent* entry = ::readdir(folder.get())) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            return false;
        }
    }
    // A read error leaves the folder's content unknown.
    return errno == 0;
}

}  // namespace

std::optional<bool> folderIsMountRoot(const char* path) {
    struct statx status {};
    if (::statx(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &status) != 0) {
        return std::nullopt;
    }
    // The mask says which attributes were reported at all. Without its bit, a clear mount-root
    // attribute would say nothing, so the answer is none instead of false.
    if ((status.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) == 0) return std::nullopt;
    return (status.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

const MountTargetProbes& MountTargetProbes::live() {
    static const MountTargetProbes probes{[] { return ::getuid(); }, folderIsMountRoot};
    return probes;
}

int label_gate_target_is_safe(const char* path, std::int32_t fixture,
                              const MountTargetProbes& probes) {
    if (!pathIsWellFormed(path)) return 0;
    if (!resolvesToItself(path)) return 0;
    if (!ancestorsAreSafe(path, fixture != 0, probes.realUserId())) return 0;
    if (!folderIsEmpty(path)) return 0;
    // A system that cannot tell whether the folder is a mount point gets no benefit of doubt.
    const std::optional<bool> mountRoot = probes.isMountRoot(path);
    return mountRoot.has_value() && !*mountRoot ? 1 : 0;
}

}  // namespace drivlet
