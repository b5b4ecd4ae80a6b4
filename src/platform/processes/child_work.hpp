#pragma once
// Work that touches a path the user chose (an import file to read, an export file to write),
// done in a copy of this process: a volume whose server stops answering then holds that child,
// never a thread of this process, and the caller stops waiting at its deadline. A child past its
// deadline is killed (or, when its work undoes itself, left to end by itself) and reaped in the
// background (child_reaper.hpp); what it held of this process is nothing, for it closes every
// descriptor it inherited before it starts.
//
// The work runs in the child of a fork() of a process with threads: it may use only what stays
// sound there (system calls, memory allocation as the C library allows it after fork, its own
// exceptions caught inside it), and it reports through its exit status and through memory
// shared with this process (SharedBuffer).

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>

namespace drivlet::platform {

struct ChildWorkOutcome {
    // The child's exit status (0 to 255), or none when it did not exit by itself (killed, or
    // past the deadline).
    std::optional<int> status;
    bool timedOut = false;
};

// What becomes of a child still at work when its deadline passes.
struct PastDeadline {
    // Whether the caller stops waiting now; when it answers false (the work is past the point
    // where it can be given up, and only its end tells how it went), the caller waits on for the
    // child's end, without a deadline. Always, when empty.
    std::function<bool()> giveUp;
    // Whether a child given up on is killed. One that is not must end by itself, undoing what it
    // did (it is reaped in the background once it does).
    bool kill = true;
};

// Runs `work` in a child and waits for it until `deadline`, and past it as `past` says. The
// child exits with what `work` returns (0 to 255). Waits in the calling thread: call it off the
// main thread. Throws PosixError when no child can be made.
ChildWorkOutcome runInChild(const std::function<int()>& work,
                            std::chrono::steady_clock::time_point deadline,
                            const PastDeadline& past = {});

// Memory this process shares with the children it makes afterwards, for what a child hands back.
// Unmapped here on destruction; a child keeps its own mapping until it ends.
class SharedBuffer {
  public:
    // Throws PosixError when the memory cannot be had.
    explicit SharedBuffer(std::size_t size);
    SharedBuffer(const SharedBuffer&) = delete;
    SharedBuffer& operator=(const SharedBuffer&) = delete;
    ~SharedBuffer();

    char* data() const { return data_; }
    std::size_t size() const { return size_; }

  private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace drivlet::platform
