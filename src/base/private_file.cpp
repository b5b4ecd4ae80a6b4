#include "base/private_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>

#include "base/bounded_read.hpp"
#include "base/file_handle.hpp"
#include "base/file_syscalls.hpp"
#include "base/lstat_path.hpp"
#include "base/posix_error.hpp"

namespace drivlet {

std::optional<std::string> readFileNoFollow(std::string_view path,
                                            std::optional<std::size_t> maxBytes) {
    struct stat linkStatus {};
    if (lstatPath(path, &linkStatus) != 0) {
        if (errno == ENOENT) return std::nullopt;
        throwPosixErrorFromErrno();
    }
    if (!S_ISREG(linkStatus.st_mode)) throw NotRegularFileError();

    // The checked path is opened once and only the descriptor is used afterwards, so a link or
    // a FIFO swapped in after the lstat is refused rather than followed or waited on.
    const std::string terminated(path);
    FileHandle file(
        fileSyscalls().open(terminated.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0));
    if (!file.isOpen()) {
        if (errno == ENOENT) return std::nullopt;
        if (errno == ELOOP) throw NotRegularFileError();
        throwPosixErrorFromErrno();
    }
    struct stat status {};
    if (fileSyscalls().fstat(file.descriptor(), &status) != 0) throwPosixErrorFromErrno();
    if (!S_ISREG(status.st_mode)) throw NotRegularFileError();
    if (maxBytes && status.st_size > 0 && static_cast<std::size_t>(status.st_size) > *maxBytes) {
        throw FileTooLargeError();
    }

    std::string contents;
    contents.reserve(static_cast<std::size_t>(status.st_size));
    // The file may have grown since fstat; the bound holds while it is read.
    const bool whole = readAtMost(file.descriptor(), maxBytes.value_or(UINT64_MAX),
                                  [&](std::string_view piece) { contents.append(piece); });
    if (!whole) throw FileTooLargeError();
    return contents;
}

namespace {

// mkdir that accepts an existing folder (links to folders included, as with mkdir -p).
bool makeFolder(const std::string& path, mode_t mode) {
    if (fileSyscalls().mkdir(path.c_str(), mode) == 0) return true;
    const int failure = errno;
    struct stat status {};
    if (failure == EEXIST) {
        if (::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) return false;
        throw PosixError(ENOTDIR);
    }
    throw PosixError(failure);
}

}  // namespace

void createPrivateFolder(std::string_view path) {
    if (path.empty() || path.find('\0') != std::string_view::npos) throw PosixError(EINVAL);
    std::string folder(path);
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();

    // Parents first, with the default mode that the umask narrows.
    for (std::size_t slash = folder.find('/', 1); slash != std::string::npos;
         slash = folder.find('/', slash + 1)) {
        if (folder[slash - 1] == '/') continue;
        makeFolder(folder.substr(0, slash), 0777);
    }
    if (makeFolder(folder, 0700) && fileSyscalls().chmod(folder.c_str(), 0700) != 0) {
        throwPosixErrorFromErrno();
    }
}

}  // namespace drivlet
