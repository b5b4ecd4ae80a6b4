#pragma once
// Whether each of this account's user-space volumes still lives, known at every read of the mount
// table without waiting for any volume. A user-space volume whose connection is cut (its server
// died, or someone aborted it) stays in the kernel's table, though every access to it fails
// (ENOTCONN); such a volume counts as gone. Only the kernel says a connection is cut: a volume is
// gone once a question to it was answered ENOTCONN, never because no holder of its device can be
// seen. A device may be in flight between processes (the mount helper hands it to the server over
// a socket; a server may hand it to its successor), held by a process in another PID namespace or
// of another account, or by one that keeps its descriptors to itself: not seeing a holder is a
// reason to ask, and the volume keeps what it read before until the answer has come.
//
// A volume's server is a process, and most of what happens to it is told without touching the
// volume:
// - when a volume first appears, its servers are found among the processes (FuseServerLookup,
//   one look at /proc for every new volume of a read); a volume whose server the kernel names is
//   asked nothing. A process found only because it names the volume's folder among its
//   arguments may hold some other device: that volume is asked once;
// - at every read, each server is checked to still hold the volume's connection (one small read
//   of /proc): a volume whose servers all let go is looked for once more (a server may have
//   handed over) and, when no server is in sight, asked at once: a cut connection answers at
//   once, so its end shows at the next read;
// - at every read, the kernel's count of the requests waiting for a served volume is read
//   (where the kernel's FUSE control folder is mounted): requests that waited and are gone were
//   answered, or the connection was aborted while its stuck server kept the device; the volume is
//   asked, at most once in `askAgainSeconds`;
// - a volume with no server in sight is asked by a child process (DiskQuestion), never a
//   thread of this one, and at most `maximumQuestions` at a time. ENOTCONN makes it gone, any
//   other answer lets it live. A question that has not answered a period after it was put is
//   taken back (its child, which the volume's server holds, then counts against no bound, this
//   one included) and put again: a volume known not to answer is answered so at once, with no
//   child, and lives on as it read; A volume that answers usually has a server by then, which the
//   read that takes the answer looks for once more. One whose server stays out of sight is asked
//   again once every `askAgainSeconds` (the application's status period), so that its later death
//   shows within two periods. A question that ends without an answer (its child killed, or
//   unable to ask) is asked again at the next read;
// - a mount's identifier and folder pass to the next mount at the same folder (the kernel uses
//   the lowest free numbers again), so a verdict holds only while the table has not changed: a
//   read that finds it changed matches every volume whose verdict rests on an answer again, asks
//   a gone one whose server is still in sight again, and an answer to a question put before the
//   change is asked again.
// At rest beside volumes whose servers are in sight, nothing is asked and no process is started.
// Nothing stays open between reads but the outstanding questions' children.

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/mounts/disk_questions.hpp"
#include "platform/mounts/fuse_servers.hpp"
#include "platform/system/pending_answer.hpp"

namespace drivlet::platform {

// One of this account's user-space volumes in one read of the table.
struct WatchedVolume {
    // One mount while it stays in the table: its identifier and its folder (volumeKey).
    std::string key;
    // Its folder (raw bytes, as the kernel wrote it) and its FUSE connection.
    FuseVolume volume;
    // The other volumes on the way to its folder that a server may hold (AskedVolume::onTheWay).
    std::vector<std::string> onTheWay = {};
};

class VolumeWatch {
  public:
    // Asks the volume whether it answers (its answer: 0, or the error number it gave); absent
    // when nothing can ask.
    using Ask = std::function<std::shared_ptr<PendingAnswer<int>>(const WatchedVolume& volume)>;

    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    // The most questions outstanding at once, whatever the number of volumes.
    static constexpr std::size_t maximumQuestions = 8;
    // The least time between two questions to a volume that lives while no server of it is in
    // sight, or whose waiting requests went: the application's status period, so that such a
    // volume is asked at most once a period and its death shows within two.
    static constexpr double askAgainSeconds = 4;

    VolumeWatch(std::shared_ptr<FuseServerLookup> servers, Ask ask, Now now = Clock::now);

    // The live watch: servers found in /proc, questions asked by child processes.
    static std::shared_ptr<VolumeWatch> live();

    // The keys of the listed volumes that count as gone, at one read of the table that lists
    // them all. `changed`: the table may have changed since the previous read. What is known of
    // a volume that is no longer listed goes, and a question to it is let go.
    std::set<std::string> gone(const std::vector<WatchedVolume>& volumes, bool changed);

    // Takes back the question put to the volume, if any, before the volume is unmounted: its
    // child is killed (a child its server keeps waiting holds no more than a clone of the volume,
    // which never keeps it from being unmounted). The volume is matched again at the next read.
    void release(const std::string& key);

    // The questions outstanding now that have not ended.
    std::size_t questionsOutstanding();

  private:
    struct Watch {
        // What reads say of the volume meanwhile.
        bool gone = false;
        // The processes seen holding its connection; empty when none is in sight.
        std::vector<FuseServer> servers;
        // The question put to it and not yet taken, and whether the table changed since.
        std::shared_ptr<PendingAnswer<int>> question;
        bool stale = false;
        // When the last question was put to it.
        Clock::time_point asked{};
        // Its verdict rests on an answer: it holds until the table changes (a volume that lives
        // with no server in sight is asked again meanwhile).
        bool settled = false;
        // It lives by its answer, and no server of it is in sight.
        bool unseen = false;
        // The kernel counted requests waiting for it at the last read.
        bool requestsWaited = false;
        // A question is due that no slot was free for.
        bool askDue = false;
    };
    // What a read does with one volume.
    struct Step {
        bool look = false;           // look for its servers
        bool ask = false;            // put a question to it
        bool answeredAlive = false;  // it has just answered that it lives
    };

    Step stepFor(Watch& watch, const FuseVolume& volume, bool changed, Clock::time_point now);
    // Whether a volume last asked at `asked` may be asked again now, as asked by no event.
    static bool mayAskAgain(const Watch& watch, Clock::time_point now);

    std::shared_ptr<FuseServerLookup> servers_;
    Ask ask_;
    Now now_;
    std::mutex mutex_;
    std::map<std::string, Watch> watches_;
};

}  // namespace drivlet::platform
