#pragma once
// Questions asked of a mounted user-space (FUSE) file system. Such a volume is served by a
// process of its own: when that process dies, the kernel keeps the mount in the table, but
// every access fails with ENOTCONN. Each question is asked by a child process of its own and is
// taken away at its deadline (the child killed and reaped), so a server that hangs never holds
// the caller, and nothing of this process is left waiting in it.

#include <optional>
#include <string>

namespace drivlet::platform {

enum class FuseMountState {
    answers,   // the file system answered (with anything but the answers of a dead server)
    dead,      // its process is gone: ENOTCONN
    noAnswer,  // no answer before the deadline, or nothing could ask; the volume may still live
};

// Whether a volume's answer says that its server is gone: ENOTCONN once the connection is cut,
// ECONNABORTED for a question that was waiting when it was cut.
bool isDeadServerAnswer(int error);

// Asks the volume for the mount point's attributes (statx(2), never from the cache).
FuseMountState probeFuseMount(const std::string& path, double timeoutSeconds);

// Asks for the mount point's attributes (statx(2), never from the cache). 0 when they came, the
// error number otherwise (EACCES where the volume keeps this account out), ETIMEDOUT when no
// answer came before the deadline; absent when no child could be started to ask.
std::optional<int> attributesWithin(const std::string& path, double timeoutSeconds);

// Opens the mount point as a folder and reads its entries, so that the file system has to ask
// its server. 0 when it answered, the error number it gave otherwise, ETIMEDOUT when it did not
// answer before the deadline; absent when no child could be started to ask.
std::optional<int> readFolderWithin(const std::string& path, double timeoutSeconds);

// Whether a kernel file-system type is served in user space ("fuse", "fuse.rclone", …).
bool isUserSpaceType(const std::string& kernelType);

}  // namespace drivlet::platform
