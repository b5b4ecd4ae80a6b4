#pragma once
// The only reader of the kernel mount table. Every call reads the table afresh, in one pass that
// never waits for a file system to answer.
//
// The table lists every account's mounts. A mount is this account's only when the kernel records
// it as this account's (a user-space mount's "user_id=", a kernel SMB mount's "uid=" or
// "cruid="); an SMB mount for which it records no owner is this account's when its mount point
// answers this account. Every other mount is marked as another account's: it still occupies its
// folder, but it is never among this account's SMB mounts, so nothing shows, keeps, reconnects
// or unmounts it as this account's volume.

#include <sys/types.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "library/mount_table_reading.hpp"
#include "platform/system/mountinfo_reader.hpp"

namespace drivlet {

class SystemMountTable : public MountTableReading {
  public:
    using Entry = MountTableEntry;

    // Whether this account reaches a mount point (its attributes answer within a second).
    using Reach = std::function<bool(const std::string& path)>;

    // The live table, for the account of this process (its real user ID).
    SystemMountTable();
    // Reads the table from another file of the kernel's format (tests feed fixtures).
    explicit SystemMountTable(std::string tablePath);
    // The table as `account` sees it, who reaches a mount point when `reach` says so.
    SystemMountTable(std::string tablePath, uid_t account, Reach reach);

    // The live answer of Reach: the mount point's attributes, asked as this process.
    static bool reachesLive(const std::string& path);

    // Every mounted file system in the kernel's order, other accounts' marked as such. Throws
    // PondrixError "Unable to read the system mount table." when the table cannot be read or is
    // malformed, and "The system mount table changed; please try again." when it kept changing
    // while it was read.
    std::vector<Entry> entries() override;

    // MountIdentity::smbMounts of entries(): this account's SMB mounts.
    std::vector<MountRecord> smbMounts() override;

  private:
    // One read of the table, worked out row by row. The table is polled every few seconds and
    // nearly always reads the same as last time; a read whose text equals the last one reuses
    // its rows instead of parsing them again. Only whether a user-space volume's process still
    // lives is asked afresh every time.
    struct Row {
        Entry entry;
        std::optional<MountRecord> smbMount;
        // The row as read, for a user-space SMB volume whose process may die.
        std::optional<platform::MountedFileSystem> userSpaceSMB;
        platform::MountOwnership ownership = platform::MountOwnership::unrecorded;
    };
    struct Snapshot {
        std::string text;
        std::vector<Row> rows;
    };
    struct Cache {
        std::mutex mutex;
        std::shared_ptr<const Snapshot> last;
    };

    std::shared_ptr<const Snapshot> read();
    std::shared_ptr<const Snapshot> snapshotOf(std::string text);
    // The rows that are still there, in table order, each with whether it is another
    // account's.
    std::vector<std::pair<const Row*, bool>> presentRows(const Snapshot& snapshot) const;
    static bool isGone(const Row& row);

    std::string tablePath_;
    uid_t account_;
    Reach reach_;
    std::shared_ptr<Cache> cache_ = std::make_shared<Cache>();
};

}  // namespace drivlet
