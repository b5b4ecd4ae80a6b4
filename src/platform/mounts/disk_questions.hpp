#pragma once
// Questions to the disk, each asked by a child process of its own, counted per volume. Whatever
// touches a path may wait in a volume for as long as its server holds the request, and a child
// killed there stays in the kernel until the server answers or the connection ends: such waits
// are the children's, never a thread's of this process, and one volume's never hold up
// another's.
//
// A question is about a path on one volume: the mount the path lies on, as the mount table
// says (AskedVolume: the mount's identity while it stays in the table, so that a new mount at
// the same folder is a new volume, and its mount point). Its callers each have an entry point:
// the watch of the mount table asks whether a volume lives, the mount step reads a new volume's
// root, and the share editor walks the folders on the way to a mount folder (one child for the
// whole path, whatever its depth).
//
// Per volume:
// - one child at a time: a question about a volume that has a child alive waits for it, and
//   only those questions wait (a question let go before its child started never starts one);
// - a volume that still has a child that was let go (killed) and is not reaped a moment later
//   does not answer: a question about it is answered at once as not answering, with no child,
//   until that child is reaped;
// - the child asks through a private clone of the volume's mount where it can (disk_answer.hpp),
//   so that a child waiting there never keeps the volume from being unmounted, nor holds any
//   other folder or mount.
// On top, at most `maximumAskers` children live at once, a bound that volumes reach only
// together, never one alone. Every child is started and reaped by one thread that runs only while
// questions are outstanding and waits for the children's ends (never in a volume): no caller
// waits for a child to start, no ended child stays a zombie. At the exit of this process every
// child still outstanding is killed and reaped, so none outlives it (as far as the kernel lets a
// child that waits in a volume end).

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

namespace drivlet::platform {

// The volume a question is about.
struct AskedVolume {
    // The mount while it stays in the table (volumeKey of its row); questions are counted by it.
    std::string key;
    // Where it is mounted, as the kernel wrote it; "/" for the root.
    std::string mountPoint;
};

// The volume `path` (absolute, the bytes a question walks) lies on, as the rows of one read of
// the mount table list them: the mount listed last at `path` or at a folder it starts with,
// component by component (a mount made later hides what it covers).
AskedVolume volumeOf(const std::vector<MountedFileSystem>& rows, const std::string& path);

// Whether every volume a walk of `path` passes through (each mount listed at "/", at `path` or at
// a folder it starts with) is a local disk or memory file system of the kernel, which answers
// without a server: a thread may then read the path itself, with no child to ask for it. A
// user-space or network volume, or one of a kind not known to be local, may wait for a server.
bool onlyLocalVolumesOnTheWay(const std::vector<MountedFileSystem>& rows, const std::string& path);

// How long a question about a folder may take before the folder counts as not answering: one on
// a volume that answers ends long before, however deep the folder lies.
inline constexpr double folderQuestionSeconds = 3.0;

// An answer that a volume may still give.
class PendingVolumeAnswer {
  public:
    using Clock = std::chrono::steady_clock;

    // Letting go of a question that has not ended kills its child.
    virtual ~PendingVolumeAnswer() = default;
    // The answer, 0 or the error number the volume gave, once it has come; waits for it until
    // `deadline` at most (a deadline in the past looks without waiting), or until the question
    // is taken back or answered as not answering. Several threads may wait on one answer.
    virtual std::optional<int> answerBy(Clock::time_point deadline) = 0;
    // Whether the question has ended: answered, answered as not answering, or its child ended
    // without an answer (killed, or unable to ask).
    virtual bool ended() = 0;
    // Takes the question away: kills its child unless it has ended, without waiting for it.
    virtual void withdraw() = 0;
};

class DiskQuestion : public PendingVolumeAnswer {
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

    // Whether it was answered as not answering, with no child: its volume still had a child let
    // go there that was not reaped.
    bool notAnswering();
    // The child's process ID once it is started, -1 when none was (for tests that look at it).
    // Waits until one of the two is known.
    pid_t child();
    // What a walk found, once it has answered 0.
    std::optional<DiskWalkReport> walk();

    // The most children alive at once, over all volumes.
    static constexpr std::size_t maximumAskers = 16;
    // How long a child let go may take to be reaped before its volume counts as not answering:
    // a child that no volume holds ends at once when killed.
    static constexpr double letGoGraceSeconds = 1;

    // Takes back every outstanding question about the volume, before it is unmounted: their
    // children are killed (the ones not started yet never start), without waiting for them.
    static void withdrawVolume(const std::string& key);
    // The children alive now: started and not yet reaped (for tests and bounds).
    static std::size_t askersAlive();
    // The children alive now that ask about the volume.
    static std::size_t askersAliveFor(const std::string& key);

    // The state the reaper shares with the question (defined with the reaper).
    struct Outcome;
    explicit DiskQuestion(std::shared_ptr<Outcome> outcome) : outcome_(std::move(outcome)) {}

  private:
    std::shared_ptr<Outcome> outcome_;
};

}  // namespace drivlet::platform
