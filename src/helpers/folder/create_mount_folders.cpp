#include "helpers/folder/create_mount_folders.hpp"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.hpp"
#include "helpers/folder/account_folder_count.hpp"
#include "helpers/folder/caller_check.hpp"
#include "helpers/folder/folder_entries.hpp"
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

// EEXIST when an entry of the base differs from a requested name only by Unicode normalisation
// (the file system compares bytes, so it would not see the twin); 0 when none does.
int findCanonicalTwin(int base, const char* const* names, std::size_t count) {
    std::vector<std::string> wanted;
    for (std::size_t i = 0; i < count; ++i) {
        if (text::isValidUtf8(names[i])) wanted.push_back(text::nfc(names[i]));
    }
    if (wanted.empty()) return 0;
    bool found = false;
    const int listed = forEachEntry(base, [&](const char* entry) {
        const std::string_view name(entry);
        if (!text::isValidUtf8(name)) return true;
        const std::string key = text::nfc(name);
        for (const auto& candidate : wanted) found = found || candidate == key;
        return !found;
    });
    return found ? EEXIST : listed;
}

}  // namespace

int createMountFolders(const char* basePath, uid_t requiredOwner, const char* const* names,
                       std::size_t count, uid_t uid, gid_t gid, uid_t firstRegularUid,
                       std::size_t* made) {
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
    if (const int twin = findCanonicalTwin(base.get(), names, count); twin != 0) return twin;
    // Nor beyond what one account may hold in the base.
    std::size_t held = 0;
    if (const int counted = countEntriesOwnedBy(base.get(), uid, held); counted != 0)
        return counted;
    if (held + count > kMostMountFoldersPerAccount) return EDQUOT;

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
        if (made != nullptr) *made = i + 1;
    }
    return 0;
}

}  // namespace drivlet
