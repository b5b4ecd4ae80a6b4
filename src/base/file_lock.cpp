#include "base/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/posix_error.hpp"
#include "base/private_file.hpp"

namespace drivlet {

FileLock FileLock::exclusive(const std::string& path) {
    const int descriptor =
        ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        if (errno == ELOOP || errno == EISDIR) throw NotRegularFileError();
        throwPosixErrorFromErrno();
    }
    FileHandle handle(descriptor);
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) throwPosixErrorFromErrno();
    if (!S_ISREG(status.st_mode)) throw NotRegularFileError();
    while (::flock(descriptor, LOCK_EX) != 0) {
        if (errno != EINTR) throwPosixErrorFromErrno();
    }
    return FileLock(std::move(handle));
}

}  // namespace drivlet
