/*
 * Runs coroutine tasks on a manually driven executor, so that the test decides when queued jobs
 * run and when virtual time passes. The usual path is to spawn a flow, pump it with runUntilIdle,
 * runUntil or advance, then read the variables the flow captured by reference and the handle's
 * done and error. Work sent to a worker thread or a SerialQueue finishes in real time, so tests
 * that need its result wait with runUntil. The flows are named lambdas because a coroutine reaches
 * its captures through the lambda object, which must still exist whenever the coroutine runs.
 */
#include "base/task.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/manual_executor.hpp"
#include "base/signal.hpp"

namespace drivlet {
namespace {

// Counts its own destruction: a frame-local one tells when the frame is freed.
struct FrameProbe {
    explicit FrameProbe(std::shared_ptr<int> destroyed) : destroyed(std::move(destroyed)) {}
    ~FrameProbe() { *destroyed += 1; }
    // Shared, so that use_count also tells whether a frame still holds a copy of the pointer.
    std::shared_ptr<int> destroyed;
};

Task<int> childValue(int value) {
    // Suspends before returning, so the result has to reach the awaiting task through a later
    // resumption.
    co_await yieldOnce();
    co_return value * 2;
}

Task<void> childThrows() {
    // The yield puts the throw in a resumed coroutine, so the exception cannot simply unwind
    // through the awaiting task's first call.
    co_await yieldOnce();
    throw std::runtime_error("child failed");
}

TEST(TaskTest, ContinuationsRunOnlyOnTheExecutor) {
    ManualExecutor executor;
    SerialQueue queue("test.task.queue");
    std::vector<std::string> steps;
    std::vector<bool> onMain;

    auto flow = [&]() -> Task<void> {
        const int fromWorker = co_await offload([&] {
            EXPECT_FALSE(executor.isMainThread());
            return 7;
        });
        // Read after the await: the work ran off the main thread, but the code behind it must be
        // back on it.
        onMain.push_back(executor.isMainThread());
        steps.push_back("offload " + std::to_string(fromWorker));

        const std::string fromQueue = co_await on(queue, [&] {
            EXPECT_TRUE(queue.isCurrent());
            return std::string("queued");
        });
        onMain.push_back(executor.isMainThread());
        steps.push_back(fromQueue);

        co_await sleep(executor.clock(), 1);
        onMain.push_back(executor.isMainThread());
        steps.push_back("slept");

        steps.push_back("child " + std::to_string(co_await childValue(21)));
        onMain.push_back(executor.isMainThread());
    };

    const TaskHandle handle = spawn(executor, flow());
    EXPECT_TRUE(steps.empty()) << "spawn must not run the task inside the call";
    EXPECT_FALSE(handle.done());
    // With two steps recorded the flow has come to its sleep, which waits for virtual time and so
    // cannot end here.
    ASSERT_TRUE(executor.runUntil([&] { return steps.size() == 2; }));
    EXPECT_FALSE(handle.done());
    // This one call must fire the timer and also run what follows it, including the child's yield,
    // because done is checked right after.
    executor.advance(1);
    EXPECT_TRUE(handle.done());
    EXPECT_EQ(handle.error(), nullptr);
    EXPECT_EQ(steps, (std::vector<std::string>{"offload 7", "queued", "slept", "child 42"}));
    EXPECT_EQ(onMain, (std::vector<bool>{true, true, true, true}));
}

Task<int> immediate(int value) {
    co_return value;
}

TEST(TaskTest, LongLoopsOverTasksThatFinishAtOnceKeepAFlatStack) {
    ManualExecutor executor;
    long sum = 0;
    auto loop = [&]() -> Task<void> {
        // Each child finishes without suspending. If every completion resumed the loop one call
        // deeper, 200,000 rounds could exhaust the stack.
        for (int i = 0; i < 200'000; ++i) sum += co_await immediate(i % 3);
        // A child that does suspend still hands its result back.
        sum += co_await childValue(5);
    };
    const TaskHandle handle = spawn(executor, loop());
    executor.runUntilIdle();
    EXPECT_TRUE(handle.done());
    EXPECT_EQ(handle.error(), nullptr);
    // The remainders add up to 3 for every three rounds: 66,666 full groups give 199,998, and the
    // last two rounds add 0 and 1. childValue(5) adds the 10.
    EXPECT_EQ(sum, 199'999 + 10);
}

TEST(TaskTest, ExceptionsPropagateThroughCoAwait) {
    ManualExecutor executor;
    std::vector<std::string> caught;
    auto flow = [&]() -> Task<void> {
        try {
            co_await childThrows();
        } catch (const std::runtime_error& error) {
            caught.push_back(error.what());
        }
        try {
            // Thrown on a worker thread, yet it must arrive at this await with its own type, or
            // the handler below would not match.
            co_await offload([]() -> int { throw std::invalid_argument("worker failed"); });
        } catch (const std::invalid_argument& error) {
            caught.push_back(error.what());
        }
        co_await childThrows();  // escapes the task
        caught.push_back("not reached");
    };
    const TaskHandle handle = spawn(executor, flow());
    ASSERT_TRUE(executor.runUntil([&] { return handle.done(); }));
    EXPECT_EQ(caught, (std::vector<std::string>{"child failed", "worker failed"}));
    // An exception that leaves the flow ends the task as done and is kept in the handle; it does
    // not come out of the executor's runUntil.
    ASSERT_NE(handle.error(), nullptr);
    EXPECT_THROW(std::rethrow_exception(handle.error()), std::runtime_error);
}

TEST(TaskTest, SleepWaitsForItsDeadlineOnVirtualTime) {
    ManualExecutor executor;
    // Stands for "not woken yet", since virtual time here does not go below zero.
    double wokeAt = -1;
    auto sleeper = [&]() -> Task<void> {
        co_await sleep(executor.clock(), 2.5);
        wokeAt = executor.clock().now();
    };
    spawn(executor, sleeper());
    executor.advance(2.25);
    EXPECT_EQ(wokeAt, -1);
    executor.advance(0.25);
    // The exact comparison of doubles is sound because 2.25, 0.25 and 2.5 all have exact binary
    // forms.
    EXPECT_EQ(wokeAt, 2.5);

    // A clock other than the executor's: the task wakes only once that clock has moved too.
    FakeClock other;
    bool woke = false;
    auto otherSleeper = [&]() -> Task<void> {
        co_await sleep(other, 5);
        woke = true;
    };
    spawn(executor, otherSleeper());
    // The executor's clock moves on by the full 5 while the other clock stands still, so the
    // deadline on that clock is not reached. Once it has moved, the executor is advanced again to
    // give the task a chance to run.
    executor.advance(5);
    EXPECT_FALSE(woke);
    other.advance(5);
    executor.advance(5);
    EXPECT_TRUE(woke);
}

TEST(TaskTest, CancelledSleepThrowsAndNeverResumesLater) {
    enum class When { beforeStart, whileSleeping, fromAnotherThread };
    for (When when : {When::beforeStart, When::whileSleeping, When::fromAnotherThread}) {
        SCOPED_TRACE(static_cast<int>(when));
        ManualExecutor executor;
        int resumed = 0;
        bool cancelled = false;
        auto sleeper = [&]() -> Task<void> {
            try {
                co_await sleep(executor.clock(), 10);
            } catch (const CancellationError&) {
                cancelled = true;
            }
            // Counts every way out of the sleep, normal or cancelled, so a second resumption would
            // show as 2.
            resumed += 1;
        };
        const TaskHandle handle = spawn(executor, sleeper());
        // The task is still only queued. It must start all the same and get the cancellation from
        // its sleep, because the checks below expect the handler to have run.
        if (when == When::beforeStart) handle.cancel();
        executor.advance(3);
        if (when == When::whileSleeping) handle.cancel();
        // The join makes sure that cancel has returned before the executor is pumped again.
        if (when == When::fromAnotherThread) std::thread([handle] { handle.cancel(); }).join();
        ASSERT_TRUE(executor.runUntil([&] { return handle.done(); }));
        EXPECT_TRUE(cancelled);
        EXPECT_EQ(executor.clock().now(), 3.0) << "cancellation must not wait out the sleep";
        EXPECT_EQ(executor.pendingTimerCount(), 0u);
        // Takes the clock from 3 to 33, past the original deadline of 10, where a timer left
        // behind would resume the task again.
        executor.advance(30);
        EXPECT_EQ(resumed, 1);
    }
}

TEST(TaskTest, WakeSignalEndsASleepEarlyOnceWithoutCancelling) {
    // How the wait ends: the signal while it sleeps, the signal before it began (ignored), the
    // deadline with no signal, cancellation followed by a late signal.
    struct Case {
        const char* name;
        bool emitBefore;
        double emitAt;  // negative: no emit while sleeping
        // Negative for no cancellation. When both times are set this one must be the smaller,
        // since the loop cancels first and then advances by the difference to emitAt.
        double cancelAt;
        double wokeAt;
        bool cancelled;
    };
    const Case cases[] = {
        {"signal while sleeping", false, 1.5, -1, 1.5, false},
        {"signal before the wait", true, -1, -1, 10.0, false},
        {"no signal", false, -1, -1, 10.0, false},
        {"cancelled, then signalled", false, 4.0, 2.0, 2.0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ManualExecutor executor;
        Signal<> wake;
        int resumed = 0;
        double wokeAt = -1;
        bool cancelled = false;
        auto sleeper = [&]() -> Task<void> {
            try {
                co_await sleep(executor.clock(), 10, wake);
            } catch (const CancellationError&) {
                cancelled = true;
            }
            wokeAt = executor.clock().now();
            resumed += 1;
        };
        // Nothing waits on the signal yet, and it must not be remembered: this case still sleeps
        // until 10.
        if (c.emitBefore) wake.emit();
        const TaskHandle handle = spawn(executor, sleeper());
        // Brings the task into its sleep before anything is cancelled or emitted.
        executor.runUntilIdle();
        if (c.cancelAt >= 0) {
            executor.advance(c.cancelAt);
            handle.cancel();
            executor.runUntilIdle();
        }
        if (c.emitAt >= 0) {
            // Advances by what is left: in the cancelled case the clock already stands at 2.0, so
            // 4.0 takes another 2.0.
            executor.advance(c.emitAt - executor.clock().now());
            wake.emit();
            // The second emit comes before the executor runs again and must not queue a second
            // resumption.
            wake.emit();
        }
        executor.runUntilIdle();
        // Only the cases without an effective signal or cancellation get here. Their clock is
        // still at 0, so this reaches the deadline exactly.
        if (!handle.done()) executor.advance(10);
        ASSERT_TRUE(handle.done());
        EXPECT_EQ(wokeAt, c.wokeAt);
        EXPECT_EQ(cancelled, c.cancelled);
        EXPECT_EQ(executor.pendingTimerCount(), 0u) << "an early end disarms the timer";
        // Passes the original deadline and emits once more; neither may wake a task that has
        // already ended.
        executor.advance(30);
        wake.emit();
        executor.runUntilIdle();
        EXPECT_EQ(resumed, 1);
    }
}

TEST(TaskTest, OffloadResumesExactlyOnceWhenCancelledMeanwhile) {
    ManualExecutor executor;
    std::atomic<bool> release{false};
    std::atomic<bool> sawStop{false};
    int resumed = 0;
    bool laterCheckThrew = false;
    auto flow = [&]() -> Task<void> {
        const int result = co_await offload([&](std::stop_token token) {
            while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            sawStop = token.stop_requested();
            return 5;
        });
        resumed += 1;
        // Cancellation does not discard the result of work that has already begun; the task learns
        // of it at its next check.
        EXPECT_EQ(result, 5);
        try {
            co_await checkCancellation();
        } catch (const CancellationError&) {
            laterCheckThrew = true;
        }
    };
    const TaskHandle handle = spawn(executor, flow());
    // The worker is held at the release flag, so the executor goes idle with the task suspended in
    // offload.
    executor.runUntilIdle();
    handle.cancel();
    executor.runUntilIdle();
    EXPECT_EQ(resumed, 0) << "cancellation must not resume the task before the work returns";
    // Set only after cancel, so the worker is bound to read its token after the stop was
    // requested.
    release = true;
    ASSERT_TRUE(executor.runUntil([&] { return handle.done(); }));
    // Gives a mistaken second resumption a chance to run before the count is checked.
    executor.runUntilIdle();
    EXPECT_EQ(resumed, 1);
    EXPECT_TRUE(sawStop.load());
    EXPECT_TRUE(laterCheckThrew);
}

TEST(TaskTest, ManyTasksCancelledAtRandomPointsEachResumeOnce) {
    ManualExecutor executor;
    SerialQueue queue("test.task.many");
    constexpr int kTasks = 40;
    // Changed only by the flows on the executor; the cancelling thread touches just the handles.
    std::vector<int> resumes(kTasks, 0);
    std::vector<TaskHandle> handles;
    auto flow = [&](int index) -> Task<void> {
        co_await offload([] { std::this_thread::sleep_for(std::chrono::microseconds(300)); });
        resumes[index] += 1;
        co_await on(queue, [] {});
        resumes[index] += 1;
        co_await sleep(executor.clock(), 1);
        resumes[index] += 1;
    };
    for (int i = 0; i < kTasks; ++i) handles.push_back(spawn(executor, flow(i)));
    // Started after the last push_back, because a growing vector could move the handles while this
    // thread reads them.
    std::thread canceller([&] {
        for (int i = 0; i < kTasks; i += 2) {
            handles[i].cancel();
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    const auto allDone = [&] {
        for (const auto& handle : handles) {
            if (!handle.done()) return false;
        }
        return true;
    };
    // A limit in real time, so that a lost resumption fails the test instead of hanging it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!allDone() && std::chrono::steady_clock::now() < deadline) {
        // The predicate never holds, so this pumps until its time limit and lets worker and queue
        // results come in. The advance then ends sleeps that have begun.
        executor.runUntil([] { return false; }, 0.01);
        executor.advance(1);
    }
    // Joined before the assertion, which returns on failure: destroying a thread that is still
    // joinable would terminate the program.
    canceller.join();
    ASSERT_TRUE(allDone());
    for (int i = 0; i < kTasks; ++i) {
        // Offload and queue work are not cut short; only the sleep of a cancelled task is.
        EXPECT_GE(resumes[i], 2) << i;
        EXPECT_LE(resumes[i], 3) << i;
        if (i % 2 == 1) {
            EXPECT_EQ(resumes[i], 3) << i;
        }
        // An even task may still reach 3 if its cancel came too late. One that stopped at 2 left
        // through the exception from its sleep, which the flow does not catch, so the handle must
        // hold it.
        if (resumes[i] == 2) {
            EXPECT_NE(handles[i].error(), nullptr) << i;
        }
    }
}

TEST(TaskTest, FinishedTasksFreeTheirFramesWhileTheHandleLives) {
    ManualExecutor executor;
    auto destroyed = std::make_shared<int>(0);
    // The counter is passed as a parameter, so the frame owns a copy and use_count can reveal a
    // frame that was not freed.
    auto child = [](std::shared_ptr<int> counter) -> Task<int> {
        FrameProbe probe(counter);
        co_await yieldOnce();
        co_return 1;
    };
    auto root = [child](std::shared_ptr<int> counter) -> Task<void> {
        FrameProbe probe(counter);
        co_await child(counter);
        co_await child(counter);
    };
    const TaskHandle handle = spawn(executor, root(destroyed));
    executor.runUntilIdle();
    ASSERT_TRUE(handle.done());
    // One root frame and two child frames, all gone although the handle is still alive.
    EXPECT_EQ(*destroyed, 3);
    EXPECT_EQ(destroyed.use_count(), 1) << "no frame may still hold its parameters";
}

TEST(TaskTest, TasksThatCanNoLongerResumeAreFreedWithTheirExecutor) {
    auto destroyed = std::make_shared<int>(0);
    TaskHandle sleeping;
    {
        ManualExecutor executor;
        auto sleeper = [&executor](std::shared_ptr<int> counter) -> Task<void> {
            FrameProbe probe(counter);
            co_await sleep(executor.clock(), 100);
        };
        auto yielder = [](std::shared_ptr<int> counter) -> Task<void> {
            FrameProbe probe(counter);
            co_await yieldOnce();
        };
        // Run as far as its sleep, so the probe exists and the frame is suspended when the
        // executor goes away.
        sleeping = spawn(executor, sleeper(destroyed));
        executor.runUntilIdle();
        spawn(executor, yielder(destroyed));  // never started
    }
    EXPECT_EQ(*destroyed, 0) << "the yielder never ran; the sleeper's handle still holds it";
    sleeping.cancel();  // must not touch the executor that is gone
    // Drops the last handle, which frees the sleeping frame and with it the probe.
    sleeping = TaskHandle();
    EXPECT_EQ(*destroyed, 1);
    // The yielder's body never began, so it had no probe to count; only this shows that its copy
    // of the parameter was released too.
    EXPECT_EQ(destroyed.use_count(), 1);
}

TEST(TaskTest, YieldLetsQueuedJobsRunFirst) {
    ManualExecutor executor;
    std::vector<std::string> order;
    auto flow = [&]() -> Task<void> {
        // Queued ahead of the task's own continuation. A yield that resumed in place would record
        // "task" first.
        executor.post([&] { order.push_back("job"); });
        co_await yieldOnce();
        order.push_back("task");
    };
    spawn(executor, flow());
    executor.runUntilIdle();
    EXPECT_EQ(order, (std::vector<std::string>{"job", "task"}));
}

TEST(TaskTest, CompletionWaitsForAnotherTaskAndStopTokensFollowAwaitedTasks) {
    ManualExecutor executor;
    std::vector<std::string> order;
    bool childSawStop = false;
    auto first = [&]() -> Task<void> {
        co_await sleep(executor.clock(), 1);
        order.push_back("first");
    };
    const TaskHandle firstHandle = spawn(executor, first());
    auto tokenReader = [&]() -> Task<bool> {
        // Runs in a child task, so a true result means the child sees the stop request made on the
        // task that awaits it.
        const std::stop_token token = co_await currentStopToken();
        co_return token.stop_requested();
    };
    auto second = [&]() -> Task<void> {
        co_await firstHandle.completion();
        order.push_back("second");
        co_await firstHandle.completion();  // already done: no wait
        childSawStop = co_await tokenReader();
    };
    const TaskHandle secondHandle = spawn(executor, second());
    executor.runUntilIdle();
    // Arrives while the second task waits for the first. That wait must still end normally, or
    // "second" would be missing from the order.
    secondHandle.cancel();
    executor.advance(1);
    EXPECT_TRUE(secondHandle.done());
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
    EXPECT_TRUE(childSawStop);
    // Cancelling the waiting task must not spread to the task it waits for.
    EXPECT_FALSE(firstHandle.isCancelled());
}

}  // namespace
}  // namespace drivlet
