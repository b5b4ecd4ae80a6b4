#pragma once
// Questions to the disk, each asked by a child process of its own, counted per volume. Whatever
// touches a path may wait in a volume for as long as its server holds the request, and a child
// killed there stays in the kernel until the server answers or the connection ends: such waits
// are the children's, never a thread's of this process, and one volume's never hold up
// another's.
//
// A question is about a path on one volume: the mount the path lies on, as the mount table
// says (AskedVolume: the mount's identity while it stays in the table, so that a new mount at
// the same folder is a new volume, and its mount point). A walk to the path passes through the
// volumes it lies in first, and may wait in any of them that a server holds: the question counts
// against each of those as well. Its callers each have an entry point: the watch of the mount
// table asks whether a volume lives, the mount step reads a new volume's root, and the share
// editor walks the folders on the way to a mount folder (one child for the whole path, whatever
// its depth).
//
// Per volume:
// - one child at a time: a question about a volume that has a child alive waits for it, and
//   only those questions wait (a question let go before its child started never starts one);
// - a volume that still has a child that was let go (killed), and that has been asking there for
//   longer than a folder question may take (`notAnsweringSeconds`), does not answer: a question
//   about it is answered at once as not answering, with no child, until that child is reaped. A
//   child let go sooner is waited for: a slow server that answers it frees it, and the question
//   is then asked;
// - the child asks through a private clone of the volume's mount where it can (disk_answer.hpp),
//   so that a child waiting there never keeps the volume from being unmounted, nor holds any
//   other folder or mount.
// On top, at most `maximumAskers` children that may still end live at once: a child let go that
// has not ended `letGoGraceSeconds` after its kill is held by a server, costs nothing but its
// place in the kernel, and counts no more, so that no number of volumes that do not answer fills
// the bound (each of them holds one child at most). Every child is started and reaped on the
// thread that reaps every child of this process (platform/processes/children.hpp), which waits
// for the children's ends (never in a volume): no caller waits for a child to start, no ended
// child stays a zombie. At the exit
// of this process every child still outstanding is killed and reaped, so none outlives it (as far
// as the kernel lets a child that waits in a volume end).

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/mounts/disk_answer.hpp"
#include "platform/mounts/mountinfo_reader.hpp"
#include "platform/system/pending_answer.hpp"

namespace drivlet::platform {

// The volume a question is about.
struct AskedVolume {
    // The mount while it stays in the table (volumeKey of its row); questions are counted by it.
    std::string key;
    // Where it is mounted, as the kernel wrote it; "/" for the root.
    std::string mountPoint;
    // The other volumes on the way to the path that a server may hold (their keys): the walk
    // passes through them first, and the question counts against them too.
    std::vector<std::string> onTheWay = {};

    friend bool operator==(const AskedVolume&, const AskedVolume&) = default;
};

// Whether a walk through the mount may wait for a server. Only a local disk or memory file system
// of the kernel answers without one, and only where its data lie on a disk: an overlay (its
// layers may lie on any volume) and a file system on a block device that lies in a file (a loop
// device, or a device built on one) may wait as long as the volume that holds those data. A
// user-space or network volume, or one of a kind not known to be local, may wait. The one rule
// for whether a thread may read a path itself.
bool mayWaitForAServer(const MountedFileSystem& row);

// The volume `path` (absolute, the bytes a question walks) lies on, as the rows of one read of
// the mount table list them: the mount listed last at `path` or at a folder it starts with,
// component by component (a mount made later hides what it covers); with every other mount on
// the way that may wait for a server (onTheWay). The one rule for a path's volume.
AskedVolume volumeOf(const std::vector<MountedFileSystem>& rows, const std::string& path);

// Whether no volume a walk of `path` passes through (each mount listed at "/", at `path` or at
// a folder it starts with, hidden or not) may wait for a server (mayWaitForAServer): a thread
// may then read the path itself, with no child to ask for it.
bool onlyLocalVolumesOnTheWay(const std::vector<MountedFileSystem>& rows, const std::string& path);

// How long a question about a folder may take before the folder counts as not answering: one on
// a volume that answers ends long before, however deep the folder lies.
inline constexpr double folderQuestionSeconds = 3.0;

// One question, pending: its answer is 0 or the error number the volume gave. It is over once
// answered, answered as not answering (no answer), or when its child ended without an answer
// (killed, or unable to ask); taking it back kills its child.
class DiskQuestion : public PendingAnswer<int> {
  public:
    // Who asks: the asking program of this program's bundle as it is when the child starts (a
    // copy of this process where there is none), or the program given (tests).
    using Program = std::optional<std::string>;

