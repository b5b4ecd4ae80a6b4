#pragma once
// The live MountFolderPreparing: checks the request, makes sure this copy may use the daemon and
// that the daemon is enabled, and sends one request to it. Both the status query and the
// request are replaceable.

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "mount/folders/installed_copy.hpp"
#include "mount/folders/mount_folder_helper_state.hpp"
#include "mount/folders/mount_folder_preparing.hpp"

namespace drivlet {

inline constexpr const char* kMountFolderHelperPlistName =
    "local.pondrix.Pondrix.MountFolderHelper.plist";
inline constexpr std::size_t kMostMountFoldersPerRequest = 128;

// Why the daemon cannot create mount folders in this registration state, as this copy of the
// application stands to the installed one, and what the user can do instead; none when it is
// enabled.
std::optional<std::string> folderPreparationRefusal(MountFolderHelperState state, RunningCopy copy);

class SystemMountFolderPreparer : public MountFolderPreparing {
  public:
    using Status = std::function<MountFolderHelperState()>;
    using Request = std::function<void(const std::vector<std::string>& names, std::stop_token)>;
    using Copy = std::function<RunningCopy()>;

    // The registration state of the installed daemon as this copy sees it (unavailable unless
    // this is the installed copy), a FolderHelperRequest to its socket, and this copy.
    SystemMountFolderPreparer();
    SystemMountFolderPreparer(Status status, Request request, Copy copy = runningCopy);

    void prepare(const std::vector<std::string>& paths, std::stop_token stop) override;

    Status status;
    Request request;
    Copy copy;
};

}  // namespace drivlet
