#pragma once
// Whether each of this account's user-space volumes still lives, known at every read of the mount
// table without waiting for any volume. A user-space volume whose server died stays in the
// kernel's table, though every access to it fails (ENOTCONN); such a volume counts as gone.
//
// A volume's server is a process, and a process's end is told without touching the volume:
// - when a volume first appears, its servers are found among the processes (FuseServerLookup,
//   one look at /proc for every new volume of a read); a volume just mounted, by Drivlet or
//   anyone, is matched so and is asked nothing (unless it is read in the moment before its
//   server holds its device, below);
// - at every read, each server is checked to still hold the volume's connection (one small read
//   of /proc): a volume whose servers all let go is looked for once more (a server may have
//   handed over) and reads as gone at that very read, within one poll of its server's death;
// - only a volume for which no server can be seen (it was dead before it was first read, or its
//   server runs where this process cannot look) is asked, by a child process (VolumeQuestion),
//   never a thread of this one, and at most `maximumQuestions` at a time. Until the answer has
//   come it keeps what it read before (mounted, when it is new); ENOTCONN makes it gone, any
//   other answer lets it live. A volume that answers has a server by then, which the read that
//   takes the answer looks for once more: the mount helper hands the device to the server after
//   the volume is in the table, so a volume first read in between has no server in sight for a
//   moment. A question that ends without an answer (its child killed, or unable to ask) is
//   asked again at the next read;
// - a mount's identifier and folder pass to the next mount at the same folder (the kernel uses
//   the lowest free numbers again), so a verdict holds only while the table has not changed: a
//   read that finds it changed matches every volume whose verdict rests on an answer, or on the
//   end of its servers, again, and an answer to a question put before the change is asked again.
// Nothing stays open between reads but the outstanding questions' children.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/mounts/fuse_servers.hpp"
#include "platform/mounts/volume_question.hpp"

namespace drivlet::platform {

// One of this account's user-space volumes in one read of the table.
struct WatchedVolume {
    // One mount while it stays in the table: its identifier and its folder.
    std::string key;
    // Its folder (raw bytes, as the kernel wrote it) and its FUSE connection.
    FuseVolume volume;
};

class VolumeWatch {
  public:
    // Asks the volume at a mount point (raw bytes) whether it answers; absent when nothing can
    // ask.
    using Ask = std::function<std::shared_ptr<PendingVolumeAnswer>(const std::string& path)>;

    // The most questions outstanding at once, whatever the number of volumes.
    static constexpr std::size_t maximumQuestions = 8;
    // How long taking a question away waits for its child to be reaped.
    static constexpr double releaseSeconds = 2;

    VolumeWatch(std::shared_ptr<FuseServerLookup> servers, Ask ask);

    // The live watch: servers found in /proc, questions asked by child processes.
    static std::shared_ptr<VolumeWatch> live();

    // The keys of the listed volumes that count as gone, at one read of the table that lists
    // them all. `changed`: the table may have changed since the previous read. What is known of
    // a volume that is no longer listed goes, and a question to it is let go.
    std::set<std::string> gone(const std::vector<WatchedVolume>& volumes, bool changed);

    // Takes back the question put to the volume, if any, before the volume is unmounted: its
    // child is killed and reaped (waiting `releaseSeconds` at most). The volume is matched
    // again at the next read.
    void release(const std::string& key);

    // The questions outstanding now.
    std::size_t questionsOutstanding();

  private:
    struct Watch {
        // What reads say of the volume meanwhile.
        bool gone = false;
        // The servers its verdict rests on; empty when it rests on something else.
        std::vector<FuseServer> servers;
        // The question put to it and not yet taken, and whether the table changed since.
        std::shared_ptr<PendingVolumeAnswer> question;
        bool stale = false;
        // The verdict rests on an answer, or on the end of its servers: it holds until the
        // table changes.
        bool settled = false;
        // It has just answered that it lives: its servers are looked for once, not asked for.
        bool answeredAlive = false;
    };

    // Whether the volume must be matched at this read; `serversEnded` tells why.
    bool needsMatching(Watch& watch, const FuseVolume& volume, bool changed, bool& serversEnded);

    std::shared_ptr<FuseServerLookup> servers_;
    Ask ask_;
    std::mutex mutex_;
    std::map<std::string, Watch> watches_;
};

}  // namespace drivlet::platform
