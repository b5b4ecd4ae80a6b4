/*
 * Default readings of a failed mount run for commands that do not override them: two pass the
 * output to shared rules as it stands, the third builds the error itself.
 */
#include "mount/routes/smb_mount_command.hpp"

#include "library/mount_identity.hpp"
#include "library/pondrix_error.hpp"
#include "mount/smb_mount_policy.hpp"

namespace drivlet {

bool SMBMountCommand::looksLikeAuthenticationFailure(std::string_view output) const {
    return MountIdentity::looksLikeAuthenticationFailure(output);
}

MountFailure SMBMountCommand::classifyFailure(std::int32_t status, std::string_view output) const {
    return SMBMountPolicy::classifyCommandFailure(status, output);
}

std::exception_ptr SMBMountCommand::manualFailure(std::int32_t status,
                                                  std::string_view output) const {
    // Empty output with status 64 reads "The SMB mount command failed (64)."; other output becomes
    // the message word for word.
    return std::make_exception_ptr(PondrixError::message(
        output.empty() ? "The SMB mount command failed (" + std::to_string(status) + ")."
                       : std::string(output)));
}

}  // namespace drivlet
