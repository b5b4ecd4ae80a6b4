#pragma once
// The facts of the unprivileged Linux mount: the share is first signed in to with a tree
// connect by smbclient (the password typed at its prompt), while "rclone mount" mounts it in
// user space from a configuration that holds the password only in rclone's obscured form and
// reaches rclone as an inherited descriptor, never as a file on disk. The FUSE volume appears in
// the mount table with the device name "//user@host/share" that is given here.

#include <string>
#include <vector>

#include "library/share.hpp"

namespace drivlet {

struct ToolPaths;

struct RcloneMountDialect {
    std::string smbclient;
    std::string rclone;
    // The remote's name inside the private configuration file.
    static constexpr const char* remoteName = "pondrix";
    // How long rclone waits for the volume to appear before it gives up.
    static constexpr const char* daemonWait = "20s";
    // Where rclone reads its configuration: the descriptor it inherits as 3 (rclone's own
    // background copy inherits it in turn).
    static constexpr const char* inheritedConfiguration = "/proc/self/fd/3";

    // smbclient's tree connect to the share, which proves the account: "//host/share", "-U",
    // "DOMAIN\user", "-c", "exit"; a guest signs in as "guest" with "-N".
    std::vector<std::string> signInArguments(const Share& share) const;

    // The configuration file: an smb remote with host, user, domain and, unless guest, the
    // obscured password. Every value comes from a share whose address was validated, so none
    // holds a line break.
    std::string configuration(const Share& share, const std::string& obscuredPassword) const;

    // "mount", "pondrix:SHARE", the folder, the configuration file, the device name, and the
    // options that make the call return once the volume is mounted.
    std::vector<std::string> mountArguments(const Share& share, const std::string& destination,
                                            const std::string& configurationPath) const;

    // "//" + the percent-encoded account ("guest" when the share names none) + "@" + host + "/"
    // + the percent-encoded share: the source the mount table shows, in the form every SMB
    // source is parsed in.
    static std::string deviceName(const Share& share);

    static RcloneMountDialect of(const ToolPaths& paths);
};

}  // namespace drivlet
