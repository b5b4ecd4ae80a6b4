/*
 * Stands in for a helper that cannot be used: it reports itself unavailable and answers requests
 * with a fixed refusal, without contacting anything.
 */
#include "mount/folders/disabled_mount_folder_helper_manager.hpp"

#include "mount/folders/mount_folder_helper_registration_error.hpp"

namespace drivlet {

MountFolderHelperState DisabledMountFolderHelperManager::status() const {
    return MountFolderHelperState::unavailable;
}

std::optional<std::string> DisabledMountFolderHelperManager::statusMessage() const {
    return "The mount folder helper is disabled in this test session.";
}

// The flag is ignored, so turning off is refused just like turning on.
Task<void> DisabledMountFolderHelperManager::setEnabled(bool) {
    co_await yieldOnce();
    throw MountFolderHelperRegistrationError::needsInstalledApp();
}

Task<MountFolderHelperVersionReply> DisabledMountFolderHelperManager::queryVersion(double) {
    co_return MountFolderHelperVersionReply::unreachable("Disabled in this test session.");
}

}  // namespace drivlet
