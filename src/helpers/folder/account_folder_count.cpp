#include "helpers/folder/account_folder_count.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "base/text.hpp"
#include "helpers/folder/folder_entries.hpp"
#include "platform/system/unique_fd.hpp"

namespace drivlet {

namespace {

bool sameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The owner of the entry `name` of `folder` into `owner`, without following a symbolic link.
// Through a copy of the base's mount that holds no volume, a plain look at the entry sees the
// folder beneath any volume; through the base itself, the entry is opened with no mount point
// crossed, and a mount point (EXDEV) or an entry gone since the listing is passed over (false).
bool ownerOf(int folder, const char* name, bool holdsNoVolume, uid_t& owner, int& failed) {
    struct stat status {};
    if (holdsNoVolume) {
        if (::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) failed = errno;
            return false;
        }
    } else {
        open_how how{};
        how.flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_XDEV | RESOLVE_NO_SYMLINKS;
        const platform::UniqueFd opened(
            static_cast<int>(::syscall(SYS_openat2, folder, name, &how, sizeof how)));
        if (!opened.valid()) {
            if (errno != EXDEV && errno != ENOENT) failed = errno;
            return false;
        }
        if (::fstat(opened.get(), &status) != 0) {
            failed = errno;
            return false;
        }
    }
    owner = status.st_uid;
    return true;
}

}  // namespace

bool BaseFolderTally::matches(const struct stat& status) const {
    return current_ && status.st_dev == seen_.st_dev && status.st_ino == seen_.st_ino &&
           status.st_nlink == seen_.st_nlink && status.st_size == seen_.st_size &&
           sameTime(status.st_mtim, seen_.st_mtim) && sameTime(status.st_ctim, seen_.st_ctim);
}

int BaseFolderTally::refresh(int base, const struct stat& status) {
    if (matches(status)) return 0;
    current_ = false;
    held_.clear();
    canonicalNames_.clear();
    // The base's own mount, copied without the mounts below it.
    const platform::UniqueFd beneath(
        ::open_tree(base, "", AT_EMPTY_PATH | OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC));
    const int folder = beneath.valid() ? beneath.get() : base;
    int failed = 0;
    const int listed = forEachEntry(folder, [&](const char* name) {
        if (text::isValidUtf8(name)) canonicalNames_.insert(text::nfc(name));
        uid_t owner = 0;
        if (ownerOf(folder, name, beneath.valid(), owner, failed)) ++held_[owner];
        return failed == 0;
    });
    if (failed != 0 || listed != 0) {
        held_.clear();
        canonicalNames_.clear();
        return failed != 0 ? failed : listed;
    }
    seen_ = status;
    current_ = true;
    return 0;
}

std::size_t BaseFolderTally::heldBy(uid_t uid) const {
    const auto found = held_.find(uid);
    return found == held_.end() ? 0 : found->second;
}

bool BaseFolderTally::holdsCanonicalTwin(std::string_view name) const {
    return text::isValidUtf8(name) && canonicalNames_.contains(text::nfc(name));
}

void BaseFolderTally::noteMade(std::string_view name, uid_t uid) {
    ++held_[uid];
    if (text::isValidUtf8(name)) canonicalNames_.insert(text::nfc(name));
}

void BaseFolderTally::settle(const struct stat& status) {
    seen_ = status;
    current_ = true;
}

}  // namespace drivlet
