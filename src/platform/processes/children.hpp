#pragma once
// Every child of this process is started here and reaped by one thread. A child may be killed
// while a volume's server holds a request of it; it then stays in the kernel until the server
// answers or the volume goes, and nobody can say when. So no owner waits for its child's end:
// the one reaping thread waits for all of them at once (their pidfds), reaps each as it ends and
// tells its owner on that thread. No ended child stays a zombie, no caller (the main thread least
// of all) waits, and no part of the program needs a thread of its own to watch its children.
//
// A child is either a program (started without copying this process) or work done in a copy of
// this process (fork). Either way it keeps nothing of this process but the standard descriptors
// it is given: a child kept in a volume holds no socket, lock or pipe of ours.
//
// The thread starts with the first child and lives as long as the process; it is never joined,
// so a process that ends with children still in the kernel ends at once. A child lives in the
// mount namespace of the thread that starts it; should a thread move into a namespace of its own
// (unshare), the next start or soon() it asks for makes a new reaping thread from it, which takes
// over from the one before: there is still one.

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
};

// Called on the reaping thread once the child is reaped, exactly once. It must not wait: every
// other child's end waits behind it. It may start children and call soon().
using ChildEnded = std::function<void(const ChildEnd&)>;

// A started child, as its owner holds it. Its pidfd, which the owner shares with the reaper (one
// descriptor a child: owners may hold many), names this child and no other even once the child
// is reaped and its process ID reused, so killing through it is always safe.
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

// A program to start.
struct ProgramChild {
    std::string program;
    // The whole argument vector, argv[0] included.
    std::vector<std::string> arguments;
    // Its environment; none: this process's.
    std::optional<std::vector<std::string>> environment;
    // Descriptors that become its standard input and output; -1 leaves this process's.
    int input = -1;
    int output = -1;
};

// Starts the program; none, errno set, when it cannot be (nothing of it is then left to reap,
// and `ended` is never called).
std::optional<ChildProcess> startProgram(const ProgramChild& child, ChildEnded ended);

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

// Calls `due` on the reaping thread at `when` (at once when it has passed): for an owner that
// starts its children when others have ended or a time has come, on the thread that tells it
// of their ends. It must not wait. False when the thread cannot be had.
bool soon(std::chrono::steady_clock::time_point when, std::function<void()> due);

// The children started and not yet reaped (for tests).
int childrenAwaitingReaping() noexcept;

}  // namespace drivlet::platform
