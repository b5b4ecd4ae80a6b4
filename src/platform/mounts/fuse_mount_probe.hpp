#pragma once
// Questions asked of a mounted user-space (FUSE) file system. Such a volume is served by a
// process of its own: when that process dies, the kernel keeps the mount in the table, but
// every access fails with ENOTCONN. Each question is asked by a child process of its own and is
// given up after a deadline, so a server that hangs never holds the caller, and no thread of
// this process is left waiting in it.

#include <string>

namespace drivlet::platform {

enum class FuseMountState {
    answers,   // the file system answered (with anything but ENOTCONN)
    dead,      // its process is gone: ENOTCONN
    noAnswer,  // no answer before the deadline; the volume may still be busy working
};

// Asks the volume for the mount point's attributes (statx(2), never from the cache).
FuseMountState probeFuseMount(const std::string& path, double timeoutSeconds);

// Asks for the mount point's attributes as this process (statx(2), never from the cache). 0 when
// they came, the error number otherwise (EACCES where the volume keeps this account out),
// ETIMEDOUT when no answer came before the deadline.
int attributesWithin(const std::string& path, double timeoutSeconds);

// Opens the mount point as a folder and reads its first entries, so that the file system has to
// ask its server. 0 when it answered, the error number it gave otherwise, ETIMEDOUT when it did
// not answer before the deadline.
int readFolderWithin(const std::string& path, double timeoutSeconds);

// Whether a kernel file-system type is served in user space ("fuse", "fuse.rclone", …).
bool isUserSpaceType(const std::string& kernelType);

}  // namespace drivlet::platform
