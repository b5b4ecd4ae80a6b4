#pragma once
// The kernel mount table, read from one mountinfo file in a single pass (never a statfs per
// mount: that call can hang on an unreachable server). Each line becomes the row the library
// expects of a mount table: mount point, source, file-system type and identifier.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace drivlet::platform {

// One mounted file system. The texts are raw bytes as the kernel gave them (escapes decoded);
// they need not be valid UTF-8.
struct MountedFileSystem {
    std::string path;
    // For SMB: "//" [percent-encoded domain ";"] [percent-encoded user "@"] host "/" share,
    // rebuilt from the UNC source and the username= and domain= options. Otherwise the source
    // as the kernel reports it.
    std::string source;
    // "smbfs" for the kernel's "cifs" and "smb3" file systems and for the user-space SMB
    // mounts ("fuse.rclone" with a "//[user@]host/share" source), the raw type otherwise.
    std::string type;
    // The mount ID and the device's minor number joined by ":", e.g. "36:52".
    std::string identifier;
    // Served by a user-space process (a "fuse" or "fuse.*" file system).
    bool userSpace = false;
    // The accounts the kernel records as the mount's own: a user-space mount's "user_id=" (the
    // user who mounted it), a kernel SMB mount's "uid=" (whom its files belong to) and
    // "cruid=" (whose credentials it uses). Empty when it records none.
    std::vector<std::uint32_t> owners = {};
    // The device, "MAJOR:MINOR" as the kernel wrote it (major 0: no block device).
    std::string device = {};

    friend bool operator==(const MountedFileSystem&, const MountedFileSystem&) = default;
};

// The name of one mount while it stays in the table: its identifier and its folder. A new mount
// at the same folder is another (the kernel gives it a new mount ID).
inline std::string volumeKey(const MountedFileSystem& row) {
    return row.identifier + '\n' + row.path;
}

// Whom a mount belongs to, as far as the kernel says.
enum class MountOwnership {
    thisAccount,   // the kernel records the account among the mount's owners
    otherAccount,  // the kernel records owners, and the account is not one of them
    // The kernel records no owner. It writes one for every SMB mount ("uid=" for a kernel one,
    // "user_id=" for a user-space one), so this is a mount of another kind.
    unrecorded,
};

// The ownership of the row for the account `user`.
MountOwnership ownershipOf(const MountedFileSystem& row, uid_t user);

class MountInfoError : public Error {
  public:
    enum class Kind {
        unreadable,  // the file cannot be read, or a line does not have the mountinfo shape
        changed,     // the table changed while it was read (one mount ID seen twice)
    };
    MountInfoError(Kind kind, std::string description)
        : Error(std::move(description)), kind_(kind) {}
    Kind kind() const { return kind_; }

  private:
    Kind kind_;
};

class MountInfoReader {
  public:
    static constexpr std::string_view defaultPath = "/proc/self/mountinfo";

    explicit MountInfoReader(std::string path = std::string(defaultPath));

    // Reads the whole file and parses it. A read that sees one mount ID twice (the table moved
    // under the reader) is repeated once; throws MountInfoError. Every row the kernel lists is
    // kept: whether a volume still answers is never asked here.
    std::vector<MountedFileSystem> read() const;

    // Parses the text of a mountinfo file; throws MountInfoError.
    static std::vector<MountedFileSystem> parse(std::string_view contents);

    // The whole text of a mountinfo file, read at once; throws MountInfoError (unreadable).
    static std::string readText(const std::string& path);

  private:
    std::string path_;
};

}  // namespace drivlet::platform
