/*
 * Appends folder names to a record file by walking down from the parent folder through open
 * descriptors: parent, record folder, record file. The folder and the file are each checked with
 * fstat after opening, so the object checked is the one used. Nothing is written until both checks
 * have passed, and a failed system call returns its errno at once.
 */
#include "helpers/folder/made_folder_record.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/system/unique_fd.hpp"

namespace drivlet {

namespace {

// Reading by others is allowed; a write bit for group or others is not. Mode 0755 passes, 0775
// does not.
bool isRootsAlone(const struct stat& status, uid_t requiredOwner) {
    return status.st_uid == requiredOwner && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

int recordMadeFolders(const std::string& recordFolder, uid_t requiredOwner,
                      const std::vector<std::string>& names) {
    // With no names the folder and the file are not even created.
    if (names.empty()) return 0;
    const auto slash = recordFolder.find_last_of('/');
    // "/var/lib/x" splits into "/var/lib" and "x". A path with no slash, or ending in one, has no
    // last part and gives EINVAL.
    if (slash == std::string::npos || slash + 1 >= recordFolder.size()) return EINVAL;
    const std::string parentPath = slash == 0 ? "/" : recordFolder.substr(0, slash);
    const std::string folderName = recordFolder.substr(slash + 1);

    const platform::UniqueFd parent(
        ::open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!parent.valid()) return errno;
    // Whatever already has this name is accepted here; the open and the owner check below decide
    // whether it is used.
    if (::mkdirat(parent.get(), folderName.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    const platform::UniqueFd folder(::openat(parent.get(), folderName.c_str(),
                                             O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid()) return errno;
    struct stat folderStatus {};
    if (::fstat(folder.get(), &folderStatus) != 0) return errno;
    if (!isRootsAlone(folderStatus, requiredOwner)) return EACCES;

    const platform::UniqueFd record(::openat(folder.get(), kMadeFolderRecordName,
                                             O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                                             0600));
    if (!record.valid()) return errno;
    struct stat recordStatus {};
    if (::fstat(record.get(), &recordStatus) != 0) return errno;
    // A second hard link would mean that the same file is also reachable under another name,
    // perhaps outside this folder.
    if (!S_ISREG(recordStatus.st_mode) || recordStatus.st_nlink != 1 ||
        !isRootsAlone(recordStatus, requiredOwner))
        return EACCES;

    std::string entries;
    for (const std::string& name : names) {
        entries += name;
        entries.push_back('\0');
    }
    // One write of an appending descriptor: a record read at any time holds whole names.
    std::size_t written = 0;
    while (written < entries.size()) {
        const ssize_t count =
            ::write(record.get(), entries.data() + written, entries.size() - written);
        // An interrupted write added nothing, so it is repeated from the same offset.
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return errno;
        written += static_cast<std::size_t>(count);
    }
    if (::fsync(record.get()) != 0) return errno;
    return 0;
}

}  // namespace drivlet
