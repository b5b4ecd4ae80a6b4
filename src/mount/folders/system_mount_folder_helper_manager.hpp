#pragma once
// The live registration of the mount-folder daemon: managed only from the installed copy of the
// application with the daemon's files in its bundle, through the systemd units of the daemon.

#include <functional>
#include <memory>

#include "mount/folders/mount_folder_helper_managing.hpp"
#include "platform/service/daemon_service.hpp"

namespace drivlet {

class SystemMountFolderHelperManager : public MountFolderHelperManaging {
  public:
    // The installed daemon service and the live version probe.
    SystemMountFolderHelperManager();

    MountFolderHelperState status() const override;
    std::optional<std::string> statusMessage() const override;
    Task<void> setEnabled(bool enabled) override;
    void openSystemSettings() override;
    Task<MountFolderHelperVersionReply> queryVersion(double timeout) override;

  private:
    std::shared_ptr<platform::DaemonServiceManaging> service_;
};

// The registration state for a service-management status.
MountFolderHelperState mountFolderHelperStateFor(platform::DaemonServiceStatus status);

// The registration state as this copy sees it: unavailable unless it is the installed copy with
// the daemon's files in its bundle, else the state of the daemon's service.
MountFolderHelperState installedMountFolderHelperStatus(
    const platform::DaemonServiceManaging& service);

}  // namespace drivlet
