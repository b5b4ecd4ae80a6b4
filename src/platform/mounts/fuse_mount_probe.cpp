/*
 * Classifies error numbers and file-system type names by plain comparison, keeping no state and
 * touching no volume.
 */
#include "platform/mounts/fuse_mount_probe.hpp"

#include <cerrno>

namespace drivlet::platform {

bool isDeadServerAnswer(int error) {
    return error == ENOTCONN || error == ECONNABORTED;
}

bool isUserSpaceType(const std::string& kernelType) {
    return kernelType == "fuse" || kernelType.starts_with("fuse.");
}

}  // namespace drivlet::platform
