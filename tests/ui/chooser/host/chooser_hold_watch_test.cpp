// When Drivlet takes a chooser's main thread for held by a volume: only after one and the same
// wait on the disk has lasted long enough; never while it waits for its display, however slow.

#include "ui/chooser/host/chooser_hold_watch.hpp"

#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "support/kernel_wait_line.hpp"

namespace drivlet::ui {
namespace {

using platform::ThreadWait;
using platform::ThreadWaitKind;

using testing::kernelWaitLine;

TEST(ChooserHoldWatchTest, HeldOnlyAfterTheSameDiskWaitLastedLongEnough) {
    using Clock = ChooserHoldWatch::Clock;
    using std::chrono::milliseconds;
    const Clock::time_point start{};
    const ThreadWait stat{ThreadWaitKind::disk, kernelWaitLine(SYS_newfstatat)};
    const ThreadWait otherStat{ThreadWaitKind::disk, kernelWaitLine(SYS_newfstatat, 9)};
    const ThreadWait poll{ThreadWaitKind::otherProgram, kernelWaitLine(SYS_ppoll)};

    ChooserHoldWatch slowDisplay;
    for (int tenth = 0; tenth <= 100; ++tenth)
        EXPECT_FALSE(slowDisplay.look(start + milliseconds(100 * tenth), poll));

    ChooserHoldWatch held;
    EXPECT_FALSE(held.look(start, stat));
    EXPECT_FALSE(held.look(start + milliseconds(1900), stat));
    EXPECT_TRUE(held.look(start + ChooserHoldWatch::heldAfter, stat));

    // Waits that come and go, or change, start the count again.
    ChooserHoldWatch busy;
    EXPECT_FALSE(busy.look(start, stat));
    EXPECT_FALSE(busy.look(start + milliseconds(1500), poll));
    EXPECT_FALSE(busy.look(start + milliseconds(1600), stat));
    EXPECT_FALSE(busy.look(start + milliseconds(3000), otherStat));
    EXPECT_FALSE(busy.look(start + milliseconds(4900), otherStat));
    EXPECT_FALSE(busy.look(start + milliseconds(5000), std::nullopt));
    EXPECT_FALSE(busy.look(start + milliseconds(8000), stat));
}

}  // namespace
}  // namespace drivlet::ui
