// The launch-at-login controller's rules over a scripted manager in virtual time.

#include "model/login_item_controller.hpp"

#include <gtest/gtest.h>

#include "base/error.hpp"
#include "base/manual_executor.hpp"
#include "model/disabled_login_items.hpp"

namespace drivlet {
namespace {

using State = LoginItemState;

// A scripted manager stands in for the system's login items: it logs each request, takes one
// virtual second to carry it out, then adopts a preset state and may throw. The tests start a
// change, look at the controller while the manager sleeps, and advance the clock to see the
// outcome. Since time moves only when a test advances it, the middle of a change can be inspected
// reliably.
class ScriptedLoginItems final : public LoginItemManaging {
  public:
    explicit ScriptedLoginItems(ManualExecutor& executor) : executor_(executor) {}

    State status() const override {
        // Counted so that tests can tell whether the controller asked; mutable because the method
        // is const.
        ++statusReads;
        return current;
    }
    std::optional<std::string> statusMessage() const override { return std::nullopt; }
    Task<void> setEnabled(bool enabled) override {
        // Logged before the sleep, so a request is visible while its change is still pending.
        requests.push_back(enabled);
        co_await sleep(executor_.clock(), 1.0);
        // The new state is set before the throw, so a failed change can still leave a different
        // status behind.
        current = after;
        if (failWith) throw Error(*failWith);
    }
    void openSystemSettings() override {}

    State current = State::disabled;
    State after = State::enabled;
    std::optional<std::string> failWith;
    std::vector<bool> requests;
    mutable int statusReads = 0;

  private:
    ManualExecutor& executor_;
};

class LoginItemControllerTest : public ::testing::Test {
  protected:
    // The task's handle is dropped; tests follow its progress through the controller and by
    // driving the executor.
    void start(Task<void> task) { spawn(executor, std::move(task)); }

    ManualExecutor executor;
    // Holds a reference to the executor, so it is declared after it.
    std::shared_ptr<ScriptedLoginItems> manager = std::make_shared<ScriptedLoginItems>(executor);
};

TEST_F(LoginItemControllerTest, ConstructionReadsTheStatusOnce) {
    manager->current = State::requiresApproval;
    const auto controller = LoginItemController::create(manager);
    EXPECT_EQ(*controller->state, State::requiresApproval);
    EXPECT_EQ(*controller->error, std::nullopt);
    EXPECT_FALSE(*controller->isChanging);
    EXPECT_EQ(manager->statusReads, 1);
}

TEST_F(LoginItemControllerTest, AChangeDuringAChangeAndARefreshDuringAChangeDoNothing) {
    const auto controller = LoginItemController::create(manager);
    start(controller->setEnabled(true));
    executor.runUntilIdle();
    ASSERT_TRUE(*controller->isChanging);

    // A change that really starts clears the error, so this text surviving shows that the second
    // request was dropped.
    controller->error.set("left alone");
    start(controller->setEnabled(false));
    // A status unlike the controller's, so a refresh that did read it would show.
    manager->current = State::notFound;
    const int reads = manager->statusReads;
    controller->refresh();
    executor.runUntilIdle();
    EXPECT_EQ(manager->requests, std::vector<bool>{true});
    EXPECT_EQ(*controller->error, "left alone");
    EXPECT_EQ(manager->statusReads, reads);
    EXPECT_EQ(*controller->state, State::disabled);

    // Completing the first change sets the status to enabled, replacing the notFound set above.
    executor.advance(1.0);
    EXPECT_FALSE(*controller->isChanging);
    EXPECT_EQ(*controller->state, State::enabled);
}

TEST_F(LoginItemControllerTest, AnErrorSurvivesRefreshesAndClearsWhenTheNextChangeStarts) {
    const auto controller = LoginItemController::create(manager);
    manager->failWith = "Registration refused.";
    manager->after = State::requiresApproval;
    start(controller->setEnabled(true));
    executor.advance(1.0);
    EXPECT_EQ(*controller->error, "Registration refused.");
    EXPECT_EQ(*controller->state, State::requiresApproval);  // asked again after the failure
    EXPECT_FALSE(*controller->isChanging);

    // The status changes behind the controller's back; a refresh picks it up but must keep the
    // error.
    manager->current = State::disabled;
    controller->refresh();
    EXPECT_EQ(*controller->state, State::disabled);
    EXPECT_EQ(*controller->error, "Registration refused.");

    manager->failWith.reset();
    manager->after = State::disabled;
    start(controller->setEnabled(false));
    // Runs the change only as far as its sleep, which shows that the error is cleared at the start
    // and not on success.
    executor.runUntilIdle();
    EXPECT_TRUE(*controller->isChanging);
    EXPECT_EQ(*controller->error, std::nullopt);
    executor.advance(1.0);
    EXPECT_EQ(*controller->error, std::nullopt);
}

TEST_F(LoginItemControllerTest, TestHostItemsAreUnavailableWithTheirExplanation) {
    const auto controller = LoginItemController::create(std::make_shared<DisabledLoginItems>());
    EXPECT_EQ(*controller->state, State::unavailable);
    EXPECT_EQ(controller->manager().statusMessage(),
              "Launch at login is disabled in this test copy of Drivlet. Open the installed copy "
              "at /Applications/Drivlet.app to change the real setting.");
    start(controller->setEnabled(true));
    // No time is advanced here, so the request must settle without waiting on the clock.
    executor.runUntilIdle();
    EXPECT_EQ(*controller->error, std::nullopt);
    EXPECT_EQ(*controller->state, State::unavailable);
}

}  // namespace
}  // namespace drivlet
