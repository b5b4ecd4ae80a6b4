#pragma once
// Every child of this process is started here and reaped here. A child may be killed while a
// volume's server holds a request of it; it then stays in the kernel until the server answers or
// the volume goes, and nobody can say when. So no owner has to wait for its child's end beyond
// what it chooses:
// - a child its owner waits for (OwnedChild) is reaped by its owner as it ends, on the owner's
//   thread, at no more cost than a wait for its pidfd; an owner that stops waiting lets it go;
// - a child let go, or one whose owner only wants to hear of its end (ChildProcess), is reaped
//   by the one reaping thread, which sleeps until one of them ends or a time asked for comes
//   (soon): it never looks at a child that has not ended, and no child wakes it before its end.
// No ended child stays a zombie, no caller (the main thread least of all) waits for a child it
// has let go, and no part of the program needs a thread of its own to watch its children.
//
// A child is either a program (started without copying this process) or work done in a copy of
// this process (fork). Either way it keeps nothing of this process but the standard descriptors
// it is given (and a fourth, when asked): a child kept in a volume holds no socket, lock or pipe
// of ours. A program starts with no signal blocked and every signal at its default.
//
// The thread starts with the first child let go or told of and lives as long as the process; it
// is never joined, so a process that ends with children still in the kernel ends at once. A child
// lives in the mount namespace of the thread that starts it; should a thread move into a
// namespace of its own (unshare), the next start of a child with an owner told of its end, or
// the next soon(), that it asks for makes a new reaping thread from it, which takes over from the
// one before: there is still one.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/system/unique_fd.hpp"

namespace drivlet::platform {

// How a child ended.
struct ChildEnd {
    // Its exit status (0 to 255) when it exited by itself; none when a signal ended it.
    std::optional<int> exitStatus;
    // The signal that ended it; 0 when it exited by itself.
    int signal = 0;

    // The exit status, or 128 plus the signal's number, as a shell gives it.
    int status() const { return exitStatus ? *exitStatus : 128 + signal; }
};

// Called on the reaping thread once the child is reaped, exactly once. It must not wait: every
// other child's end waits behind it. It may start children and call soon().
using ChildEnded = std::function<void(const ChildEnd&)>;

// A started child whose owner is told of its end, as its owner holds it. Its pidfd, which the
// owner shares with the reaper (one descriptor a child: owners may hold many), names this child
// and no other even once the child is reaped and its process ID reused, so killing through it is
// always safe.
class ChildProcess {
  public:
    ChildProcess(pid_t pid, std::shared_ptr<const UniqueFd> pidfd)
        : pid_(pid), pidfd_(std::move(pidfd)) {}

    pid_t pid() const { return pid_; }
    // Readable once the whole process has ended.
    int pidfd() const { return pidfd_ ? pidfd_->get() : -1; }
    // Kills it unless it has ended; never waits. Its end still comes to the owner's ChildEnded.
    void kill() const noexcept;

  private:
    pid_t pid_;
    std::shared_ptr<const UniqueFd> pidfd_;
};

// A started child whose owner waits for it and reaps it, on its own thread: it watches pidfd()
// beside whatever else it waits for, and reaps the child once that is readable. An owner that no
// longer waits lets the child go (letGo); dropped unreaped, the child is killed and let go.
class OwnedChild {
  public:
    OwnedChild(pid_t pid, UniqueFd pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}
    OwnedChild(OwnedChild&& other) noexcept;
    OwnedChild& operator=(OwnedChild&& other) noexcept;
    OwnedChild(const OwnedChild&) = delete;
    OwnedChild& operator=(const OwnedChild&) = delete;
    ~OwnedChild();

    pid_t pid() const { return pid_; }
    // Readable once the whole process has ended; -1 once it is reaped or let go.
    int pidfd() const { return pidfd_.get(); }
    bool reaped() const { return reaped_; }

    // Sends it the signal unless it has ended; never waits.
    void signal(int number) const noexcept;
    // Kills it unless it has ended; never waits.
    void kill() const noexcept;
    // Sends the signal to every process of the group it leads (started with ChildGroup::own or
    // ::session). Until it is reaped its process ID, and with it the group's, is nobody else's;
    // after that the group's ID stays its own while any process of the group lives.
    void signalGroup(int number) const noexcept;
    // Kills every process of that group.
    void killGroup() const noexcept;

