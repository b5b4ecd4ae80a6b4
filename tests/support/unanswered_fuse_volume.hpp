#pragma once
// A FUSE volume of a test's own whose server never answers: mounted on a /dev/fuse device that
// nobody reads, so that every request to it waits. Killing its client (closing the device) ends
// the requests that wait and leaves a dead volume whose folder answers ENOTCONN. Mount it only in
// a mount namespace of the test's own.

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

namespace drivlet::testing {

class UnansweredFuseVolume {
  public:
    UnansweredFuseVolume() = default;
    UnansweredFuseVolume(const UnansweredFuseVolume&) = delete;
    UnansweredFuseVolume& operator=(const UnansweredFuseVolume&) = delete;
    ~UnansweredFuseVolume() {
        killClient();
        if (!folder_.empty()) ::umount2(folder_.c_str(), MNT_DETACH);
    }

    // Mounts the volume, owned by root, at `folder`; false (errno set) when it cannot.
    bool mount(const std::string& folder) {
        const int device = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (device < 0) return false;
        const std::string options =
            "fd=" + std::to_string(device) + ",rootmode=40000,user_id=0,group_id=0";
        if (::mount("//alice@fileserver/Media", folder.c_str(), "fuse.rclone", MS_NOSUID | MS_NODEV,
                    options.c_str()) != 0) {
            const int error = errno;
            ::close(device);
            errno = error;
            return false;
        }
        device_ = device;
        folder_ = folder;
        return true;
    }

    // The client dies; any thread may call it, once or more.
    void killClient() {
        const int device = device_.exchange(-1);
        if (device >= 0) ::close(device);
    }

  private:
    std::atomic<int> device_{-1};
    std::string folder_;
};

}  // namespace drivlet::testing
