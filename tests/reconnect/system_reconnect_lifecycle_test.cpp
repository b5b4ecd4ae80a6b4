/*
 * Checks that a lifecycle passes on events only from the subscription it currently holds, and only
 * while it is started and alive. The fixture's factory hands out scripted subscriptions and keeps
 * them, so a test can count them and play events through one that has already been cancelled.
 * Events travel as jobs on a manual executor and reach the log only when the test runs it, which
 * leaves room to stop, restart or destroy the lifecycle while an event is under way.
 */
#include "reconnect/system_reconnect_lifecycle.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/manual_executor.hpp"

namespace drivlet {
namespace {

// A subscription driven by the test: it keeps the handler it was started with, so the test can
// play events the way the live one delivers them, as jobs on the main executor.
class ScriptedSubscription final : public ReconnectLifecycleSubscription {
  public:
    explicit ScriptedSubscription(MainExecutor& executor) : executor_(executor) {}

    void start(Handler handler) override {
        starts += 1;
        handler_ = std::move(handler);
    }
    // Cancelling only counts: the handler stays and deliver() still works, so late events have to
    // be dropped by the lifecycle itself.
    void cancel() override { cancels += 1; }

    void deliver(ReconnectLifecycleEvent event) {
        // The job carries its own copy of the handler, so an event already posted does not depend
        // on this object any more.
        executor_.post([handler = handler_, event] { handler(event); });
    }

    int starts = 0;
    int cancels = 0;

  private:
    MainExecutor& executor_;
    Handler handler_;
};

class SystemReconnectLifecycleTest : public ::testing::Test {
  protected:
    std::shared_ptr<SystemReconnectLifecycle> makeLifecycle() {
        return SystemReconnectLifecycle::create([this] {
            // Called once for each subscription the lifecycle asks for, so the size of `made`
            // tells how many there were.
            made.push_back(std::make_shared<ScriptedSubscription>(executor));
            return made.back();
        });
    }

    ReconnectLifecycleSource::Handler recordInto(std::vector<std::string>& log) {
        // The log is held by reference and must outlive the jobs that write to it.
        return [this, &log](ReconnectLifecycleEvent event) {
            EXPECT_TRUE(executor.isMainThread());
            log.push_back(event.describe());
        };
    }

    // Declared before `made`, so it outlives the subscriptions that hold a reference to it.
    ManualExecutor executor;
    std::vector<std::shared_ptr<ScriptedSubscription>> made;
};

TEST_F(SystemReconnectLifecycleTest, ASecondStartMakesNoSecondSubscription) {
    const auto lifecycle = makeLifecycle();
    std::vector<std::string> first, second;
    lifecycle->start(recordInto(first));
    lifecycle->start(recordInto(second));
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0]->starts, 1);

    made[0]->deliver(ReconnectLifecycleEvent::network(false));
    made[0]->deliver(ReconnectLifecycleEvent::wake());
    executor.runUntilIdle();
    EXPECT_EQ(first, (std::vector<std::string>{"network(false)", "wake"}));
    EXPECT_TRUE(second.empty());
}

TEST_F(SystemReconnectLifecycleTest, EventsOfAStoppedSubscriptionAreDropped) {
    const auto lifecycle = makeLifecycle();
    std::vector<std::string> log;
    lifecycle->stop();  // stopping what never started does nothing
    EXPECT_TRUE(made.empty());

    lifecycle->start(recordInto(log));
    made[0]->deliver(ReconnectLifecycleEvent::network(true));
    executor.runUntilIdle();
    // Already on its way to the main thread when the stop comes.
    made[0]->deliver(ReconnectLifecycleEvent::wake());
    // The wake is queued but has not run, so cancelling cannot call it back; it must be ignored
    // when its job runs.
    lifecycle->stop();
    EXPECT_EQ(made[0]->cancels, 1);
    made[0]->deliver(ReconnectLifecycleEvent::network(false));
    executor.runUntilIdle();
    EXPECT_EQ(log, std::vector<std::string>{"network(true)"});

    lifecycle->stop();
    EXPECT_EQ(made[0]->cancels, 1) << "a second stop cancels nothing";
}

TEST_F(SystemReconnectLifecycleTest, StopAndStartDeliverOnlyTheNewSubscriptionsEvents) {
    const auto lifecycle = makeLifecycle();
    std::vector<std::string> before, after;
    lifecycle->start(recordInto(before));
    lifecycle->stop();
    lifecycle->start(recordInto(after));
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[1]->starts, 1);
    EXPECT_EQ(made[1]->cancels, 0);

    // The first subscription speaks after the restart. Its event must reach neither log, although
    // the lifecycle is running again.
    made[0]->deliver(ReconnectLifecycleEvent::network(true));
    made[1]->deliver(ReconnectLifecycleEvent::network(false));
    made[1]->deliver(ReconnectLifecycleEvent::wake());
    executor.runUntilIdle();
    EXPECT_TRUE(before.empty());
    EXPECT_EQ(after, (std::vector<std::string>{"network(false)", "wake"}));
}

TEST_F(SystemReconnectLifecycleTest, EventsAfterTheLifecycleIsGoneAreDropped) {
    auto lifecycle = makeLifecycle();
    std::vector<std::string> log;
    lifecycle->start(recordInto(log));
    made[0]->deliver(ReconnectLifecycleEvent::wake());
    // Drops the test's only reference with the event still queued. If the handler kept the
    // lifecycle alive, the wake would show up in the log.
    lifecycle.reset();
    executor.runUntilIdle();
    EXPECT_TRUE(log.empty());
}

}  // namespace
}  // namespace drivlet