    // Reaps it when it has ended, without waiting: its end, or none while it runs (or once it
    // is reaped or let go).
    std::optional<ChildEnd> reapIfEnded() noexcept;
    // Waits for its end for `within` at most, without reaping it: whether it has ended. Until it
    // is reaped its process ID (and its group's) stays its own.
    bool endedWithin(std::chrono::milliseconds within) const noexcept;
    // Waits for its end for `within` at most, and reaps it: its end, or none.
    std::optional<ChildEnd> reapWithin(std::chrono::milliseconds within) noexcept;

    // Hands it, unless reaped, to the reaping thread, which reaps it whenever it ends and tells
    // `ended` then (on that thread, as ChildEnded says). It is not killed. Nothing of it is left
    // here.
    void letGo(ChildEnded ended = {}) noexcept;

  private:
    pid_t pid_ = -1;
    UniqueFd pidfd_;
    bool reaped_ = false;
};

// Where a program stands among the process groups and sessions.
enum class ChildGroup {
    // In this process's group and session.
    ours,
    // The leader of a group of its own, so that one signal ends it and all it starts.
    own,
    // The leader of a session (and group) of its own, with no controlling terminal unless
    // `terminal` names one.
    session,
};

// A program to start.
struct ProgramChild {
    ProgramChild(std::string program, std::vector<std::string> arguments,
                 std::optional<std::vector<std::string>> environment = std::nullopt, int input = -1,
                 int output = -1)
        : program(std::move(program)),
          arguments(std::move(arguments)),
          environment(std::move(environment)),
          input(input),
          output(output) {}

    std::string program;
    // The whole argument vector, argv[0] included.
    std::vector<std::string> arguments;
    // Its environment; none: this process's.
    std::optional<std::vector<std::string>> environment;
    // Descriptors that become its standard input, output and error; -1 leaves this process's.
    int input = -1;
    int output = -1;
    int error = -1;
    // A descriptor of ours that becomes its descriptor 3; -1 for none.
    int inherited = -1;
    ChildGroup group = ChildGroup::ours;
    // With ChildGroup::session: the terminal it opens as its controlling terminal and its
    // standard input, output and error (in place of the three above).
    std::string terminal;
};

// Starts the program; none, errno set, when it cannot be (nothing of it is then left to reap,
// and `ended` is never called). Its end is told to `ended` (which may be empty: the program
// lives on its own, and is reaped whenever it ends).
std::optional<ChildProcess> startProgram(const ProgramChild& child, ChildEnded ended);
// Starts the program for an owner that waits for it; same failure.
std::optional<OwnedChild> startOwnedProgram(const ProgramChild& child);

// The work of a child in a copy of this process, on `context`: its exit status (0 to 255). It
// runs after a fork() of a process with threads, where every lock another thread held at the
// fork (the allocator's among them) stays held for good: it may call only functions that are
// safe after a fork (plain system calls), and never allocate, throw or take a lock. What it
// needs is made before, in memory it inherits; it reports through its exit status, its output
// and memory shared with this process.
using ChildWork = int (*)(void* context) noexcept;

// The exit status of a work child that could not be set up.
inline constexpr int childNotSetUp = 255;

// Runs `work` on `context` in a copy of this process, with `output` (-1: none) as its standard
// output and no other descriptor. The child is killed when the thread that called this ends, so
// that no work outlives the thread that waits for it. Same failure as startProgram.
std::optional<ChildProcess> startWork(ChildWork work, void* context, int output, ChildEnded ended);
// The same, for an owner that waits for it.
std::optional<OwnedChild> startOwnedWork(ChildWork work, void* context, int output);

// Calls `due` on the reaping thread at `when` (at once when it has passed): for an owner that
// starts its children when others have ended or a time has come, on the thread that tells it
// of their ends. It must not wait. False when the thread cannot be had.
bool soon(std::chrono::steady_clock::time_point when, std::function<void()> due);

// The children started and not yet reaped, whoever waits for them (for tests).
int childrenAwaitingReaping() noexcept;

}  // namespace drivlet::platform
