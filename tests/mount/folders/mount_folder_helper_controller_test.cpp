/*
 * Drives a mount folder helper controller against a fake manager on a virtual clock and checks the
 * state, version, error and guidance it publishes. The fixture's manager and defaults outlive a
 * single controller, so building a second controller over them stands for the next program start.
 * Spawned work runs until it waits on the clock, and the tests then advance time to let a change
 * or version query finish. That gap is where the ordering rules are checked: late replies,
 * overlapping queries and calls made during a running change. A version reply must be queued
 * before anything that makes the controller query an enabled helper.
 */
#include "mount/folders/mount_folder_helper_controller.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "base/manual_executor.hpp"
#include "mount/folders/disabled_mount_folder_helper_manager.hpp"
#include "mount/folders/mount_folder_helper_registration_error.hpp"

namespace drivlet {
namespace {

using State = MountFolderHelperState;
using Version = MountFolderHelperVersionState;
using Reply = MountFolderHelperVersionReply;

// A manager whose calls take virtual time on the executor's clock and do what the test says.
class FakeManager : public MountFolderHelperManaging {
  public:
    explicit FakeManager(ManualExecutor& executor) : executor_(executor) {}

    State status() const override { return current; }
    std::optional<std::string> statusMessage() const override { return std::nullopt; }
    // The request is recorded before the wait, so a test can see it while the change is still
    // running. The new status is set before the throw, which lets a test script a change that
    // reports failure and yet took effect. A failure text stays in force for later calls until it
    // is reset.
    Task<void> setEnabled(bool enabled) override {
        requests.push_back(enabled);
        co_await sleep(executor_.clock(), 1.0);
        current = statusAfterChange;
        if (failWith) throw Error(*failWith);
    }
    void openSystemSettings() override { ++settingsOpened; }
    // Takes its reply off the queue before sleeping, so overlapping queries each hold their own
    // delay and answer and can finish out of order. The queue must not be empty here, because
    // front() on an empty deque is undefined.
    Task<Reply> queryVersion(double timeout) override {
        timeouts.push_back(timeout);
        auto [delay, reply] = replies.front();
        replies.pop_front();
        co_await sleep(executor_.clock(), delay);
        co_return reply;
    }

    State current = State::enabled;
    State statusAfterChange = State::enabled;
    std::optional<std::string> failWith;
    std::vector<bool> requests;
    std::deque<std::pair<double, Reply>> replies;
    // One entry per query made, so its size also tells how often the controller asked.
    std::vector<double> timeouts;
    int settingsOpened = 0;

  private:
    ManualExecutor& executor_;
};

class MountFolderHelperControllerTest : public ::testing::Test {
  protected:
    // Uses whatever the manager and defaults pointers hold at the time of the call. A test can
    // therefore swap the defaults for a fresh store, or keep them to imitate a restart.
    std::shared_ptr<MountFolderHelperController> make() {
        return MountFolderHelperController::create(executor, manager, defaults);
    }
    // Starts the task and runs it up to its first wait on the clock without moving time. After a
    // call with the fake manager's one-second change, that change is still in progress until the
    // test advances by 1.0.
    void run(Task<void> task) {
        spawn(executor, std::move(task));
        executor.runUntilIdle();
    }

