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
// it, though every access to it fails (ENOTCONN). Such a volume counts as gone. Whether it is, is
// asked of the volume itself, by a child process (never a thread of this one), and only of this
// account's user-space SMB volumes. No read ever waits for a volume: a read answers with what is
// known so far and finds the questions that are due, which a short-lived thread of their own
// puts, so that starting the children (VolumeQuestion) falls on no thread that answers the user.
// - a volume is asked when it first appears in the table (a new mount ID or mount point), and
//   counts as mounted until it has answered;
// - a server's death leaves the table as it was, so a volume that answered is asked again at the
//   first read `recheckSeconds` after it was last asked; its answer is taken by a later read;
// - no volume has more than one question outstanding, so one whose server hangs holds one child
//   process, whatever the number of reads, and counts as mounted;
// - a volume that answered ENOTCONN is gone for good (its server never comes back).
// A volume whose server hangs therefore delays no read; one whose server dies reads as gone a
// read or two after the next question to it, within about twice `recheckSeconds` of polling.

#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "library/mount_table_reading.hpp"
#include "platform/mounts/mountinfo_reader.hpp"
#include "platform/mounts/volume_question.hpp"

namespace drivlet {

class SystemMountTable : public MountTableReading {
  public:
    using Entry = MountTableEntry;

    // Asks the volume mounted at a path whether it answers; absent when it cannot be asked.
    using Ask = std::function<std::shared_ptr<platform::PendingVolumeAnswer>(const std::string&)>;
    // Runs the putting of questions off the reading thread (tests run it at once).
    using Launch = std::function<void(std::function<void()>)>;

    // How long after a volume was last asked a read asks it again (the application reads the
    // table every 4 seconds).
    static constexpr double recheckSeconds = 4;

    // The live table, for the account of this process (its real user ID).
    SystemMountTable();
    // Reads the table from another file of the kernel's format (tests feed fixtures).
    explicit SystemMountTable(std::string tablePath);
    // The table as `account` sees it, its volumes asked through `ask`, run by `launch`, again
    // `recheck` seconds after they were last asked.
    SystemMountTable(std::string tablePath, uid_t account, Ask ask, double recheck = recheckSeconds,
                     Launch launch = liveLaunch());

    // The live question: a child process that asks for the mount point's attributes.
    static Ask liveAsk();
    // A thread of its own, which ends once the questions are put (at once on this thread when
    // no thread can be started: starting a child waits for no volume).
    static Launch liveLaunch();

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
    // its rows instead of parsing them again.
    struct Row {
        Entry entry;
        std::optional<MountRecord> smbMount;
        // This account's user-space SMB volume, whose server may die: the key of what is known
        // of it. Empty for every other row.
        std::string watchKey;
    };
    struct Snapshot {
        std::string text;
        std::vector<Row> rows;
    };
    // What is known of one volume, and the question to it that has not been answered yet.
    struct Watch {
        enum class State { unknown, answering, dead };
        State state = State::unknown;
        // A question is being put or waits for its answer; `question` numbers it.
        bool asking = false;
        unsigned long question = 0;
        std::shared_ptr<platform::PendingVolumeAnswer> pending;
        std::optional<platform::PendingVolumeAnswer::Clock::time_point> askedAt;
    };
    // A question a read found due: the volume's key, its mount point and the question's number.
    struct Due {
        std::string key;
        std::string path;
        unsigned long question = 0;
    };
    struct Cache {
        std::mutex mutex;
        std::shared_ptr<const Snapshot> last;
        std::map<std::string, Watch> watches;
        unsigned long questions = 0;
    };

    // Takes the answer to the volume's outstanding question, if it has come (without waiting).
    static void collectAnswer(Watch& watch);
    // Puts the due questions and keeps each one that is still wanted.
    static void put(const std::shared_ptr<Cache>& cache, const Ask& ask,
                    const std::vector<Due>& due);

    std::shared_ptr<const Snapshot> read();
    std::shared_ptr<const Snapshot> snapshotOf(std::string text);
    // The rows that are still there, in table order; launches the questions that are due.
    std::vector<const Row*> presentRows(const Snapshot& snapshot);

    std::string tablePath_;
    uid_t account_;
    Ask ask_;
    double recheck_;
    Launch launch_;
    std::shared_ptr<Cache> cache_ = std::make_shared<Cache>();
};

}  // namespace drivlet
