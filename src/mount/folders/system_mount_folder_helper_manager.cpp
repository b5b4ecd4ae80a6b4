/*
 * Puts checks on the running copy in front of the daemon's service registration. Status, message
 * and enabling ask first whether this is the installed copy, then whether its payload is present,
 * and only then turn to the service, so the three agree on what stands in the way. The checks are
 * functions called anew for each question, because the copy can be replaced while the program
 * runs. Blocking work, the registration change and the version probe, is handed to offload and
 * awaited.
 */
#include "mount/folders/system_mount_folder_helper_manager.hpp"

#include "mount/folders/folder_helper_probe.hpp"
#include "mount/folders/installed_copy.hpp"
#include "mount/folders/mount_folder_helper_registration_error.hpp"
#include "mount/folders/system_mount_folder_preparer.hpp"

namespace drivlet {

// The checks are passed as functions, so the other constructor can be given different ones.
InstalledCopyChecks runningCopyChecks() {
    return InstalledCopyChecks{
        [] { return runningCopy(); },
        [] { return hasHelperPayload(bundlePathOfExecutable(runningExecutablePath())); }};
}

// An unknown status, or a value outside the list, becomes `unavailable` rather than `disabled`,
// which would offer the user a set-up.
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
    const platform::DaemonServiceManaging& service, const InstalledCopyChecks& checks) {
    // The service is not asked unless both checks hold; for other copies its answer would describe
    // a helper they may not manage.
    if (checks.runningCopy() != RunningCopy::installed || !checks.hasPayload())
        return MountFolderHelperState::unavailable;
    return mountFolderHelperStateFor(service.status());
}

SystemMountFolderHelperManager::SystemMountFolderHelperManager()
    : SystemMountFolderHelperManager(platform::installedDaemonService(kMountFolderHelperPlistName),
                                     runningCopyChecks()) {}

SystemMountFolderHelperManager::SystemMountFolderHelperManager(
    std::shared_ptr<platform::DaemonServiceManaging> service, InstalledCopyChecks checks)
    : service_(std::move(service)), checks_(std::move(checks)) {}

MountFolderHelperState SystemMountFolderHelperManager::status() const {
    return installedMountFolderHelperStatus(*service_, checks_);
}

// For a replaced copy status() says `unavailable`, while this still passes on the service's
// answer. The payload is not checked here.
std::optional<MountFolderHelperState> SystemMountFolderHelperManager::standingRegistration() const {
    // The copy installed since this one started is the one the helper serves; its registration
    // is the system's, and reads the same from here.
    if (checks_.runningCopy() != RunningCopy::replacedSinceStart) return std::nullopt;
    return mountFolderHelperStateFor(service_->status());
}

// The first obstacle found gives the message. None is returned where the registration state speaks
// for itself: not registered, enabled or awaiting approval.
std::optional<std::string> SystemMountFolderHelperManager::statusMessage() const {
    // clang-format off
    switch (checks_.runningCopy()) {
        case RunningCopy::installed:
            break;
        case RunningCopy::replacedSinceStart:
            return "Drivlet was installed again since this copy started. Quit Drivlet and start it again to manage the helper.";
        case RunningCopy::other:
            return "Install Drivlet with sudo scripts/install and start the installed copy at /Applications/Drivlet.app to manage the helper.";
    }
    // Reached by the installed copy alone, so the advice to install again fits.
    if (!checks_.hasPayload())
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

// The refusals are thrown before any work is handed over, so a refused copy causes no privilege
// prompt. They apply to turning the helper off as well as on.
Task<void> SystemMountFolderHelperManager::setEnabled(bool enabled) {
    switch (checks_.runningCopy()) {
        case RunningCopy::installed:
            break;
        case RunningCopy::replacedSinceStart:
            throw MountFolderHelperRegistrationError::needsNewStart();
        case RunningCopy::other:
            throw MountFolderHelperRegistrationError::needsInstalledApp();
    }
    if (!checks_.hasPayload()) throw MountFolderHelperRegistrationError::missingPayload();
    // The privilege prompt and systemctl block: they run off the main thread. The work is named
    // before it is awaited: g++ 12 copies a capturing lambda made inside a co_await expression
    // bitwise and destroys both copies, which here dropped the manager's own reference to the
    // service and left it to be used after it was freed.
    auto change = [service = service_, enabled] {
        // The closure holds its own reference to the service and does not use the manager, so the
        // work does not depend on the manager outliving it.
        if (enabled)
            service->registerService();
        else
            service->unregisterService();
    };
    co_await offload(std::move(change));
}

// No copy check is made here; the controller calls this once the state requires approval.
void SystemMountFolderHelperManager::openSystemSettings() {
    platform::openSystemSettingsLoginItems();
}

// Captures just the timeout, so the probe touches no member from the other thread. It does not
// look at the registration: the controller asks only while the helper is enabled.
Task<MountFolderHelperVersionReply> SystemMountFolderHelperManager::queryVersion(double timeout) {
    co_return co_await offload([timeout] { return probeHelperVersion(timeout); });
}

}  // namespace drivlet
