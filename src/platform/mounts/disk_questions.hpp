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
// volumes it lies in first, and may wait in any of them that a server holds. Its callers each have
// an entry point: the watch of the mount table asks whether a volume lives, the mount step reads a
// new volume's root, and the share editor walks the folders on the way to a mount folder (one
// child for the whole path, whatever its depth).
//
// A child says where it is as it goes (disk_answer.hpp): the step it takes now, and since when.
// It waits in the volume that step lies in, and counts against that volume alone: a child held in
// a share costs the volume that holds the share's folder nothing once it has passed it, nor any
// share beside it.
//
// Per volume:
// - one child at a time: a question waits while a child asks about the same volume, or while a
//   child has waited in a volume on its path (the one it asks about included) for longer than
//   `heldSeconds`, until that child ends or moves on; no other question waits (a question let go
//   before its child started never starts one);
// - a volume in which one request of a child has waited for longer than a folder question may take
//   (`notAnsweringSeconds`) does not answer: a question whose path leads through it is answered at
//   once as not answering, with no child, until that child moves on or ends. A volume that answers
//   every request within that time answers, however many requests a question needs;
// - the child asks through a private clone of the volume's mount where it can (disk_answer.hpp),
//   so that a child waiting there never keeps the volume from being unmounted, nor holds any
//   other folder or mount.
// On top, at most `maximumAskers` children at work at once: a child let go (killed), or one whose
// request a server has held for longer than `heldSeconds`, holds no place, for it no longer uses
// one (it costs nothing but its place in the kernel, and its volume holds no other child); so no
// number of volumes that do not answer, nor of looks at them, fills the bound. Every child is
// started and reaped on the thread that reaps every child of this process
// (platform/processes/children.hpp), which waits for the children's ends (never in a volume): no
// caller waits for a child to start, no ended child stays a zombie. At the exit of this process
// every child still outstanding is killed and reaped, so none outlives it (as far as the kernel
// lets a child that waits in a volume end).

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
    // passes through them first, and may wait in any of them.
    std::vector<std::string> onTheWay = {};

    friend bool operator==(const AskedVolume&, const AskedVolume&) = default;
};

// Whether a walk through the mount may wait for a server. Only a local disk or memory file system
// of the kernel answers without one, and only where its data lie on a local disk: an overlay (its
// layers may lie on any volume) and a file system on a block device that is not a local disk (a
// loop device, whose data lie in a file anywhere, a network block device, or a device built on
// one) may wait as long as what holds those data. That is read from the devices the file system
// really stands on (block_device_backing.hpp), whatever device number the table shows for it (a
// file system that spans several devices shows an anonymous one). A user-space or network volume,
// or one of a kind not known to be local, may wait. The one rule for whether a thread may read a
// path itself.
bool mayWaitForAServer(const MountedFileSystem& row);

// The volume `path` (absolute, the bytes a question walks) lies on, as the rows of one read of
// the mount table list them: the mount listed last at `path` or at a folder it starts with,
// component by component (a mount made later hides what it covers); with every other mount on
// the way that may wait for a server (onTheWay). The one rule for a path's volume.
AskedVolume volumeOf(const std::vector<MountedFileSystem>& rows, const std::string& path);
// volumeOf of each of `paths`, in their order, from the rows of one read: each mount's verdict
// (mayWaitForAServer, which reads the devices under it) is made once, however many of the paths
// pass through it.
std::vector<AskedVolume> volumesOf(const std::vector<MountedFileSystem>& rows,
                                   const std::vector<std::string>& paths);

// The volume each step of a walk to `path` lies in (their keys), as the rows of one read of the
// table list them: step j is a call in the folder of the path's first j components (0: "/"),
// which lies on the volume of that folder (volumeOf); from the mount point of `volume`, the volume
// asked about, on, on that volume. The one rule for which volume a child that tells its step waits
// in.
std::vector<std::string> volumesOfSteps(const std::vector<MountedFileSystem>& rows,
                                        const std::string& path, const AskedVolume& volume);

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
    // its server. 0 when it answered, the error number it gave, ETIMEDOUT when one of its requests
    // waited longer than `seconds` or the volume is known not to answer; absent when no child
    // could ask.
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

    // When the request it waits for now began: the step its child takes now (disk_answer.hpp),
    // or, before its child starts, the last step of the children it waits behind (never before it
    // was put). A question whose request has waited past its deadline is held by a server.
    Clock::time_point waitingSince();
    // The answer, waited for as long as no request of the question waits longer than `seconds`:
    // once one does, the question is taken back (heldTooLong) and the answer is absent, as it is
    // when the question ended without one or was answered as not answering. A question that
    // needs several requests, each answered in time, is waited for to its answer.
    std::optional<int> answerUnlessHeld(double seconds);
    // Whether answerUnlessHeld took it back because one of its requests waited too long.
    bool heldTooLong();

    // Whether it was answered as not answering, without asking: a child's request had waited in
    // a volume on its path for longer than notAnsweringSeconds.
    bool notAnswering();
    // The child's process ID once it is started, -1 when none was (for tests that look at it).
    // Waits until one of the two is known, for 30 seconds at most (-1 then).
    pid_t child();
    // What a walk found, once it has answered 0.
    std::optional<DiskWalkReport> walk();

    // The most children at work at once, over all volumes.
    static constexpr std::size_t maximumAskers = 16;
    // How long a request of a child may wait before the child counts as held by a server: it
    // then holds no place under the bound, and questions that would pass where it waits wait.
    // Far beyond what a request to a disk or a server that answers takes.
    static constexpr double heldSeconds = 0.1;
    // How long one request of a child must have waited in a volume before the volume counts as
    // not answering.
    static constexpr double notAnsweringSeconds = folderQuestionSeconds;

    // Takes back every outstanding question about the volume, before it is unmounted: their
    // children are killed (the ones not started yet never start), without waiting for them.
    static void withdrawVolume(const std::string& key);
    // The children alive now: started and not yet reaped (for tests and bounds).
    static std::size_t askersAlive();
    // The process IDs of the children started and not reaped yet. A child asks and ends, and
    // keeps none of this process's descriptors but its report's: it serves no volume.
    static std::vector<pid_t> askerProcesses();
    // The children alive now that wait in the volume (the step they take now lies in it).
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
