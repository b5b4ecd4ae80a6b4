#pragma once
// The only reader of the kernel mount table. What is mounted where, and whose it is, comes from
// the table alone, read afresh in one pass at every call.
//
// The table lists every account's mounts. A mount is this account's only when the kernel records
// it as this account's (a user-space mount's "user_id=", a kernel SMB mount's "uid=" or
// "cruid="; the kernel writes one of these for every such mount). Every other mount is marked as
// another account's: it still occupies its folder, but it is never among this account's SMB
// mounts, so nothing shows, keeps, reconnects or unmounts it as this account's volume.
//
// One thing the table does not say: a user-space SMB volume whose server process died stays in
// it, though every access to it fails (ENOTCONN). Such a volume counts as gone: it is left out of
// entries() and smbMounts() and listed by deadVolumes(). Which of this account's user-space SMB
// volumes are gone is the VolumeWatch's to tell, at every read and without waiting for any
// volume: it watches each volume's server process, and asks a volume itself (by a child process,
// never a thread of this one) when no server of it can be seen or the kernel's count of its
// waiting requests gives a reason; only the volume's own answer (ENOTCONN) makes it gone. The table
// tells the watch when it may have changed since the last read: its text differs, or the kernel
// reports a mount or unmount (a poll of the table file, which a remount at the same folder with the
// same numbers does not escape). Before a volume is unmounted, releaseVolume() takes back every
// question of this process about it (the watch's, a look's), so that none keeps it busy.
//
// A mount step asks it too, for what it alone needs: the mounts at its folder, gone or not, by
// their identifiers (so that it takes down only the mount it made), and the wait for its new one.
// The volume a path lies on is the kept table's to tell (platform::KeptMountTable with
// platform::volumeOf), never a read of this one.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "library/mount_table_reading.hpp"
#include "platform/mounts/disk_questions.hpp"
#include "platform/mounts/mountinfo_reader.hpp"
#include "platform/mounts/volume_watch.hpp"
#include "platform/system/unique_fd.hpp"

namespace drivlet {

class SystemMountTable : public MountTableReading {
  public:
    using Entry = MountTableEntry;

    // The live table, for the account of this process (its real user ID).
    SystemMountTable();
    // Reads the table from another file of the kernel's format (tests feed fixtures).
    explicit SystemMountTable(std::string tablePath);
    // The table as `account` sees it, whose user-space SMB volumes `watch` tells apart (without
    // a watch every volume counts as living).
    SystemMountTable(std::string tablePath, uid_t account,
                     std::shared_ptr<platform::VolumeWatch> watch);

    // Every mounted file system in the kernel's order, other accounts' marked as such. Throws
    // PondrixError "Unable to read the system mount table." when the table cannot be read or is
    // malformed, and "The system mount table changed; please try again." when it kept changing
    // while it was read.
    std::vector<Entry> entries() override;

    // MountIdentity::smbMounts of entries(): this account's SMB mounts.
    std::vector<MountRecord> smbMounts() override;

    std::vector<std::string> deadVolumes() override;
    void releaseVolume(const std::string& path) override;

    // One mount the kernel lists at a folder, whether its volume lives or not.
    struct FolderMount {
        // The mount ID and device minor number: the mount while it stays in the table.
        std::string identifier;
        std::string source;
        // Served by a user-space process.
        bool userSpace = false;
        // The volume, as questions to the disk name it.
        platform::AskedVolume volume;

        friend bool operator==(const FolderMount&, const FolderMount&) = default;
    };

    // Every mount the kernel lists at `path`, gone volumes included, in the kernel's order (the
    // last one is on top). Throws as entries() does.
    std::vector<FolderMount> mountsAt(const std::string& path);

    // Waits until the live table, as kept (platform::KeptMountTable), lists a mount at `path`
    // that `isNew` accepts (that mount), `ended` says that nothing will come (the table is looked
    // at once more), or `seconds` passed (absent). The kept table is read again only at each
    // change the kernel reports, and `ended` is asked between (every 20 ms). A table that cannot
    // be read counts as listing nothing new.
    std::optional<FolderMount> awaitMountAt(const std::string& path,
                                            const std::function<bool(const FolderMount&)>& isNew,
                                            const std::function<bool()>& ended, double seconds);

  private:
    // One read of the table, worked out row by row. The table is polled every few seconds and
    // nearly always reads the same as last time; a read whose text equals the last one reuses
    // its rows instead of parsing them again.
    struct Row {
        Entry entry;
        // The mount, as questions to the disk name it (platform::volumeKey).
        std::string key;
        std::optional<MountRecord> smbMount;
        // This account's user-space SMB volume, whose server may die: the watch's key for it
        // (one mount while it stays in the table) and the volume as the watch looks at it.
        // Empty key for every other row.
        std::string watchKey;
        platform::FuseVolume volume;
        // The other volumes on the way to a watched volume's folder that a server may hold.
        std::vector<std::string> onTheWay;
        // Served by a user-space process.
        bool userSpace = false;
    };
    struct Snapshot {
        std::string text;
        std::vector<Row> rows;
    };
    struct Cache {
        std::mutex mutex;
        std::shared_ptr<const Snapshot> last;
        // The table file held open for the kernel's reports of its changes (opened at the first
        // read).
        bool watching = false;
        platform::UniqueFd changes;
    };
    struct Reading {
        std::shared_ptr<const Snapshot> snapshot;
        bool changed = false;
    };

    Reading read();
    std::shared_ptr<const Snapshot> snapshotOf(std::string text);
    // Whether the kernel reported a change of the table since the last look (true at the first).
    bool tableChangedSinceLastLook();
    // The keys of the rows' volumes that are gone.
    std::set<std::string> goneVolumes(const Reading& reading);
    // The rows as they are now, read apart from the watch's reads: neither the kernel's report
    // of a change nor the last text it compares with is taken from it, so that it still sees
    // every change.
    std::vector<platform::MountedFileSystem> rowsApart() const;

    std::string tablePath_;
    uid_t account_;
    std::shared_ptr<platform::VolumeWatch> watch_;
    std::shared_ptr<Cache> cache_ = std::make_shared<Cache>();
};

}  // namespace drivlet
