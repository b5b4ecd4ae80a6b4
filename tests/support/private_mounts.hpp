#pragma once
// A test's own mounts: a mount namespace of its own, and the kernel's FUSE control folder in it.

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

}  // namespace drivlet::testing
