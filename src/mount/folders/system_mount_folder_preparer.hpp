#pragma once
// The live MountFolderPreparing: checks the request, makes sure the daemon is enabled with the
// service management, and sends one request to it. Both the status query and the request are
// replaceable.

#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "mount/folders/mount_folder_preparing.hpp"
#include "platform/service/daemon_service.hpp"

namespace drivlet {

inline constexpr const char* kMountFolderHelperPlistName =
    "local.pondrix.Pondrix.MountFolderHelper.plist";
inline constexpr std::size_t kMostMountFoldersPerRequest = 128;

class SystemMountFolderPreparer : public MountFolderPreparing {
  public:
    using Status = std::function<platform::DaemonServiceStatus()>;
    using Request = std::function<void(const std::vector<std::string>& names, std::stop_token)>;

    // The installed daemon's service status, and a FolderHelperRequest to its socket.
    SystemMountFolderPreparer();
    SystemMountFolderPreparer(Status status, Request request);

    void prepare(const std::vector<std::string>& paths, std::stop_token stop) override;

    Status status;
    Request request;
};

}  // namespace drivlet
