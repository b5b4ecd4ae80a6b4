#pragma once
// What a thread of a process waits for at the moment, as the kernel shows it
// (/proc/<pid>/task/<tid>/syscall): for another program (a poll of its sockets and pipes, a
// lock, a child, a timer), or for the disk, in a call about a file or folder, which a volume
// whose server does not answer may hold for as long as it is silent. Nothing here waits.

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace drivlet::platform {

enum class ThreadWaitKind {
    running,       // it runs, or is about to
    otherProgram,  // it waits for another program, or for time
    disk,          // it waits in a call about a file or folder (or in a fault of mapped memory)
};

struct ThreadWait {
    ThreadWaitKind kind = ThreadWaitKind::running;
    // The wait as the kernel wrote it: the same wait reads the same all along.
    std::string call;
};

// The kind of the wait the kernel wrote as `line`, a call on a file descriptor judged by what
// `descriptorTarget` says the descriptor is (its /proc/<pid>/fd link: "socket:[…]", "pipe:[…]",
// a path…).
ThreadWaitKind kindOfWait(std::string_view line,
                          const std::function<std::string(int descriptor)>& descriptorTarget);

// The wait of thread `thread` of process `pid` now; none when it cannot be read (the thread is
// gone, or this process may not look at it).
std::optional<ThreadWait> threadWaitOf(pid_t pid, pid_t thread);

}  // namespace drivlet::platform
