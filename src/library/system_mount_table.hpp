#pragma once
// The only reader of the kernel mount table. Every call reads the table afresh, in one pass that
// never waits for a file system to answer.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "library/mount_table_reading.hpp"
#include "platform/system/mountinfo_reader.hpp"

namespace drivlet {

class SystemMountTable : public MountTableReading {
  public:
    using Entry = MountTableEntry;

    SystemMountTable();
    // Reads the table from another file of the kernel's format (tests feed fixtures).
    explicit SystemMountTable(std::string tablePath);

    // Every mounted file system in the kernel's order. Throws PondrixError "Unable to read the
    // system mount table." when the table cannot be read or is malformed, and "The system mount
    // table changed; please try again." when it kept changing while it was read.
    std::vector<Entry> entries() override;

    // MountIdentity::smbMounts of entries().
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
    static bool isGone(const Row& row);

    std::string tablePath_;
    std::shared_ptr<Cache> cache_ = std::make_shared<Cache>();
};

}  // namespace drivlet
