#pragma once
// The system tools the mount engine starts, by identity, with the path each is run from. One
// process-wide table; tests replace it with generated fake tools for the length of a scope.

#include <optional>
#include <string>
#include <string_view>

namespace drivlet {

enum class Tool {
    mountSmbfs,
    smbutil,
    diskutil,
    lsof,
    ping,
    ping6,
    smbclient,
    rclone,
    fusermount3,
    umount,
};

struct ToolPaths {
    std::string mountSmbfs = "/sbin/mount_smbfs";
    std::string smbutil = "/usr/bin/smbutil";
    std::string diskutil = "/usr/sbin/diskutil";
    // The Linux tools keep their own locations (lsof and iputils-ping).
    std::string lsof = "/usr/bin/lsof";
    std::string ping = "/usr/bin/ping";
    std::string ping6 = "/usr/bin/ping6";
    // The SMB tools of this system: share listing and sign-in, the user-space mount and its
    // unmount, and the kernel's unmount for mounts made by the administrator.
    std::string smbclient = "/usr/bin/smbclient";
    std::string rclone = "/usr/bin/rclone";
    std::string fusermount3 = "/usr/bin/fusermount3";
    std::string umount = "/usr/bin/umount";

    const std::string& path(Tool tool) const;

    // The tool run from exactly this path, if any; the path is compared byte for byte, as the
    // kernel would execute it.
    std::optional<Tool> identify(std::string_view executable) const;

    // A copy of the table in force.
    static ToolPaths current();

    // Puts another table in force until destroyed, then restores the previous one. Scopes nest
    // in the usual last-in, first-out order.
    class Replacement;
};

class ToolPaths::Replacement {
  public:
    explicit Replacement(ToolPaths paths);
    ~Replacement();
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;

  private:
    ToolPaths previous_;
};

// Whether a tool's children get the user's home folder in their environment: only the SMB
// tools that sign in, which read the user's SMB client settings from it.
bool toolNeedsHome(Tool tool);

}  // namespace drivlet
