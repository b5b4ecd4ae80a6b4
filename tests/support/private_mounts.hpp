#pragma once
// A test's own mounts: a mount namespace of its own, the kernel's FUSE control folder in it, and
// FUSE volumes mounted straight on the device, named as rclone names its volumes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "support/fuse_connections.hpp"

namespace drivlet::testing {

// Moves this process into a mount namespace of its own, whose mounts reach no other namespace;
// the reason it cannot (not root, no namespace to be had), empty once it has. A namespace that
// cannot be made private fails the test as well.
inline std::string enterPrivateMountNamespace() {
    if (::geteuid() != 0) return "mounting a volume needs root";
    if (::unshare(CLONE_NEWNS) != 0) return "no mount namespace of its own";
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        ADD_FAILURE() << "the mount namespace cannot be made private: " << std::strerror(errno);
        return "the mount namespace cannot be made private";
    }
    return {};
}

// Mounts the kernel's FUSE control folder, which counts the requests waiting for each volume,
// where this namespace does not have it yet.
inline void mountFuseControl() {
    if (!fuseControlMounted())
        ::mount("fusectl", "/sys/fs/fuse/connections", "fusectl", 0, nullptr);
}

// Mounts a new FUSE connection at `folder` as rclone's volume `source`, owned by `owner` and
// `group` (this process's user and group unless given), that other accounts may enter when
// `othersMayEnter`, as a network volume: the connection's device, opened with `flags` besides,
// or -1 (errno set) when it cannot. Whatever holds the device serves the volume; while nobody
// reads it, every request waits.
inline int mountFuseDevice(const std::string& folder, const std::string& source, int flags = 0,
                           uid_t owner = ::getuid(), gid_t group = ::getgid(),
                           bool othersMayEnter = false) {
    const int device = ::open("/dev/fuse", O_RDWR | O_CLOEXEC | flags);
    if (device < 0) return -1;
    const std::string options =
        "fd=" + std::to_string(device) + ",rootmode=40000,user_id=" + std::to_string(owner) +
        ",group_id=" + std::to_string(group) + (othersMayEnter ? ",allow_other" : "");
    if (::mount(source.c_str(), folder.c_str(), "fuse.rclone", MS_NOSUID | MS_NODEV,
                options.c_str()) != 0) {
        const int error = errno;
        ::close(device);
        errno = error;
        return -1;
    }
    return device;
}

}  // namespace drivlet::testing
