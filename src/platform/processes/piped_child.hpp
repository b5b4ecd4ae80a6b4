#pragma once
// A program started as a child of this process with a pipe on its standard input and one on its
// standard output, known by a pidfd. Nothing else of this process goes to it (every other
// descriptor is closed in it), and letting it go never waits: a child that has not ended is killed
// and reaped whenever it ends, off the caller's thread (children.hpp).

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/processes/children.hpp"
#include "platform/system/unique_fd.hpp"

namespace drivlet::platform {

class PipedChild {
  public:
    // Starts `program` with `arguments` (argv[1] onwards); none, errno set, when it cannot be
    // (`ended` is then never called). `ended` hears of its end once the reaper has reaped it,
    // whoever holds it by then (children.hpp says what it may do).
    static std::optional<PipedChild> start(const std::string& program,
                                           const std::vector<std::string>& arguments,
                                           ChildEnded ended = {});

    PipedChild(PipedChild&&) noexcept = default;
    PipedChild& operator=(PipedChild&&) noexcept = default;
    // Lets the child go (letGo).
    ~PipedChild() { letGo(); }

    pid_t pid() const { return child_ ? child_->pid() : -1; }
    // Readable once the whole process has ended.
    int pidfd() const { return child_ ? child_->pidfd() : -1; }
    // The write end of its standard input; closed by closeInput.
    int input() const { return input_.get(); }
    void closeInput() { input_.reset(); }
    // The read end of its standard output (non-blocking).
    int output() const { return output_.get(); }

    // Whether its main thread is gone (the process has ended, or only threads kept in the
    // kernel by a volume are left of it).
    bool mainThreadGone() const;
    // Whether it has been killed and not yet ended: a thread that a volume holds keeps a killed
    // process, its main thread among them, in the kernel for as long as the volume is silent.
    bool killed() const;

    // Kills the child unless it has ended; nothing of it is left here. Never waits.
    void letGo() noexcept;

  private:
    PipedChild() = default;

    std::optional<ChildProcess> child_;
    UniqueFd input_;
    UniqueFd output_;
};

}  // namespace drivlet::platform
