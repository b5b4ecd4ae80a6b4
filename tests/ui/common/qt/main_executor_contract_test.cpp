// The MainExecutor contract, held by the application's executor on the Qt event loop and by the
// tests' manual executor alike. Each driver lets time pass in its own way: the manual one moves
// its virtual clock, the Qt one runs the event loop for that much real time.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "base/manual_executor.hpp"
#include "ui/common/qt/qt_main_executor.hpp"

namespace drivlet {
namespace {

// Time here is the executor's own clock, so elapse() moves it forward without waiting and now()
// reads that same clock.
struct ManualDriver {
    ManualExecutor executor;
    void drain() { executor.runUntilIdle(); }
    void elapse(double seconds) { executor.advance(seconds); }
    bool runUntil(const std::function<bool()>& done) { return executor.runUntil(done, 10); }
    double now() { return executor.clock().now(); }
};

struct QtDriver {
    QtMainExecutor executor;
    void drain() {
        // A job may post another that is handled only in a later pass, so one pass may not be
        // enough. The fixed count also ends the loop if jobs keep posting more.
        for (int pass = 0; pass < 20; ++pass) QCoreApplication::processEvents();
    }
    void elapse(double seconds) {
        QElapsedTimer timer;
        timer.start();
        // The cast drops fractions of a millisecond and the added one makes up for it, so the wait
        // is not shorter than asked: 0.5 seconds becomes 501 ms.
        const qint64 total = static_cast<qint64>(seconds * 1000) + 1;
        // processEvents() may return early, so the time is checked again on each pass and only the
        // rest is offered: with 501 in total and 200 gone, the limit is 302. The added one keeps
        // the limit above zero if the last millisecond passes in between.
        while (timer.elapsed() < total)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents,
                                            static_cast<int>(total - timer.elapsed()) + 1);
        drain();
    }
    bool runUntil(const std::function<bool()>& done) {
        QElapsedTimer timer;
        timer.start();
        // The condition is tested before any event is handled, so one that already holds returns
        // true at once. One that stays false gives up after ten seconds instead of hanging the
        // test run.
        while (!done()) {
            if (timer.elapsed() > 10'000) return false;
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        }
        return true;
    }
    // Brings the executor's count to seconds, the unit the tests add their delays to:
    // 2,500,000,000 becomes 2.5.
    double now() { return static_cast<double>(QtMainExecutor::now()) / 1e9; }
};

template <class Driver>
class MainExecutorContractTest : public ::testing::Test {
  protected:
    Driver driver;
    // Hands out the base type, so the test bodies use only what the contract offers. GoogleTest
    // builds a new fixture for each test, and with it a new executor.
    MainExecutor& executor() { return driver.executor; }
};

using Drivers = ::testing::Types<ManualDriver, QtDriver>;
class DriverNames {
  public:
    template <class T>
    static std::string GetName(int) {
        // Whatever is not ManualDriver is named "Qt", so a third driver needs a branch of its own
        // here to be told apart in the test names.
        return std::is_same_v<T, ManualDriver> ? "Manual" : "Qt";
    }
};
TYPED_TEST_SUITE(MainExecutorContractTest, Drivers, DriverNames);

TYPED_TEST(MainExecutorContractTest, PostRunsLaterInOrderIncludingJobsPostedByJobs) {
    std::vector<int> order;
    MainExecutor& executor = this->executor();
    executor.post([&] {
        order.push_back(1);
        // This job is posted while job 1 runs, when job 2 is already waiting, so it queues behind
        // it and the order is 1, 2, 3.
        executor.post([&] { order.push_back(3); });
    });
    executor.post([&] { order.push_back(2); });
    EXPECT_TRUE(order.empty()) << "post must never run a job inside the call";
    this->driver.drain();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TYPED_TEST(MainExecutorContractTest, TimersFireInDeadlineOrderAndNeverEarly) {
    MainExecutor& executor = this->executor();
    std::vector<char> fired;
    std::vector<double> lateness;
    auto arm = [&](char name, double seconds) {
        // Taken before the timer is armed, so the true due time is this or slightly later, and a
        // correct timer cannot show a negative lateness. A delay of -4 counts from now, as 0 does.
        const double deadline = this->driver.now() + std::max(seconds, 0.0);
        executor.postAfter(seconds, [&, name, deadline] {
            fired.push_back(name);
            lateness.push_back(this->driver.now() - deadline);
        });
    };
    arm('c', 0.3);
    arm('a', 0.1);
    arm('d', 0.3);  // the same delay as c, armed after it: fires after it
    arm('b', 0.2);
    arm('z', -4);  // negative counts as zero
    arm('e', 5);

    // Only the timer with no delay is due by now; the nearest of the others waits 0.1 seconds.
    this->driver.drain();
    EXPECT_EQ(fired, (std::vector<char>{'z'}));
    // Passes the deadlines up to 0.3 seconds, while 'e' at 5 seconds stays pending and goes away
    // with the executor.
    this->driver.elapse(0.5);
    EXPECT_EQ(fired, (std::vector<char>{'z', 'a', 'b', 'c', 'd'}));
    for (double late : lateness) EXPECT_GE(late, -1e-9) << "a timer must not fire early";
}

TYPED_TEST(MainExecutorContractTest, CancelledTimersNeverFireAndCancelIsIdempotent) {
    MainExecutor& executor = this->executor();
    int fired = 0;
    // The amounts differ by powers of ten, so the sum tells which timers ran: 1 is this one alone,
    // and 101 would mean the dropped one ran too.
    const TimerId keep = executor.postAfter(0.2, [&] { fired += 1; });
    const TimerId drop = executor.postAfter(0.1, [&] { fired += 100; });
    EXPECT_NE(keep, 0u);
    EXPECT_NE(keep, drop);
    // A timer cancelled by an earlier timer does not run either.
    TimerId late = 0;
    // The id is captured by reference because it is assigned only on the next line. When this runs
    // at 0.05 seconds, it cancels the timer due at 0.15.
    executor.postAfter(0.05, [&] { executor.cancelTimer(late); });
    late = executor.postAfter(0.15, [&] { fired += 1000; });
    executor.cancelTimer(drop);
    executor.cancelTimer(drop);
    executor.cancelTimer(987654);  // never armed
    this->driver.elapse(0.35);
    EXPECT_EQ(fired, 1);
    executor.cancelTimer(keep);  // already fired
}

TYPED_TEST(MainExecutorContractTest, ATimerArmedByATimerFiresLater) {
    MainExecutor& executor = this->executor();
    std::vector<int> fired;
    executor.postAfter(0.05, [&] {
        fired.push_back(1);
        // The delay counts from the moment the outer timer runs, so this one is due at about 0.1
        // seconds, well within the 0.3 that pass.
        executor.postAfter(0.05, [&] { fired.push_back(2); });
    });
    this->driver.elapse(0.3);
    EXPECT_EQ(fired, (std::vector<int>{1, 2}));
}

TYPED_TEST(MainExecutorContractTest, PostsAndTimersFromManyThreadsRunOnTheMainThreadInOrder) {
    MainExecutor& executor = this->executor();
    constexpr int kThreads = 8;
    constexpr int kJobs = 400;
    // This and the two plain counters need no lock, since only jobs and timers on the main thread
    // change them. The atomic counter below is written by the workers themselves.
    std::vector<std::vector<int>> seen(kThreads);
    int total = 0;
    int timersFired = 0;
    std::atomic<int> offMainThread{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([&, t] {
            if (!executor.isMainThread()) offMainThread += 1;
            for (int i = 0; i < kJobs; ++i) {
                // The worker and job numbers are copied, as the loops have moved on by the time
                // the job runs.
                executor.post([&, t, i] {
                    EXPECT_TRUE(executor.isMainThread());
                    seen[t].push_back(i);
                    total += 1;
                });
                // Timers armed and cancelled concurrently: only the kept ones fire.
                const TimerId id = executor.postAfter(0, [&] { timersFired += 1; });
                // Half of the timers are cancelled: 200 of 400 in each thread, which leaves at
                // least 1600 of the 3200 to fire.
                if (i % 2 == 1) executor.cancelTimer(id);
            }
        });
    }
    EXPECT_TRUE(executor.isMainThread());
    for (auto& worker : workers) worker.join();
    EXPECT_TRUE(this->driver.runUntil(
        [&] { return total == kThreads * kJobs && timersFired >= kThreads * kJobs / 2; }));
    EXPECT_EQ(offMainThread.load(), kThreads);
    for (const auto& jobs : seen) {
        ASSERT_EQ(jobs.size(), static_cast<std::size_t>(kJobs));
        for (int i = 0; i < kJobs; ++i) ASSERT_EQ(jobs[i], i) << "one thread's posts keep order";
    }
    // Gives surplus timers time to show up before the upper bound is checked.
    this->driver.elapse(0.05);
    // A cancel may lose the race with a timer due at once; none runs twice or beyond the armed.
    EXPECT_GE(timersFired, kThreads * kJobs / 2);
    EXPECT_LE(timersFired, kThreads * kJobs);
}

TYPED_TEST(MainExecutorContractTest, DestructionDropsPendingWorkWithoutRunningIt) {
    auto token = std::make_shared<int>(0);
    bool ran = false;
    {
        // A driver local to this block, not the fixture's, so that its executor is destroyed while
        // both jobs are still waiting.
        TypeParam driver;
        driver.executor.post([token, &ran] { ran = true; });
        driver.executor.postAfter(0.01, [token, &ran] { ran = true; });
        // One reference is the test's own and the two others are the copies held by the waiting
        // jobs.
        EXPECT_EQ(token.use_count(), 3);
    }
    // Lets an event still queued for the destroyed executor come through, so that a job run late
    // would be noticed.
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
    // Back to one: the jobs were destroyed along with what they captured, not just left unrun.
    EXPECT_EQ(token.use_count(), 1);
}

}  // namespace
}  // namespace drivlet
