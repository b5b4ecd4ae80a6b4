#pragma once
// What a user-space (FUSE) volume's answers mean. Such a volume is served by a process of its
// own: when that process dies, the kernel keeps the mount in the table, but every access to it
// fails with ENOTCONN. Its questions are put by DiskQuestion, each by a child process.

#include <string>

namespace drivlet::platform {

// Whether a volume's answer says that its server is gone: ENOTCONN once the connection is cut,
// ECONNABORTED for a question that was waiting when it was cut.
bool isDeadServerAnswer(int error);

// Whether a kernel file-system type is served in user space ("fuse", "fuse.rclone", …).
bool isUserSpaceType(const std::string& kernelType);

}  // namespace drivlet::platform
