/*
 * Checks two clocks that give a monotonic and a wall reading and can put a coroutine to sleep: one
 * on the real time of the system, one driven by an executor's virtual time. The sleep tests spawn
 * a small coroutine that records in a probe how its sleep ended and when, then run or advance the
 * executor and read the probe. Readings are checked for their origin, their order, and their
 * independence from changes to the wall date.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "base/manual_executor.hpp"
#include "base/task.hpp"
#include "reconnect/manual_reconnect_clock.hpp"
#include "reconnect/system_reconnect_clock.hpp"

namespace drivlet {
namespace {

// How a sleep on `clock` ended: "slept", "cancelled" or "running".
struct SleepProbe {
    std::string outcome = "running";
    std::optional<double> resumedAt;  // the executor's virtual time at the end
};

// The coroutine keeps these pointers across its suspension, so the clock, the executor and the
// probe must outlive the task.
Task<> sleepAndRecord(const ReconnectClock* clock, double seconds, ManualExecutor* executor,
                      SleepProbe* probe) {
    try {
        co_await clock->sleep(seconds);
        probe->outcome = "slept";
    } catch (const CancellationError&) {
        // Catching the cancellation here lets the task finish normally, so the time below is
        // recorded for both outcomes. Other exceptions are not caught.
        probe->outcome = "cancelled";
    }
    probe->resumedAt = executor->clock().now();
}

// Exact comparison works because the times used are whole or half seconds, which a double holds
// without rounding.
void expectReading(const ReconnectClock& clock, double monotonic, double wall) {
    const ReconnectTime reading = clock.now();
    EXPECT_EQ(reading.monotonic, monotonic);
    EXPECT_EQ(reading.wall, wall);
}

TEST(SystemReconnectClockTest, MonotonicReadingsStartNearZeroAndNeverDecrease) {
    const SystemReconnectClock clock;
    const ReconnectTime first = clock.now();
    EXPECT_GE(first.monotonic, 0.0);
    EXPECT_LT(first.monotonic, 1.0);
    EXPECT_NEAR(first.wall, wallDateNow(), 2.0);
    // The monotonic reading is a distance from the clock's own origin, so adding the two gives the
    // time of the continuous clock. The tolerance covers the moments between the readings.
    EXPECT_NEAR(clock.origin() + first.monotonic, ContinuousClock().now(), 1.0);

    double previous = first.monotonic;
    for (int i = 0; i < 200'000; ++i) {
        const double reading = clock.now().monotonic;
        ASSERT_GE(reading, previous) << "reading " << i;
        previous = reading;
    }
    // Without this a clock that stands still would pass the loop above.
    EXPECT_GT(previous, first.monotonic);

    // A second clock counts from its own origin.
    const SystemReconnectClock later;
    EXPECT_LT(later.now().monotonic, clock.now().monotonic);
}

TEST(SystemReconnectClockTest, SleepInACancelledTaskThrowsInsteadOfWaiting) {
    enum class When { beforeItRuns, whileItSleeps };
    for (const When when : {When::beforeItRuns, When::whileItSleeps}) {
        SCOPED_TRACE(when == When::beforeItRuns ? "before it runs" : "while it sleeps");
        ManualExecutor executor;
        const SystemReconnectClock clock;
        SleepProbe probe;
        const TaskHandle task = spawn(executor, sleepAndRecord(&clock, 3600, &executor, &probe));
        // The executor has not run the coroutine yet, so it reaches its sleep already cancelled.
        // The other case lets it fall asleep first.
        if (when == When::beforeItRuns) task.cancel();
        executor.runUntilIdle();
        if (when == When::whileItSleeps) {
            EXPECT_EQ(probe.outcome, "running");
            task.cancel();
        }
        ASSERT_TRUE(executor.runUntil([&] { return task.done(); }, 2.0));
        EXPECT_EQ(probe.outcome, "cancelled");
        // A cancelled sleep must take its timer with it, or the executor would keep an hour-long
        // one.
        EXPECT_EQ(executor.pendingTimerCount(), 0u);
    }
}

TEST(SystemReconnectClockTest, ANegativeSleepDoesNotWait) {
    ManualExecutor executor;
    const SystemReconnectClock clock;
    SleepProbe probe;
    const TaskHandle task = spawn(executor, sleepAndRecord(&clock, -30, &executor, &probe));
    ASSERT_TRUE(executor.runUntil([&] { return task.done(); }, 2.0));
    EXPECT_EQ(probe.outcome, "slept");
}

TEST(ManualReconnectClockTest, FollowsTheExecutorsVirtualTimeWithASettableWallDate) {
    ManualExecutor executor;
    // Time passes before the clock exists, so the reading of 0 below shows that it counts from its
    // creation and not from the executor's start.
    executor.advance(50);
    ManualReconnectClock clock(executor.clock(), 700'000'000);
    expectReading(clock, 0, 700'000'000);

    executor.advance(12.5);
    expectReading(clock, 12.5, 700'000'012.5);

    // Someone sets the date back a day: deadlines stay where they were.
    clock.setWall(699'913'600);
    // The new date is 86,400 seconds below the first one. Only the wall reading moves; the
    // monotonic one stays at 12.5, and both go on together afterwards.
    expectReading(clock, 12.5, 699'913'600);
    executor.advance(1);
    expectReading(clock, 13.5, 699'913'601);
}

TEST(ManualReconnectClockTest, SleepEndsAtItsDeadlineOrThrowsWhenCancelled) {
    const struct {
        const char* name;
        double seconds;
        std::optional<double> cancelAt;
        const char* outcome;
        double resumedAt;
    } cases[] = {
        {"waits its time", 4.5, std::nullopt, "slept", 4.5},
        {"negative counts as zero", -2, std::nullopt, "slept", 0},
        {"cancelled midway", 10, 3.0, "cancelled", 3.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManualExecutor executor;
        const ManualReconnectClock clock(executor.clock());
        SleepProbe probe;
        const TaskHandle task =
            spawn(executor, sleepAndRecord(&clock, c.seconds, &executor, &probe));
        // The negative sleep ends here, before any time passes, which gives its expected 0. The
        // loop below is then skipped.
        executor.runUntilIdle();
        // Steps of 0.5 hit every time in the table exactly, so the comparison with == is reliable:
        // 3.0 is reached after six steps. The limit of 20 ends the loop if a sleep never does.
        for (double t = 0; t < 20 && !task.done(); t += 0.5) {
            if (c.cancelAt && executor.clock().now() == *c.cancelAt) {
                task.cancel();
                // Runs the cancelled task to its end before time moves on, so it records 3.0.
                executor.runUntilIdle();
                break;
            }
            executor.advance(0.5);
        }
        EXPECT_TRUE(task.done());
        EXPECT_EQ(probe.outcome, std::string(c.outcome));
        EXPECT_EQ(probe.resumedAt, c.resumedAt);
    }
}

}  // namespace
}  // namespace drivlet
