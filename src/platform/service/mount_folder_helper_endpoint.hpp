#pragma once
// Where the privileged mount-folder daemon listens. The service name is the one the daemon's
// launch property list advertises; on this system it names a UNIX socket that systemd owns and
// hands to the daemon when the first client connects.

#include <string_view>

namespace drivlet::platform {

inline constexpr std::string_view kMountFolderHelperServiceName =
    "local.pondrix.Pondrix.MountFolderHelper";

// The socket's folder is created by systemd, owned by root and not writable by anyone else;
// clients refuse a socket whose folder is not.
inline constexpr std::string_view kMountFolderHelperSocketPath =
    "/run/pondrix/local.pondrix.Pondrix.MountFolderHelper";

// The units that launch the daemon on demand, shipped beside its launch property list.
inline constexpr std::string_view kMountFolderHelperSocketUnit =
    "local.pondrix.Pondrix.MountFolderHelper.socket";
inline constexpr std::string_view kMountFolderHelperServiceUnit =
    "local.pondrix.Pondrix.MountFolderHelper.service";

}  // namespace drivlet::platform
