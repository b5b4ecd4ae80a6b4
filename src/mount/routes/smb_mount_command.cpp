#include "mount/routes/smb_mount_command.hpp"

#include "library/mount_identity.hpp"
#include "mount/smb_mount_policy.hpp"

namespace drivlet {

bool SMBMountCommand::looksLikeAuthenticationFailure(std::string_view output) const {
    return MountIdentity::looksLikeAuthenticationFailure(output);
}

MountFailure SMBMountCommand::classifyFailure(std::int32_t status, std::string_view output) const {
    return SMBMountPolicy::classifyCommandFailure(status, output);
}

}  // namespace drivlet
