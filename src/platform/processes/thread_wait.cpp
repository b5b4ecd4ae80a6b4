/*
 * Sorts what a thread is blocked in by reading the system call number the kernel shows for it.
 * Calls in the first table wait for others whatever their arguments; those in the second are
 * judged by what their descriptor points to; the rest count as disk. The preprocessor guards are
 * there because some architectures lack the older calls. The sorting takes the descriptor lookup
 * as a function, so it does not touch /proc itself.
 */
#include "platform/processes/thread_wait.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "platform/processes/process_stat.hpp"

namespace drivlet::platform {

namespace {

// Calls that wait for another program or for time, whatever they are given.
constexpr long waitsForOthers[] = {
#ifdef SYS_poll
    SYS_poll,
#endif
#ifdef SYS_select
    SYS_select,
#endif
#ifdef SYS_epoll_wait
    SYS_epoll_wait,
#endif
#ifdef SYS_pause
    SYS_pause,
#endif
#ifdef SYS_futex_waitv
    SYS_futex_waitv,
#endif
#ifdef SYS_epoll_pwait2
    SYS_epoll_pwait2,
#endif
    SYS_ppoll,         SYS_pselect6,        SYS_epoll_pwait, SYS_futex,
    SYS_nanosleep,     SYS_clock_nanosleep, SYS_wait4,       SYS_waitid,
    SYS_rt_sigsuspend, SYS_rt_sigtimedwait, SYS_recvfrom,    SYS_recvmsg,
    SYS_recvmmsg,      SYS_sendto,          SYS_sendmsg,     SYS_sendmmsg,
    SYS_accept,        SYS_accept4,         SYS_connect,     SYS_msgrcv,
    SYS_semtimedop,    SYS_io_getevents};

// Calls whose first argument is a descriptor that says what they wait for.
constexpr long onADescriptor[] = {SYS_read,   SYS_readv,   SYS_write,
                                  SYS_writev, SYS_pread64, SYS_pwrite64};

template <std::size_t N>
bool among(const long (&calls)[N], long call) {
    return std::find(std::begin(calls), std::end(calls), call) != std::end(calls);
}

}  // namespace

ThreadWaitKind kindOfWait(std::string_view line,
                          const std::function<std::string(int descriptor)>& descriptorTarget) {
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.remove_suffix(1);
    // An empty line is sorted as running here, while threadWaitOf returns none before it gets this
    // far.
    if (line.empty() || line == "running") return ThreadWaitKind::running;
    const std::string text(line);
    char* end = nullptr;
    const long call = std::strtol(text.c_str(), &end, 10);
    // No digits were read, so the text names no call to judge.
    if (end == text.c_str()) return ThreadWaitKind::running;
    // -1: blocked outside a call, as in a fault of memory mapped from a file.
    if (call < 0) return ThreadWaitKind::disk;
    if (among(waitsForOthers, call)) return ThreadWaitKind::otherProgram;
    if (among(onADescriptor, call)) {
        // The arguments follow the number in hexadecimal, and end stands just behind that number.
        // On x86-64, where read is call 0, "0 0x1a ..." gives call 0 and descriptor 26.
        const long descriptor = std::strtol(end, nullptr, 16);
        // "/mnt/a.txt" falls through to disk, while "socket:[12]" and "/dev/null" give
        // otherProgram. So does an empty target, which is what a link that cannot be read yields.
        const std::string target = descriptorTarget(static_cast<int>(descriptor));
        // A file or folder of a volume; sockets, pipes, event counters and devices are other
        // programs'.
        if (!target.starts_with('/') || target.starts_with("/dev/"))
            return ThreadWaitKind::otherProgram;
    }
    // Calls in neither table, such as openat or fstat, end here too, so a call missing from the
    // tables reads as a disk wait.
    return ThreadWaitKind::disk;
}

std::optional<ThreadWait> threadWaitOf(pid_t pid, pid_t thread) {
    const std::string task = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(thread);
    const std::optional<std::string> line = readProcFile(task + "/syscall", 512);
    if (!line || line->empty()) return std::nullopt;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd/";
    // The link is read only when the call is in the descriptor table. The thread may have moved on
    // by then, so line and link are not one snapshot.
    const ThreadWaitKind kind = kindOfWait(*line, [&folder](int descriptor) {
        char target[4096];
        const ssize_t size =
            ::readlink((folder + std::to_string(descriptor)).c_str(), target, sizeof target - 1);
        // readlink writes no terminator, so the string is built from the size it returns.
        return size > 0 ? std::string(target, static_cast<std::size_t>(size)) : std::string();
    });
    return ThreadWait{kind, *line};
}

}  // namespace drivlet::platform
