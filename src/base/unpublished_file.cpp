#include "base/unpublished_file.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/atomic_write.hpp"
#include "base/file_syscalls.hpp"
#include "base/posix_error.hpp"

namespace drivlet {

namespace {

// The errors with which a file system (or a kernel) refuses to make a file without a name.
bool cannotMakeUnnamedFiles(int error) {
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// Links the open file without a name into `folder` as `name`: 0, or the errno value.
int linkUnnamed(int descriptor, int folder, const std::string& name) {
    const std::string self = "/proc/self/fd/" + std::to_string(descriptor);
    if (::linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    const int error = errno;
    // Without /proc only a process that may link any file it holds can name it.
    if (error != ENOENT || ::access("/proc/self/fd", F_OK) == 0) return error;
    return ::linkat(descriptor, "", folder, name.c_str(), AT_EMPTY_PATH) == 0 ? 0 : errno;
}

}  // namespace

UnpublishedFile::UnpublishedFile(int folder, FileHandle handle, std::string temporaryName)
    : folder_(folder), handle_(std::move(handle)), temporaryName_(std::move(temporaryName)) {}

UnpublishedFile::UnpublishedFile(UnpublishedFile&& other) noexcept
    : folder_(other.folder_),
      handle_(std::move(other.handle_)),
      temporaryName_(std::exchange(other.temporaryName_, {})) {}

UnpublishedFile::~UnpublishedFile() {
    discardTemporaryName();
}

UnpublishedFile UnpublishedFile::in(int folder, std::string_view temporaryPrefix) {
    const int descriptor = ::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (descriptor >= 0) return UnpublishedFile(folder, FileHandle(descriptor), {});
    if (!cannotMakeUnnamedFiles(errno)) throwPosixErrorFromErrno();
    return namedIn(folder, temporaryPrefix);
}

UnpublishedFile UnpublishedFile::namedIn(int folder, std::string_view temporaryPrefix) {
    auto [handle, name] =
        AtomicWrite::createTemporary(temporaryPrefix, [folder](const std::string& candidate) {
            return AtomicWrite::openTemporaryFileIn(folder, candidate);
        });
    return UnpublishedFile(folder, std::move(handle), std::move(name));
}

bool UnpublishedFile::publishAs(const std::string& name) {
    if (!handle_.isOpen()) throw PosixError(EBADF);
    int error = 0;
    if (!isNamed()) {
        error = linkUnnamed(handle_.descriptor(), folder_, name);
    } else if (fileSyscalls().renameAt(folder_, temporaryName_.c_str(), folder_, name.c_str(),
                                       RENAME_NOREPLACE) == 0) {
        temporaryName_.clear();
    } else {
        error = errno;
        // A file system without an exclusive rename: a link is exclusive too, and the temporary
        // name goes afterwards.
        if (error == EINVAL)
            error = ::linkat(folder_, temporaryName_.c_str(), folder_, name.c_str(), 0) == 0
                        ? 0
                        : errno;
        discardTemporaryName();
    }
    if (error == 0) return true;
    if (error == EEXIST) return false;
    throw PosixError(error);
}

void UnpublishedFile::discardTemporaryName() noexcept {
    if (temporaryName_.empty()) return;
    ::unlinkat(folder_, temporaryName_.c_str(), 0);
    temporaryName_.clear();
}

}  // namespace drivlet
