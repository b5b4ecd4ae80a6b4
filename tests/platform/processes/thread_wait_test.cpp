// What a thread waits for, as the kernel writes it: another program or the disk; and a real
// thread's wait read as such.

#include "platform/processes/thread_wait.hpp"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "support/kernel_wait_line.hpp"

namespace drivlet::platform {
namespace {

using testing::kernelWaitLine;

TEST(ThreadWaitTest, ACallIsJudgedByWhatItWaitsFor) {
    // Stands in for looking up what a descriptor of the waiting thread points to, in the form of
    // the links in /proc/<pid>/fd. An unknown descriptor gives an empty string.
    const auto targets = [](int descriptor) -> std::string {
        switch (descriptor) {
            case 3:
                return "socket:[4711]";
            case 4:
                return "pipe:[12]";
            case 5:
                return "/home/ann/Shares/Media/notes.txt";
            case 6:
                return "/dev/pts/1";
            default:
                return "";
        }
    };
    // For reads and writes the descriptor decides: read on 3 is a socket and so another program,
    // read on 5 is a file and so the disk. Calls that look up a path or list a folder count as
    // disk without one. A line starting with -1 is a thread blocked outside a system call, also
    // counted as disk; an empty line counts as running.
    const struct {
        std::string line;
        ThreadWaitKind kind;
    } cases[] = {
        {"running\n", ThreadWaitKind::running},
        {"", ThreadWaitKind::running},
        {kernelWaitLine(SYS_ppoll), ThreadWaitKind::otherProgram},
        {kernelWaitLine(SYS_futex), ThreadWaitKind::otherProgram},
        {kernelWaitLine(SYS_recvmsg), ThreadWaitKind::otherProgram},
        {kernelWaitLine(SYS_read, 3), ThreadWaitKind::otherProgram},
        {kernelWaitLine(SYS_write, 4), ThreadWaitKind::otherProgram},
        {kernelWaitLine(SYS_read, 6), ThreadWaitKind::otherProgram},
        {kernelWaitLine(SYS_read, 5), ThreadWaitKind::disk},
        {kernelWaitLine(SYS_newfstatat), ThreadWaitKind::disk},
        {kernelWaitLine(SYS_statx), ThreadWaitKind::disk},
        {kernelWaitLine(SYS_openat), ThreadWaitKind::disk},
        {kernelWaitLine(SYS_getdents64), ThreadWaitKind::disk},
        {"-1 0x7ffc8 0x7f12\n", ThreadWaitKind::disk},
    };
    for (const auto& c : cases) EXPECT_EQ(kindOfWait(c.line, targets), c.kind) << c.line;
}

TEST(ThreadWaitTest, AThreadOfThisProcessReadsAsItWaits) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    // Zero means that the thread has not yet published its id.
    std::atomic<pid_t> reader = 0;
    std::thread waiting([&] {
        reader = static_cast<pid_t>(::syscall(SYS_gettid));
        char byte = 0;
        // Blocks until the byte is written below, which gives the main thread a steady wait to
        // look at.
        [[maybe_unused]] const ssize_t count = ::read(ends[0], &byte, 1);
    });
    std::optional<ThreadWait> wait;
    // Up to 200 looks, 5 ms apart, so about a second. The thread can still be seen running between
    // publishing its id and blocking in the read.
    for (int tries = 0; tries < 200; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (reader == 0) continue;
        wait = threadWaitOf(::getpid(), reader);
        if (wait && wait->kind != ThreadWaitKind::running) break;
    }
    // Releases the reader before any assertion: one that returned early with the thread still
    // joinable would end the whole program.
    [[maybe_unused]] const ssize_t written = ::write(ends[1], "x", 1);
    waiting.join();
    ::close(ends[0]);
    ::close(ends[1]);
    ASSERT_TRUE(wait);
    EXPECT_EQ(wait->kind, ThreadWaitKind::otherProgram) << wait->call;
    // The space after the number keeps a longer call number with the same leading digits from
    // matching.
    EXPECT_TRUE(wait->call.starts_with(std::to_string(SYS_read) + " ")) << wait->call;
}

}  // namespace
}  // namespace drivlet::platform
