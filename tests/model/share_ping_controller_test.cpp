// The share ping controller on a manual executor with a scripted pinger: one run per share and
// server, superseded and forgotten runs leave no trace, and the state's caption and help text.

#include "model/share_ping_controller.hpp"

#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <memory>
#include <string>

#include "base/error.hpp"
#include "library/pondrix_error.hpp"
#include "model/model_fixture.hpp"

namespace drivlet::testing {
namespace {

using PingOutcome = ServerPingResult::Outcome;

// The controller's clock returns this fixed value, so tests can compare checkedAt exactly.
constexpr double kCheckedAt = 1000;

// Counts every onChange call in `changes`. The pinger can hold pings back, so a test decides when
// a run may end, and controller work goes forward while the executor is being run.
class SharePingControllerTest : public ::testing::Test {
  protected:
    SharePingControllerTest() {
        controller = SharePingController::make(executor, pinger, [] { return kCheckedAt; });
        controller->onChange = [this] { ++changes; };
    }
    // Cancels first, so that pings released by letGo() end as forgotten runs, then runs the
    // executor until none is held in the pinger. It dereferences `controller`, so a test that
    // resets the pointer must put a controller back.
    ~SharePingControllerTest() override {
        controller->cancelAll();
        pinger->letGo();
        executor.runUntil([&] { return pinger->waiting() == 0; });
        settle();
    }

    // The condition is never true, so this runs the executor for the full 0.05. Tests call it
    // before asserting that something did not happen, to give a stray result or notification the
    // chance to show.
    void settle() {
        executor.runUntil([] { return false; }, 0.05);
    }
    // Gives up only on a fault: a minute, far beyond what the work takes on a loaded machine.
    bool waitFor(const std::function<bool()>& condition) {
        return executor.runUntil(condition, 60.0);
    }
    // Null when the controller keeps no state for the share. The pointer leads into the
    // controller's own map, so tests look it up anew after each step instead of keeping it across
    // a ping or sync that may replace or erase the entry.
    const SharePingState* state(const Uuid& id) const {
        const auto found = controller->states().find(id);
        return found == controller->states().end() ? nullptr : &found->second;
    }

