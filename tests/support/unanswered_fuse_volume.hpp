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

#include "support/private_mounts.hpp"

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

    // Mounts the volume, owned by this process's user (root), at `folder`; false (errno set) when
    // it cannot.
    bool mount(const std::string& folder) {
        const int device = mountFuseDevice(folder, "//alice@fileserver/Media");
        if (device < 0) return false;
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
