/*
 * Tests the executor that runs posted jobs and timers only when told to. Jobs wait in a queue
 * until the creating thread drains it, and timers wait for a virtual clock that advance() moves,
 * so timer tests need no sleeping. Other threads may post but not drain. runUntil() is the one
 * call here measured against real time.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/manual_executor.hpp"

namespace drivlet {
namespace {

TEST(ManualExecutorTest, PostRunsLaterInOrderIncludingJobsPostedByJobs) {
    ManualExecutor executor;
    std::vector<int> order;
    executor.post([&] {
        order.push_back(1);
        executor.post([&] { order.push_back(3); });
    });
    executor.post([&] { order.push_back(2); });
    EXPECT_TRUE(order.empty()) << "post must never run a job inside the call";
    // The count includes the job posted while draining. That job goes behind the one already
    // waiting, which gives 1, 2, 3 rather than 1, 3, 2.
    EXPECT_EQ(executor.runUntilIdle(), 3u);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(executor.pendingJobCount(), 0u);
}

TEST(ManualExecutorTest, TimersFireInDeadlineOrderOnVirtualTime) {
    ManualExecutor executor;
    std::vector<std::pair<char, double>> fired;  // timer name, clock reading when it ran
    // Each timer records the virtual time at which it ran, so the test sees both the order and the
    // clock reading during the callback.
    auto arm = [&](char name, double seconds) {
        executor.postAfter(seconds,
                           [&, name] { fired.emplace_back(name, executor.clock().now()); });
    };
    arm('c', 3);
    arm('a', 1);
    arm('d', 3);  // same deadline as c: fires after it
    arm('b', 2);
    arm('z', -4);  // negative counts as zero
    arm('e', 10);

    // Draining runs the timer that is already due, z, without moving the clock from 0.
    executor.runUntilIdle();
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0], std::make_pair('z', 0.0));

    // The first step ends at 2.5 and fires a and b; the second lands exactly on 3, which is enough
    // for c and d. The clock reads each timer's own deadline during its callback, not the end of
    // the step.
    executor.advance(2.5);
    executor.advance(0.5);
    EXPECT_EQ(executor.clock().now(), 3.0);
    const std::vector<std::pair<char, double>> expected{
        {'z', 0.0}, {'a', 1.0}, {'b', 2.0}, {'c', 3.0}, {'d', 3.0}};
    EXPECT_EQ(fired, expected);
    EXPECT_EQ(executor.pendingTimerCount(), 1u);

    // This takes the clock from 3 to 9.5, just short of the deadline at 10.
    executor.advance(6.5);
    EXPECT_EQ(fired.size(), 5u) << "a timer must not fire before its deadline";
    executor.advance(0.5);
    ASSERT_EQ(fired.size(), 6u);
    EXPECT_EQ(fired.back().first, 'e');
}

TEST(ManualExecutorTest, TimerArmedByTimerFiresWithinTheSameAdvance) {
    ManualExecutor executor;
    std::vector<double> fired;
    // The inner delay counts from the clock reading inside the outer callback, so its deadline is
    // 1 + 1 = 2 and still lies within the advance to 5.
    executor.postAfter(1, [&] {
        fired.push_back(executor.clock().now());
        executor.postAfter(1, [&] { fired.push_back(executor.clock().now()); });
    });
    executor.advance(5);
    EXPECT_EQ(fired, (std::vector<double>{1.0, 2.0}));
    EXPECT_EQ(executor.clock().now(), 5.0);
}

TEST(ManualExecutorTest, CancelledTimerNeverFiresAndCancelIsIdempotent) {
    ManualExecutor executor;
    int fired = 0;
    // Each timer adds a different amount, so the final sum shows which of them ran; 1 means this
    // one alone.
    const TimerId keep = executor.postAfter(2, [&] { fired += 1; });
    const TimerId drop = executor.postAfter(1, [&] { fired += 100; });
    EXPECT_NE(keep, drop);
    // A timer cancelled by an earlier timer of the same advance does not run either.
    TimerId late = 0;
    // The id is captured by reference because it is assigned only after this timer is armed; it is
    // read when the callback runs at 0.5.
    executor.postAfter(0.5, [&] { executor.cancelTimer(late); });
    late = executor.postAfter(1.5, [&] { fired += 1000; });

    executor.cancelTimer(drop);
    executor.cancelTimer(drop);
    executor.cancelTimer(987654);  // never armed
    executor.advance(3);
    EXPECT_EQ(fired, 1);
    executor.cancelTimer(keep);  // already fired
    EXPECT_EQ(executor.pendingTimerCount(), 0u);
}

TEST(ManualExecutorTest, RunUntilWaitsForJobsPostedByWorkerThreads) {
    ManualExecutor executor;
    constexpr int kThreads = 4;
    constexpr int kJobs = 500;
    // These vectors and the total need no lock, since they are changed only by jobs on the main
    // thread. The off-thread counter is atomic because the workers change it themselves.
    std::vector<std::vector<int>> seen(kThreads);
    int total = 0;
    std::atomic<int> offMainThread{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([&, t] {
            if (!executor.isMainThread()) offMainThread += 1;
            for (int i = 0; i < kJobs; ++i) {
                executor.post([&, t, i] {
                    EXPECT_TRUE(executor.isMainThread());
                    seen[t].push_back(i);
                    total += 1;
                });
            }
        });
    }
    // The condition is checked on the main thread while the workers are still posting; the limit
    // of 10 is wall seconds, which keeps a lost job from hanging the test.
    EXPECT_TRUE(executor.runUntil([&] { return total == kThreads * kJobs; }, 10));
    for (auto& worker : workers) worker.join();
    EXPECT_EQ(offMainThread.load(), kThreads);
    for (const auto& jobs : seen) {
        ASSERT_EQ(jobs.size(), static_cast<std::size_t>(kJobs));
        // Jobs of different threads may interleave, so order is checked for each thread
        // separately.
        for (int i = 0; i < kJobs; ++i) ASSERT_EQ(jobs[i], i) << "one thread's posts keep order";
    }
}

TEST(ManualExecutorTest, RunUntilGivesUpAfterTheWallTimeoutWithoutMovingVirtualTime) {
    ManualExecutor executor;
    bool fired = false;
    // The delay is shorter than the wall timeout below, yet the timer stays unfired because
    // waiting does not advance virtual time.
    executor.postAfter(0.01, [&] { fired = true; });
    EXPECT_FALSE(executor.runUntil([&] { return fired; }, 0.05));
    EXPECT_EQ(executor.clock().now(), 0.0);
    EXPECT_FALSE(fired);
}

TEST(ManualExecutorTest, OnlyTheCreatingThreadDrainsTheQueue) {
    ManualExecutor executor;
    bool threw = false;
    std::thread other([&] {
        // The exception has to be caught inside the thread, as one that leaves a thread function
        // terminates the process. The flag is read after join(), so it needs no atomic.
        try {
            executor.runUntilIdle();
        } catch (const std::logic_error&) {
            threw = true;
        }
    });
    other.join();
    EXPECT_TRUE(threw);
}

TEST(ManualExecutorTest, DestructionDropsPendingWorkWithoutRunningIt) {
    auto token = std::make_shared<int>(0);
    bool ran = false;
    {
        ManualExecutor executor;
        executor.post([token, &ran] { ran = true; });
        executor.postAfter(1, [token, &ran] { ran = true; });
        // One reference is held here and one by each of the two pending closures. Falling back to
        // 1 after the scope proves that both closures were destroyed, not merely skipped.
        EXPECT_EQ(token.use_count(), 3);
    }
    EXPECT_FALSE(ran);
    EXPECT_EQ(token.use_count(), 1);
}

}  // namespace
}  // namespace drivlet
