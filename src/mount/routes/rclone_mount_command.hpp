#pragma once
// The Linux tool route's mount step. rclone mounts a share even when the server refuses the
// account (every read fails afterwards, each after several sign-ins of its own), so the account
// is proven by a tree connect while rclone mounts: rclone signs in only once the volume is
// read, and a volume whose account was refused is unmounted before anything reads it. The
// password reaches rclone only in its obscured form, in a configuration that exists only in
// memory (a sealed memory file that rclone inherits), so no process, however it ends, leaves it
// on disk. A mounted volume whose root does not answer is unmounted again, so a failed mount
// leaves nothing behind. What the mount made is told by the mount table (SystemMountTable, the one
// reader of it): a mount at the folder that was not there when the mount began and names this
// share as rclone was told to. A failed mount takes down that mount and no other: never a volume
// that was at the folder before, nor one that came there meanwhile.

#include <memory>
#include <set>
#include <string>

#include "library/system_mount_table.hpp"
#include "mount/inspect/share_listing_dialect.hpp"
#include "mount/process/command_data_running.hpp"
#include "mount/routes/rclone_mount_dialect.hpp"
#include "mount/routes/smb_mount_command.hpp"
#include "mount/routes/unmount_dialect.hpp"

namespace drivlet {

class RcloneMountCommand final : public SMBMountCommand {
  public:
    struct Parts {
        // Runs smbclient, typing the password at its prompt.
        std::shared_ptr<SMBProcessRunning> terminal;
        // Runs rclone and the unmount tool without a terminal.
        std::shared_ptr<CommandDataRunning> tools;
        RcloneMountDialect dialect;
        UnmountDialect unmount;
        // The failure words of smbclient's output.
        ShareListingDialect signIn;
        // How long the mounted root may take to answer.
        double rootAnswerTimeout = 15;
        // The FUSE device the user must be able to open.
        std::string fuseDevice = "/dev/fuse";
        // The mount table (the live one when none is given).
        std::shared_ptr<SystemMountTable> table;
    };

    explicit RcloneMountCommand(Parts parts);

    // This system's tools.
    static std::shared_ptr<RcloneMountCommand> live(std::shared_ptr<SMBProcessRunning> terminal,
                                                    std::shared_ptr<SystemMountTable> table);

    SecureProcessResult mount(const Share& share, const std::string& destination,
                              const std::optional<SecretString>& password, double timeout,
                              std::stop_token stop) override;

    // A FUSE volume whose connection the mount table found cut (it answered ENOTCONN) is
    // detached; it is not asked again.
    void clearDeadMount(const std::string& destination, std::stop_token stop) override;

    bool retriesWithNativeConnector() const override { return false; }
    bool looksLikeAuthenticationFailure(std::string_view output) const override;
    // smbclient's codes read as words, whoever started the mount.
    MountFailure classifyFailure(std::int32_t status, std::string_view output) const override;
    std::exception_ptr manualFailure(std::int32_t status, std::string_view output) const override;

  private:
    // The mounts at the folder before the mount began, by identifier; absent when the table
    // could not be read (nothing at the folder is then known to be this mount's).
    using Before = std::optional<std::set<std::string>>;

    Before mountsBefore(const std::string& destination);
    // Whether the mount at the folder is the one this attempt made.
    static bool isAttempts(const SystemMountTable::FolderMount& mount, const Before& before,
                           const std::string& source);
    // Takes down the mount this attempt made at the folder, if it is there and on top.
    void unmountAttempts(const std::string& destination, const Before& before,
                         const std::string& source);

    Parts parts_;
};

}  // namespace drivlet