    // Declared first because the fake manager keeps a reference to it: members are built in this
    // order and destroyed in reverse.
    ManualExecutor executor;
    std::shared_ptr<FakeManager> manager = std::make_shared<FakeManager>(executor);
    std::shared_ptr<platform::MemoryUserDefaults> defaults =
        std::make_shared<platform::MemoryUserDefaults>();
};

TEST_F(MountFolderHelperControllerTest, StartsFromTheManagersStatusAndTheStoredFlag) {
    manager->current = State::disabled;
    auto controller = make();
    EXPECT_EQ(*controller->state, State::disabled);
    EXPECT_EQ(*controller->version, Version::notApplicable());
    EXPECT_FALSE(*controller->guidanceDismissed);
    EXPECT_TRUE(controller->showsGuidance());

    manager->current = State::enabled;
    controller = make();
    EXPECT_EQ(*controller->state, State::enabled);
    // Creation alone does not ask for the version, even when the helper is enabled; a refresh or a
    // finished change does.
    EXPECT_EQ(*controller->version, Version::notQueried());
    EXPECT_EQ(*controller->error, std::nullopt);
    EXPECT_FALSE(*controller->isChanging);

    manager->current = State::requiresApproval;
    // Written straight to the store before the controller is built, to show that the flag is read
    // at creation. Awaiting approval would otherwise show the guidance.
    defaults->setBool("mountFolderHelperGuidanceDismissed", true);
    controller = make();
    EXPECT_EQ(*controller->state, State::requiresApproval);
    EXPECT_EQ(*controller->version, Version::notApplicable());
    EXPECT_TRUE(*controller->guidanceDismissed);
    EXPECT_FALSE(controller->showsGuidance());
}

TEST_F(MountFolderHelperControllerTest, VersionRepliesMapToVersionStates) {
    // The number in a report is compared with 2, which comes back as the last value of a mismatch.
    // So ("3", 2) is current, while ("4", 3) gives mismatched("4", 3, 2); the text plays no part
    // in the comparison. A refused connection counts as stale, unlike a helper that did not
    // answer.
    const struct {
        Reply reply;
        Version expected;
    } cases[] = {
        {Reply::reported("3", 2), Version::current("3")},
        {Reply::reported("4", 3), Version::mismatched("4", 3, 2)},
        {Reply::reported("unverified", 0), Version::mismatched("unverified", 0, 2)},
        {Reply::unreachable("The helper did not respond."),
         Version::unreachable("The helper did not respond.")},
        {Reply::connectionFailed("The helper connection was refused."),
         Version::stale("The helper connection was refused.")},
        {Reply::legacy(), Version::legacy()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(applyHelperVersionReply(c.reply), c.expected);
        // And through a refresh of an enabled daemon.
        auto controller = make();
        manager->replies.emplace_back(0.5, c.reply);
        controller->refresh();
        // Brings the query as far as its 0.5 wait, so the next check sees the version between
        // question and answer.
        executor.runUntilIdle();
        EXPECT_EQ(*controller->version, Version::notQueried());  // unchanged while it runs
        executor.advance(0.5);
        EXPECT_EQ(*controller->version, c.expected);
    }
    // Pins two things at once: one query per case, so building a controller added none, and a
    // timeout of 3.0 for each.
    EXPECT_EQ(manager->timeouts, std::vector<double>(std::size(cases), 3.0));
}

TEST_F(MountFolderHelperControllerTest, OnlyTheNewestQueryIsApplied) {
    auto controller = make();
    // The older query is the slower one: it ends at 2.0, after the newer one's 1.0. If the last
    // answer to arrive simply won, the version would end as "old". Advancing by 3.0 passes both.
    manager->replies.emplace_back(2.0, Reply::reported("old", 2));
    manager->replies.emplace_back(1.0, Reply::reported("new", 2));
    controller->refresh();
    controller->refresh();
    executor.runUntilIdle();
    executor.advance(3.0);
    EXPECT_EQ(*controller->version, Version::current("new"));
}

TEST_F(MountFolderHelperControllerTest, AReplyAfterTheDaemonWasDisabledIsDropped) {
    auto controller = make();
    manager->replies.emplace_back(1.0, Reply::reported("3", 2));
    controller->refresh();
    executor.runUntilIdle();
    manager->current = State::disabled;
    // A change elsewhere shows up in the state before the reply comes.
    manager->replies.emplace_back(0.0, Reply::legacy());  // never asked: not enabled
    controller->refresh();
    // Checked without running the executor, so the refresh itself must read the status and clear
    // the version at once.
    EXPECT_EQ(*controller->version, Version::notApplicable());
    // Lets the first query's answer arrive, due at 1.0. It would make the version current("3") if
    // it were still accepted.
    executor.advance(2.0);
    EXPECT_EQ(*controller->version, Version::notApplicable());
    EXPECT_EQ(manager->timeouts.size(), 1u);
}

TEST_F(MountFolderHelperControllerTest, AnEnableThatTookEffectShowsNoError) {
    manager->current = State::disabled;
    auto controller = make();
    EXPECT_TRUE(controller->showsGuidance());
    // The manager throws although its status has moved to awaiting approval. The controller has to
    // judge an enable by the resulting status, not by the exception alone.
    manager->failWith = "The operation couldn't be completed.";
    manager->statusAfterChange = State::requiresApproval;
    run(controller->setEnabled(true));
    EXPECT_TRUE(*controller->isChanging);
    executor.advance(1.0);
    EXPECT_FALSE(*controller->isChanging);
    EXPECT_EQ(*controller->error, std::nullopt);
    EXPECT_EQ(*controller->state, State::requiresApproval);
    EXPECT_EQ(*controller->version, Version::notApplicable());
    EXPECT_TRUE(controller->showsGuidance());
    controller->guidanceDismissed.set(true);
    EXPECT_FALSE(controller->showsGuidance());
}

TEST_F(MountFolderHelperControllerTest, FailuresShowTheirTextAsTheTableSays) {
    // A failed enable stays silent when the helper ends up enabled or awaiting approval. A failed
    // disable shows its text whatever the status is afterwards, even when that is disabled.
    const struct {
        bool enable;
        State after;
        bool shown;
    } cases[] = {
        {true, State::enabled, false},    {true, State::requiresApproval, false},
        {true, State::disabled, true},    {true, State::notFound, true},
        {true, State::unavailable, true}, {false, State::enabled, true},
        {false, State::disabled, true},   {false, State::requiresApproval, true},
    };
    for (const auto& c : cases) {
        // Starts on the opposite side of the request, so the state checked later comes from the
        // change.
        manager->current = c.enable ? State::disabled : State::enabled;
        manager->statusAfterChange = c.after;
        manager->failWith = "Registration failed.";
        manager->replies.emplace_back(0.1, Reply::reported("3", 2));
        auto controller = make();
        run(controller->setEnabled(c.enable));
        // Ends the change at 1.0. A row that ends enabled starts its version query then, and the
        // second advance covers that query's 0.1.
        executor.advance(1.0);
        EXPECT_EQ(*controller->error,
                  c.shown ? std::optional<std::string>("Registration failed.") : std::nullopt);
        EXPECT_EQ(*controller->state, c.after);
        executor.advance(1.0);
        EXPECT_EQ(*controller->version,
                  c.after == State::enabled ? Version::current("3") : Version::notApplicable());
        // Rows that do not end enabled leave their reply unused, and it must not pile up for the
        // next row.
        manager->replies.clear();
    }
}

TEST_F(MountFolderHelperControllerTest, RefreshAndFurtherChangesWaitForTheRunningChange) {
    manager->current = State::disabled;
    manager->statusAfterChange = State::enabled;
    manager->replies.emplace_back(0.1, Reply::reported("3", 2));
    auto controller = make();
    // A leftover error that must go as soon as a new change starts, not when it ends.
    controller->error.set("Earlier failure.");
    run(controller->setEnabled(true));
    EXPECT_EQ(*controller->error, std::nullopt);
    // Neither call gets through while the change runs: the state stays disabled instead of
    // becoming notFound, and the manager has seen one request. When the change ends, the fake
    // overwrites this status with enabled.
    manager->current = State::notFound;
    controller->refresh();
    run(controller->setEnabled(false));
    EXPECT_EQ(*controller->state, State::disabled);
    EXPECT_EQ(manager->requests, std::vector<bool>{true});
    executor.advance(1.0);
    EXPECT_EQ(*controller->state, State::enabled);
    executor.advance(0.1);
    EXPECT_EQ(*controller->version, Version::current("3"));
}

TEST_F(MountFolderHelperControllerTest, SetUpEnablesAndOpensTheApprovalPage) {
    // Enabled: nothing. Awaiting approval: the page only.
    auto controller = make();
    run(controller->setUp());
    manager->current = State::requiresApproval;
    controller = make();
    run(controller->setUp());
    EXPECT_TRUE(manager->requests.empty());
    EXPECT_EQ(manager->settingsOpened, 1);

    // Not registered: enable, then the page when approval is pending.
    manager->current = State::notFound;
    // The page is opened after the enable has finished and its status is known, so time has to
    // advance before the count goes from 1 to 2.
    manager->statusAfterChange = State::requiresApproval;
    controller = make();
    run(controller->setUp());
    executor.advance(1.0);
    EXPECT_EQ(manager->requests, std::vector<bool>{true});
    EXPECT_EQ(manager->settingsOpened, 2);

    // Enabled right away: no page.
    manager->current = State::disabled;
    manager->statusAfterChange = State::enabled;
    manager->replies.emplace_back(0.1, Reply::reported("3", 2));
    controller = make();
    run(controller->setUp());
    executor.advance(1.0);
    EXPECT_EQ(manager->settingsOpened, 2);
    EXPECT_EQ(*controller->state, State::enabled);
}

TEST_F(MountFolderHelperControllerTest, GuidanceShowsForStatesThatNeedTheUser) {
    // The list's type is deduced from the first element, which is why that one is spelled as a
    // pair.
    for (auto [state, shows] : {std::pair{State::enabled, false},
                                {State::disabled, true},
                                {State::requiresApproval, true},
                                {State::notFound, true},
                                {State::unavailable, false}}) {
        manager->current = state;
        // A fresh store for each state keeps a dismissal saved under one from hiding the guidance
        // under a later one; the enabled row comes first.
        defaults = std::make_shared<platform::MemoryUserDefaults>();
        EXPECT_EQ(make()->showsGuidance(), shows);
    }
}

// The set-up sheet is for a helper that was never set up. Once the helper is seen enabled (set
// up from the sheet or Settings, or by an administrator), turning it off does not bring the sheet
// back, in this run or the next; an enable that did not take effect leaves it offered.
TEST_F(MountFolderHelperControllerTest, OnceSeenEnabledTheSetUpSheetIsNotOfferedAgain) {
    // Runs the steps from a disabled helper with nothing stored, and returns whether the sheet is
    // still offered. It also builds a second controller over the same store, so the answer must
    // survive a restart and agree with the saved flag.
    const auto offeredAfter = [&](const std::function<void(MountFolderHelperController&)>& steps) {
        defaults = std::make_shared<platform::MemoryUserDefaults>();
        manager->current = State::disabled;
        manager->failWith.reset();
        // Replaces leftovers from the previous run and supplies enough replies for the steps that
        // enable the helper.
        manager->replies.assign(4, {0.1, Reply::reported("3", 2)});
        auto controller = make();
        EXPECT_TRUE(controller->showsGuidance());
        steps(*controller);
        executor.advance(5.0);
        const bool now = controller->showsGuidance();
        EXPECT_EQ(make()->showsGuidance(), now) << "the next start differs";
        EXPECT_EQ(defaults->boolForKey("mountFolderHelperGuidanceDismissed"), !now);
        return now;
    };
    // Returns a step that captures its arguments by value, since it is called after this lambda
    // has returned. The step waits out the change, because a second one started during it would
    // not reach the manager.
    const auto change = [&](bool enable, State after) {
        return [this, enable, after](MountFolderHelperController& controller) {
            manager->statusAfterChange = after;
            run(controller.setEnabled(enable));
            executor.advance(1.0);
        };
    };
    EXPECT_FALSE(offeredAfter([&](MountFolderHelperController& controller) {
        change(true, State::enabled)(controller);
        change(false, State::disabled)(controller);
    }));
    EXPECT_FALSE(offeredAfter([&](MountFolderHelperController& controller) {
        manager->current = State::enabled;  // an administrator turned it on
        // Being seen enabled by one refresh is enough, even though the executor does not run
        // before the helper is off again.
        controller.refresh();
        manager->current = State::disabled;
        controller.refresh();
    }));
    EXPECT_TRUE(offeredAfter([&](MountFolderHelperController& controller) {
        // Set inside the steps because offeredAfter clears the failure before it calls them.
        manager->failWith = "refused";
        change(true, State::disabled)(controller);
    }));
    EXPECT_TRUE(offeredAfter([&](MountFolderHelperController& controller) {
        change(true, State::requiresApproval)(controller);
    }));
}

TEST_F(MountFolderHelperControllerTest, TestHostModeIsUnavailableAndExplainsWhy) {
    auto disabled = std::make_shared<DisabledMountFolderHelperManager>();
    auto controller = MountFolderHelperController::create(executor, disabled, defaults);
    EXPECT_EQ(*controller->state, State::unavailable);
    EXPECT_EQ(*controller->version, Version::notApplicable());
    EXPECT_EQ(controller->manager().statusMessage(),
              "The mount folder helper is disabled in this test session.");
    // This manager refuses without waiting on the clock, so the error is there and the change is
    // over without advancing time.
    run(controller->setEnabled(true));
    EXPECT_EQ(*controller->error,
              "Start the installed copy at /Applications/Drivlet.app (sudo scripts/install) to "
              "enable the helper.");
    EXPECT_FALSE(*controller->isChanging);

    std::optional<Reply> reply;
    // The manager and the result pointer are passed as parameters, not captured: a coroutine keeps
    // its parameters in its frame, while the lambda object is gone once this statement ends.
    spawn(executor,
          [](std::shared_ptr<DisabledMountFolderHelperManager> manager, std::optional<Reply>* out)
              -> Task<void> { *out = co_await manager->queryVersion(3.0); }(disabled, &reply));
    executor.runUntilIdle();
    EXPECT_EQ(reply, Reply::unreachable("Disabled in this test session."));
}

}  // namespace
}  // namespace drivlet
