#include "platform/system/fuse_mount_probe.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace drivlet::platform {

namespace {

// The answer of one question, shared with a thread that may outlive the caller's wait.
struct Answer {
    std::mutex mutex;
    std::condition_variable ready;
    bool done = false;
    int error = 0;
};

// Runs `question` (which returns 0 or an error number) on a detached thread; ETIMEDOUT when it
// has not returned by the deadline. A thread stuck in a hung file system ends when the file
// system does.
int askWithin(std::function<int()> question, double timeoutSeconds) {
    auto answer = std::make_shared<Answer>();
    try {
        std::thread([answer, question = std::move(question)] {
            const int error = question();
            {
                const std::lock_guard lock(answer->mutex);
                answer->done = true;
                answer->error = error;
            }
            answer->ready.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return EAGAIN;
    }
    std::unique_lock lock(answer->mutex);
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(timeoutSeconds));
    if (!answer->ready.wait_until(lock, deadline, [&] { return answer->done; })) return ETIMEDOUT;
    return answer->error;
}

}  // namespace

int attributesWithin(const std::string& path, double timeoutSeconds) {
    return askWithin(
        [path] {
            // A plain stat may be answered from the kernel's attribute cache without asking the
            // volume's process; a forced one always asks.
            struct statx status {};
            return ::statx(AT_FDCWD, path.c_str(), AT_STATX_FORCE_SYNC, STATX_TYPE, &status) == 0
                       ? 0
                       : errno;
        },
        timeoutSeconds);
}

FuseMountState probeFuseMount(const std::string& path, double timeoutSeconds) {
    const int error = attributesWithin(path, timeoutSeconds);
    if (error == ENOTCONN) return FuseMountState::dead;
    if (error == ETIMEDOUT) return FuseMountState::noAnswer;
    return FuseMountState::answers;
}

int readFolderWithin(const std::string& path, double timeoutSeconds) {
    return askWithin(
        [path] {
            DIR* folder = ::opendir(path.c_str());
            if (folder == nullptr) return errno;
            errno = 0;
            while (::readdir(folder) != nullptr) {
            }
            const int error = errno;
            ::closedir(folder);
            return error;
        },
        timeoutSeconds);
}

bool isUserSpaceType(const std::string& kernelType) {
    return kernelType == "fuse" || kernelType.starts_with("fuse.");
}

}  // namespace drivlet::platform
