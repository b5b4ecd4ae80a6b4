/*
 * Checks when the idle monitor calls its exit callback, using virtual time instead of waiting. The
 * fixture builds a real monitor on a fake scheduler whose jobs run only inside advance(), on the
 * test's own thread, so plain members can collect the log lines and count the exits. Tests start
 * the monitor first, then move the clock around claims and activity changes.
 */
#include "helpers/folder/idle_monitor.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "helpers/folder/folder_test_support.hpp"

namespace drivlet {
namespace {

class IdleMonitorTest : public ::testing::Test {
  protected:
    IdleMonitorTest()
        : monitor(
              scheduler, [this](std::string_view line) { logged.emplace_back(line); },
              [this] { ++exits; }) {}

    testing::FakeIdleScheduler scheduler;
    std::vector<std::string> logged;
    int exits = 0;
    // Declared last because it is built from the scheduler and its callbacks use the members
    // above, so these must exist before it and outlive it.
    IdleMonitor monitor;
};

TEST_F(IdleMonitorTest, ExitsSixtySecondsAfterLaunchWhenNobodyConnects) {
    monitor.start();
    scheduler.advance(59.9);
    EXPECT_EQ(exits, 0);
    scheduler.advance(0.1);
    EXPECT_EQ(exits, 1);
    EXPECT_TRUE(monitor.exiting());
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0],
              "Mount folder helper idle for 60 seconds; exiting until systemd starts it again.");
    scheduler.advance(600);
    EXPECT_EQ(exits, 1);
}

TEST_F(IdleMonitorTest, AnOpenConnectionKeepsItAliveAndTheClockRestartsWhenItCloses) {
    monitor.start();
    scheduler.advance(30);
    {
        IdleMonitor::Claim connection(monitor, 1, 0);
        scheduler.advance(3600);
        EXPECT_EQ(exits, 0);
        // Released before the connection claim, since locals are destroyed in reverse order.
        IdleMonitor::Claim request(monitor, 0, 1);
        scheduler.advance(10);
    }
    // Idle again at 3670 s after launch: the exit comes 60 s later, not before.
    scheduler.advance(59);
    EXPECT_EQ(exits, 0);
    scheduler.advance(1);
    EXPECT_EQ(exits, 1);
    EXPECT_EQ(logged.size(), 1u);
}

TEST_F(IdleMonitorTest, ActivityReplansAPendingCheck) {
    monitor.start();
    scheduler.advance(50);
    monitor.adjustActivity(1, 0);
    monitor.adjustActivity(-1, 0);  // idle again at 50 s
    scheduler.advance(15);          // the check planned at launch fires with an old token
    EXPECT_EQ(exits, 0);
    // The clock reaches 65 + 44 = 109 s, one second short of the new deadline at 50 + 60 = 110 s.
    scheduler.advance(44);
    EXPECT_EQ(exits, 0);
    scheduler.advance(1);
    EXPECT_EQ(exits, 1);
}

TEST_F(IdleMonitorTest, AClaimTakenBeforeTheDeadlineHoldsOffTheExitAndNoneIsGivenAfterIt) {
    monitor.start();
    auto hold = monitor.claimUnlessExiting(1, 0);
    ASSERT_TRUE(hold);
    scheduler.advance(600);
    EXPECT_EQ(exits, 0);
    hold.reset();
    scheduler.advance(60);
    EXPECT_EQ(exits, 1);
    EXPECT_FALSE(monitor.claimUnlessExiting(1, 0));
}

}  // namespace
}  // namespace drivlet
