#include "mount/folders/system_mount_folder_helper_manager.hpp"

#include "mount/folders/folder_helper_probe.hpp"
#include "mount/folders/installed_copy.hpp"
#include "mount/folders/mount_folder_helper_registration_error.hpp"
#include "mount/folders/system_mount_folder_preparer.hpp"

namespace drivlet {

namespace {

bool hasPayloadInRunningBundle() {
    return hasHelperPayload(bundlePathOfExecutable(runningExecutablePath()));
}

}  // namespace

MountFolderHelperState mountFolderHelperStateFor(platform::DaemonServiceStatus status) {
    switch (status) {
        case platform::DaemonServiceStatus::notRegistered:
            return MountFolderHelperState::disabled;
        case platform::DaemonServiceStatus::enabled:
            return MountFolderHelperState::enabled;
        case platform::DaemonServiceStatus::requiresApproval:
            return MountFolderHelperState::requiresApproval;
        case platform::DaemonServiceStatus::notFound:
            return MountFolderHelperState::notFound;
        case platform::DaemonServiceStatus::unknown:
            break;
    }
    return MountFolderHelperState::unavailable;
}

MountFolderHelperState installedMountFolderHelperStatus(
    const platform::DaemonServiceManaging& service) {
    if (!isInstalledSignedCopy() || !hasPayloadInRunningBundle())
        return MountFolderHelperState::unavailable;
    return mountFolderHelperStateFor(service.status());
}

SystemMountFolderHelperManager::SystemMountFolderHelperManager()
    : service_(platform::installedDaemonService(kMountFolderHelperPlistName)) {}

MountFolderHelperState SystemMountFolderHelperManager::status() const {
    return installedMountFolderHelperStatus(*service_);
}

std::optional<std::string> SystemMountFolderHelperManager::statusMessage() const {
    // clang-format off
    if (!isInstalledSignedCopy())
        return "Install Drivlet with sudo scripts/install and start the installed copy at /Applications/Drivlet.app to manage the helper.";
    if (!hasPayloadInRunningBundle())
        return "This copy is missing the bundled mount folder helper. Install it again with sudo scripts/install.";
    switch (service_->status()) {
        case platform::DaemonServiceStatus::notRegistered:
        case platform::DaemonServiceStatus::enabled:
        case platform::DaemonServiceStatus::requiresApproval:
            return std::nullopt;
        case platform::DaemonServiceStatus::notFound:
            return "No registration yet. Turn on Mount folder helper to register it with systemd.";
        case platform::DaemonServiceStatus::unknown:
            break;
    }
    return "systemd returned an unknown mount folder helper status.";
    // clang-format on
}

Task<void> SystemMountFolderHelperManager::setEnabled(bool enabled) {
    if (!isInstalledSignedCopy()) throw MountFolderHelperRegistrationError::needsInstalledApp();
    if (!hasPayloadInRunningBundle()) throw MountFolderHelperRegistrationError::missingPayload();
    // The privilege prompt and systemctl block: they run off the main thread.
    auto service = service_;
    co_await offload([service, enabled] {
        if (enabled)
            service->registerService();
        else
            service->unregisterService();
    });
}

void SystemMountFolderHelperManager::openSystemSettings() {
    platform::openSystemSettingsLoginItems();
}

Task<MountFolderHelperVersionReply> SystemMountFolderHelperManager::queryVersion(double timeout) {
    co_return co_await offload([timeout] { return probeHelperVersion(timeout); });
}

}  // namespace drivlet