    // The executor and the pinger are declared before the controller and so are destroyed after
    // it.
    ManualExecutor executor;
    std::shared_ptr<ScriptedPinger> pinger = std::make_shared<ScriptedPinger>();
    std::shared_ptr<SharePingController> controller;
    int changes = 0;
    const Uuid share = Uuid::random();
};

TEST_F(SharePingControllerTest, SecondPingOfTheSameServerWhileRunningIsIgnored) {
    pinger->hold();
    controller->ping(share, "nas");
    // The start is notified inside ping() itself: the executor has not run yet.
    EXPECT_EQ(changes, 1);
    ASSERT_TRUE(waitFor([&] { return pinger->waiting() == 1; }));
    controller->ping(share, "nas");
    EXPECT_EQ(changes, 1);
    pinger->letGo();
    ASSERT_TRUE(waitFor([&] { return !state(share)->isRunning; }));
    settle();
    EXPECT_EQ(pinger->calls(), std::vector<std::string>{"nas"});
    // One start and one result; the ignored second ping adds nothing.
    EXPECT_EQ(changes, 2);
    // Compares the whole state, including the scripted pinger's default answer of "<server>
    // replied." with a latency of 12.34.
    EXPECT_EQ(
        *state(share),
        (SharePingState{"nas", false, ServerPingResult(PingOutcome::reply, "nas replied.", 12.34),
                        kCheckedAt}));
    EXPECT_FALSE(controller->hasTask(share));
}

TEST_F(SharePingControllerTest, PingOfAnotherServerWhileRunningRecordsOnlyTheNewRun) {
    pinger->hold();
    controller->ping(share, "old-nas");
    ASSERT_TRUE(waitFor([&] { return pinger->waiting() == 1; }));
    controller->ping(share, "new-nas");
    // Both pings are held at once: the superseded one is still inside the pinger, so letGo()
    // releases two results, and the old one must be dropped in whichever order they arrive.
    ASSERT_TRUE(waitFor([&] { return pinger->waiting() == 2; }));
    pinger->letGo();
    ASSERT_TRUE(waitFor([&] { return !state(share)->isRunning; }));
    settle();
    EXPECT_EQ(state(share)->server, "new-nas");
    EXPECT_EQ(state(share)->result->message, "new-nas replied.");
    EXPECT_EQ(changes, 3);  // two starts, one result
}

TEST_F(SharePingControllerTest, PingAfterAFinishedRunShowsTheRunningStateAtOnce) {
    controller->ping(share, "nas");
    ASSERT_TRUE(waitFor([&] { return !state(share)->isRunning; }));
    // The executor does not run after the second ping, so the expectations below see what ping()
    // wrote synchronously: the running state in place of the earlier result.
    pinger->hold();
    controller->ping(share, "nas");
    EXPECT_EQ(state(share)->title(), "Pinging…");
    EXPECT_EQ(state(share)->detail(), "Checking whether nas responds to ping.");
    EXPECT_FALSE(state(share)->result.has_value());
}

TEST_F(SharePingControllerTest, SyncDropsSharesThatLeftOrChangedServerAndNotifiesOnlyThen) {
    const Share kept = makeShare("Kept", "nas");
    const Share moved = makeShare("Moved", "nas");
    const Share removed = makeShare("Removed", "nas");
    controller->ping(kept.id, kept.server);
    controller->ping(moved.id, moved.server);
    ASSERT_TRUE(waitFor([&] { return !state(kept.id)->isRunning && !state(moved.id)->isRunning; }));
    pinger->hold();
    controller->ping(removed.id, removed.server);
    ASSERT_TRUE(waitFor([&] { return pinger->waiting() == 1; }));

    // Five by now: three starts and the two results of kept and moved. The removed share's ping is
    // still held.
    const int before = changes;
    controller->sync({kept, moved, removed});
    EXPECT_EQ(changes, before);

    Share movedNow = moved;
    movedNow.server = "other-nas";
    // Two entries go, one for its changed server and one for its missing share, yet the sync
    // notifies once.
    controller->sync({kept, movedNow});
    EXPECT_EQ(changes, before + 1);
    EXPECT_NE(state(kept.id), nullptr);
    EXPECT_EQ(state(moved.id), nullptr);
    EXPECT_EQ(state(removed.id), nullptr);
    EXPECT_FALSE(controller->hasTask(removed.id));

    // The removed share's late result is not recorded.
    pinger->letGo();
    settle();
    EXPECT_EQ(state(removed.id), nullptr);
    EXPECT_EQ(changes, before + 1);
}

TEST_F(SharePingControllerTest, CancelAllNotifiesEvenWhenNothingWasPinged) {
    controller->cancelAll();
    EXPECT_EQ(changes, 1);
    pinger->hold();
    controller->ping(share, "nas");
    controller->cancelAll();
    EXPECT_TRUE(controller->states().empty());
    EXPECT_FALSE(controller->hasTask(share));
    // One for the first cancelAll(), one for the ping's start and one for the second cancelAll().
    EXPECT_EQ(changes, 3);
}

TEST_F(SharePingControllerTest, PingerErrorsBecomeFailedStatesExceptCancellation) {
    // The first entry pinged gets an error whose message must become the result; the entry
    // "cancelled" gets the cancellation that must leave no result.
    pinger->script([](const std::string& entry) -> ServerPingResult {
        if (entry == "cancelled") throw CancellationError();
        throw PondrixError::message("Enter a server name without options.");
    });
    controller->ping(share, "-bad");
    ASSERT_TRUE(waitFor([&] { return !state(share)->isRunning; }));
    EXPECT_EQ(state(share)->result,
              ServerPingResult(PingOutcome::failed, "Enter a server name without options."));
    EXPECT_EQ(state(share)->title(), "Ping failed");
    EXPECT_EQ(state(share)->checkedAt, kCheckedAt);

    const Uuid other = Uuid::random();
    controller->ping(other, "cancelled");
    // Read after ping() so that the start's own notification is included, and any further one
    // would come from the cancelled run.
    const int before = changes;
    ASSERT_TRUE(waitFor([&] { return pinger->calls().size() == 2; }));
    settle();
    EXPECT_EQ(changes, before);
    // A cancelled run records nothing, so the state stays as ping() left it.
    EXPECT_TRUE(state(other)->isRunning);
    EXPECT_FALSE(state(other)->result.has_value());
}

TEST_F(SharePingControllerTest, ResultAfterTheControllerIsGoneIsDropped) {
    pinger->hold();
    controller->ping(share, "nas");
    ASSERT_TRUE(waitFor([&] { return pinger->waiting() == 1; }));
    std::weak_ptr<SharePingController> weak = controller;
    controller->onChange = nullptr;
    controller.reset();
    // The fixture held the last strong reference: a run in flight does not keep the controller
    // alive.
    EXPECT_TRUE(weak.expired());
    pinger->letGo();
    settle();
    controller = SharePingController::make(executor, pinger);  // for the teardown
}

struct TitleCase {
    const char* name;
    SharePingState state;
    const char* title;
};

// The states list server, isRunning, result and checkedAt. "Running" comes before any look at the
// result, and a reply's latency is shown with one decimal, so 12.34 gives "12.3 ms".
const TitleCase kTitleCases[] = {
    {"Running", {"nas", true, std::nullopt, std::nullopt}, "Pinging…"},
    {"NoResult", {"nas", false, std::nullopt, std::nullopt}, "Ping"},
    {"NoReply", {"nas", false, ServerPingResult(PingOutcome::noReply, "x"), 1.0}, "No ping reply"},
    {"Failed", {"nas", false, ServerPingResult(PingOutcome::failed, "x"), 1.0}, "Ping failed"},
    {"ReplyWithoutLatency",
     {"nas", false, ServerPingResult(PingOutcome::reply, "x"), 1.0},
     "Reply received"},
    {"ReplyWithLatency",
     {"nas", false, ServerPingResult(PingOutcome::reply, "x", 12.34), 1.0},
     "Reply · 12.3 ms"},
};

class SharePingTitleTest : public ::testing::TestWithParam<TitleCase> {};

TEST_P(SharePingTitleTest, FirstMatchingRuleGivesTheLabel) {
    EXPECT_EQ(GetParam().state.title(), GetParam().title);
}

// GoogleTest builds the test names from these, so each must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Cases, SharePingTitleTest, ::testing::ValuesIn(kTitleCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SharePingStateTest, DetailNamesTheCheckTimeWithSecondsInTheUsersFormat) {
    // Locale and time zone are process-wide ICU defaults. Both are saved here and put back before
    // the expectations, so other tests in this program do not inherit them.
    const icu::Locale previousLocale = icu::Locale::getDefault();
    std::unique_ptr<icu::TimeZone> previousZone(icu::TimeZone::createDefault());
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("en", "US"), status);
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC"));

    // 2001-01-01T13:02:03Z
    const double checkedAt = 13 * 3600 + 2 * 60 + 3;
    // checkedAt counts seconds from the start of 2001 in UTC: 46800 + 120 + 3 = 46923, which is
    // 1:02:03 PM.
    const SharePingState state{"nas", false, ServerPingResult(PingOutcome::reply, "nas answered."),
                               checkedAt};
    const std::string detail = state.detail();

    icu::Locale::setDefault(previousLocale, status);
    icu::TimeZone::adoptDefault(previousZone.release());

    // ICU puts a narrow no-break space (U+202F) before PM; an ordinary space would not match.
    EXPECT_EQ(detail, "nas answered. Checked at 1:02:03\u202fPM.");
    const SharePingState unchecked{
        "nas", false, ServerPingResult(PingOutcome::reply, "nas answered."), std::nullopt};
    EXPECT_EQ(unchecked.detail(), "nas answered.");
}

}  // namespace
}  // namespace drivlet::testing
