#include "platform/system/running_app_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/posix_error.hpp"

namespace drivlet::platform {

std::string RunningAppLock::path(std::string_view dataFolder) {
    std::string lockPath(dataFolder);
    lockPath += '/';
    lockPath += fileName;
    return lockPath;
}

std::optional<RunningAppLock> RunningAppLock::acquire(std::string_view lockPath) {
    const std::string file(lockPath);
    UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!fd.valid()) throwPosixErrorFromErrno();
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) throwPosixErrorFromErrno();
    if (!S_ISREG(status.st_mode)) throw PosixError(EINVAL);
    int result;
    do {
        result = ::flock(fd.get(), LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        if (errno == EWOULDBLOCK) return std::nullopt;
        throwPosixErrorFromErrno();
    }
    return RunningAppLock(std::move(fd));
}

bool RunningAppLock::isHeld(std::string_view lockPath) {
    const std::string file(lockPath);
    // O_NONBLOCK: a FIFO put in the file's place must not stall the caller.
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) return false;
    int result;
    do {
        result = ::flock(fd.get(), LOCK_SH | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) return errno == EWOULDBLOCK;
    ::flock(fd.get(), LOCK_UN);
    return false;
}

}  // namespace drivlet::platform
