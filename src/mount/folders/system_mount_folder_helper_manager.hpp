#pragma once
// The live registration of the mount-folder daemon: managed only from the installed copy of the
// application with the daemon's files in its bundle, through the systemd units of the daemon.

#include <functional>
#include <memory>

#include "mount/folders/installed_copy.hpp"
#include "mount/folders/mount_folder_helper_managing.hpp"
#include "platform/service/daemon_service.hpp"

namespace drivlet {

// What the live manager asks of the running copy before it touches the daemon's service.
struct InstalledCopyChecks {
    std::function<RunningCopy()> runningCopy;
    std::function<bool()> hasPayload;
};

// The running program's own answers: the installed copy's executable, the daemon's files in its
// bundle.
InstalledCopyChecks runningCopyChecks();

class SystemMountFolderHelperManager : public MountFolderHelperManaging {
  public:
    // The installed daemon service and the live version probe.
    SystemMountFolderHelperManager();
    // The same over another daemon service and other answers about the running copy.
    SystemMountFolderHelperManager(std::shared_ptr<platform::DaemonServiceManaging> service,
                                   InstalledCopyChecks checks);

    MountFolderHelperState status() const override;
    std::optional<std::string> statusMessage() const override;
    std::optional<MountFolderHelperState> standingRegistration() const override;
    Task<void> setEnabled(bool enabled) override;
    void openSystemSettings() override;
    Task<MountFolderHelperVersionReply> queryVersion(double timeout) override;

  private:
    std::shared_ptr<platform::DaemonServiceManaging> service_;
    InstalledCopyChecks checks_;
};

// The registration state for a service-management status.
MountFolderHelperState mountFolderHelperStateFor(platform::DaemonServiceStatus status);

// The registration state as this copy sees it: unavailable unless it is the installed copy with
// the daemon's files in its bundle, else the state of the daemon's service.
MountFolderHelperState installedMountFolderHelperStatus(
    const platform::DaemonServiceManaging& service,
    const InstalledCopyChecks& checks = runningCopyChecks());

}  // namespace drivlet
