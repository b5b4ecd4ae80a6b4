#include "helpers/folder/create_mount_folders.hpp"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "helpers/folder/caller_check.hpp"
#include "helpers/folder/folder_helper_protocol.hpp"
#include "platform/system/unique_fd.hpp"

namespace drivlet {

namespace {

constexpr std::size_t kNameBound = 256;

bool isAcceptableName(const char* name) {
    const std::size_t length = ::strnlen(name, kNameBound);
    if (length < 1 || length > 255) return false;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
    for (std::size_t i = 0; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(name[i]);
        if (byte <= 0x1F || byte == '/' || byte == '\\' || byte == 0x7F) return false;
    }
    return true;
}

}  // namespace

int createMountFolders(const char* basePath, uid_t requiredOwner, const char* const* names,
                       std::size_t count, uid_t uid, gid_t gid, uid_t firstRegularUid,
                       std::size_t* made, BaseFolderTally* tally) {
    if (made != nullptr) *made = 0;
    if (basePath == nullptr || names == nullptr || count < 1 || count > kFolderHelperMaximumNames ||
        !hasRegularAccountIds(uid, gid, firstRegularUid))
        return EINVAL;
    for (std::size_t i = 0; i < count; ++i) {
        if (names[i] == nullptr || !isAcceptableName(names[i])) return EINVAL;
        for (std::size_t j = 0; j < i; ++j) {
            if (::strcasecmp(names[i], names[j]) == 0) return EEXIST;
        }
    }

    platform::UniqueFd base(::open(basePath, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (base.get() < 0) return errno;
    struct stat baseStatus {};
    if (::fstat(base.get(), &baseStatus) != 0) return errno;
    if (!S_ISDIR(baseStatus.st_mode) || (baseStatus.st_mode & (S_IWGRP | S_IWOTH)) != 0 ||
        baseStatus.st_uid != requiredOwner)
        return EACCES;

    // Nothing is made unless every name is still free.
    for (std::size_t i = 0; i < count; ++i) {
        struct stat existing {};
        if (::fstatat(base.get(), names[i], &existing, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
        if (errno != ENOENT) return errno;
    }
    // Nor when an entry differs from a name only by Unicode normalisation (the file system
    // compares bytes, so it would not see the twin), nor beyond what one account may hold in
    // the base: both from the tally, counted once for as long as the base stays as it is.
    BaseFolderTally once;
    BaseFolderTally& known = tally != nullptr ? *tally : once;
    if (const int counted = known.refresh(base.get(), baseStatus); counted != 0) return counted;
    for (std::size_t i = 0; i < count; ++i) {
        if (known.holdsCanonicalTwin(names[i])) return EEXIST;
    }
    if (known.heldBy(uid) + count > kMostMountFoldersPerAccount) return EDQUOT;

    // A folder made but not handed over leaves the tally to be counted again.
    known.unsettle();
    for (std::size_t i = 0; i < count; ++i) {
        if (::mkdirat(base.get(), names[i], 0700) != 0) return errno;
        platform::UniqueFd folder(
            ::openat(base.get(), names[i], O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (folder.get() < 0) return errno;
        struct stat opened {};
        struct stat named {};
        if (::fstat(folder.get(), &opened) != 0) return errno;
        if (::fstatat(base.get(), names[i], &named, AT_SYMLINK_NOFOLLOW) != 0) return errno;
        // The folder handed over must be the one just made, inside the base, by this process.
        if (!S_ISDIR(opened.st_mode) || opened.st_uid != ::geteuid() ||
            opened.st_dev != baseStatus.st_dev || opened.st_dev != named.st_dev ||
            opened.st_ino != named.st_ino)
            return EAGAIN;
        if (::fchown(folder.get(), uid, gid) != 0) return errno;
        known.noteMade(names[i], uid);
        if (made != nullptr) *made = i + 1;
    }
    struct stat after {};
    if (::fstat(base.get(), &after) == 0) known.settle(after);
    return 0;
}

}  // namespace drivlet