    // --- The entry points --------------------------------------------------------------------

    // The watch: whether the volume at its mount point answers (its attributes, never from the
    // cache). Absent when no question can be put at all.
    static std::shared_ptr<DiskQuestion> whetherVolumeLives(const AskedVolume& volume);
    // The mount step: reads the root folder of a new volume to its end, so that the volume asks
    // its server. 0 when it answered, the error number it gave, ETIMEDOUT when it did not answer
    // within `seconds` or is known not to answer; absent when no child could ask.
    static std::optional<int> readVolumeRootWithin(const AskedVolume& volume, double seconds);
    // The share editor's look: walks `path` (absolute, on `volume`) one folder at a time, as
    // walk() reports, asked by `program` (absent: the bundle's). Letting go of it takes it back.
    static std::shared_ptr<DiskQuestion> walkTo(const AskedVolume& volume, const std::string& path,
                                                const Program& program = std::nullopt);
    // The same walk, about the volume `path` lies on as the mount table says (volumeOf): as kept
    // when it is put (no read of the table on the caller's thread), and as it is when its child
    // starts, so that a volume mounted a moment before it was put is the one it counts against.
    static std::shared_ptr<DiskQuestion> walkTo(const std::string& path,
                                                const Program& program = std::nullopt);

    // Any question, asked by `program` (absent: the bundle's, else a copy of this process).
    static std::shared_ptr<DiskQuestion> ask(DiskQuestionKind kind, const AskedVolume& volume,
                                             const std::string& path,
                                             const Program& program = std::nullopt);

    DiskQuestion(const DiskQuestion&) = delete;
    DiskQuestion& operator=(const DiskQuestion&) = delete;
    ~DiskQuestion() override;

    std::optional<int> answerBy(Clock::time_point deadline) override;
    bool ended() override;
    void withdraw() override;

    // Whether it was answered as not answering, without asking: a volume it counts against still
    // had a child let go there that had asked for longer than notAnsweringSeconds.
    bool notAnswering();
    // The child's process ID once it is started, -1 when none was (for tests that look at it).
    // Waits until one of the two is known.
    pid_t child();
    // What a walk found, once it has answered 0.
    std::optional<DiskWalkReport> walk();

    // The most children alive at once that may still end, over all volumes.
    static constexpr std::size_t maximumAskers = 16;
    // How long a child let go may take to be reaped before it counts as held by a server, and no
    // more against the bound: a child that no volume holds ends at once when killed.
    static constexpr double letGoGraceSeconds = 1;
    // How long a child let go must have asked before its volume counts as not answering.
    static constexpr double notAnsweringSeconds = folderQuestionSeconds;

    // Takes back every outstanding question about the volume, before it is unmounted: their
    // children are killed (the ones not started yet never start), without waiting for them.
    static void withdrawVolume(const std::string& key);
    // The children alive now: started and not yet reaped (for tests and bounds).
    static std::size_t askersAlive();
    // The children alive now that count against the volume.
    static std::size_t askersAliveFor(const std::string& key);
    // The children alive now that count against the bound (maximumAskers).
    static std::size_t askersBound();

    // The state the reaping thread shares with the question (defined with the passes there).
    struct Outcome;
    explicit DiskQuestion(std::shared_ptr<Outcome> outcome) : outcome_(std::move(outcome)) {}

  private:
    std::shared_ptr<Outcome> outcome_;
};

}  // namespace drivlet::platform
