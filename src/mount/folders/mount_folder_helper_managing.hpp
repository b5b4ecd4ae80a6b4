#pragma once
// The registration of the mount-folder daemon with the service management, as the settings and
// the set-up sheet see it: status, an explanation, enable or disable, the approval page, and the
// daemon's version.

#include <optional>
#include <string>

#include "base/task.hpp"
#include "mount/folders/mount_folder_helper_state.hpp"
#include "mount/folders/mount_folder_helper_version_reply.hpp"

namespace drivlet {

inline constexpr double kMountFolderHelperVersionQueryTimeout = 3.0;
inline constexpr std::int64_t kExpectedMountFolderHelperProtocol = 2;

class MountFolderHelperManaging {
  public:
    virtual ~MountFolderHelperManaging() = default;
    virtual MountFolderHelperState status() const = 0;
    virtual std::optional<std::string> statusMessage() const = 0;
    // Where status() is unavailable because this copy may not manage the helper, though the
    // service manager can still be read (a copy installed again since it started): the
    // registration as it stands, so that Settings shows whether the helper is on. None
    // otherwise.
    virtual std::optional<MountFolderHelperState> standingRegistration() const {
        return std::nullopt;
    }
    // On the main executor; throws the registration's error.
    virtual Task<void> setEnabled(bool enabled) = 0;
    virtual void openSystemSettings() = 0;
    // Never throws; the reply arrives on the main executor.
    virtual Task<MountFolderHelperVersionReply> queryVersion(double timeout) = 0;
};

}  // namespace drivlet
