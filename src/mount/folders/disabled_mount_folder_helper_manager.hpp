#pragma once
// The registration manager of the test-host mode: the daemon is unavailable and cannot be enabled.

#include "mount/folders/mount_folder_helper_managing.hpp"

namespace drivlet {

class DisabledMountFolderHelperManager : public MountFolderHelperManaging {
  public:
    MountFolderHelperState status() const override;
    std::optional<std::string> statusMessage() const override;
    Task<void> setEnabled(bool enabled) override;
    void openSystemSettings() override {}
    Task<MountFolderHelperVersionReply> queryVersion(double timeout) override;
};

}  // namespace drivlet
