#pragma once
// Work that touches a path the user chose (an import file to read, an export file to write),
// done in a copy of this process (children.hpp): a volume whose server stops answering then
// holds that child, never a thread of this process, and the caller stops waiting at its
// deadline. A child that has not ended by its deadline is killed, whatever it was doing, and
// reaped whenever it ends; it also dies with the thread that waits for it, so that no child
// outlives this process's interest in it. What it held of this process is nothing, for it
// closes every descriptor it inherited before it starts. The work is a ChildWork, bound by its
// rules (system calls only, no allocation, no lock).

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>

#include "platform/processes/children.hpp"

namespace drivlet::platform {

struct ChildWorkOutcome {
    // The child's exit status (0 to 255), or none when it did not exit by itself (killed, or
    // past the deadline).
    std::optional<int> status;
    bool timedOut = false;
};

// What is done about a child still at work when its deadline passes.
struct PastDeadline {
    // Called right before the child is killed, and before `ended`: to settle, through shared
    // memory, what the child may no longer start. It must not wait.
    std::function<void()> settle;
    // Called on the reaping thread once the killed child has ended: a volume that holds it in
    // the kernel lets it go only when it answers. It must not wait.
    std::function<void()> ended;
};

// Runs `work` on `context` in a child and waits for it until `deadline`; past it, does as `past`
// says and kills the child. Waits in the calling thread: call it off the main thread. Throws
// PosixError when no child can be made.
ChildWorkOutcome runInChild(ChildWork work, void* context,
                            std::chrono::steady_clock::time_point deadline, PastDeadline past = {});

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
