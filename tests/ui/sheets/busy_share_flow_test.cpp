/*
 * Checks how a failed unmount of a busy volume is followed up, from matching mount records to
 * shares up to the steps taken when a sheet closes. Most buttons only record a pending value in
 * the view state and clear the busy request; the dismissal functions later read that value and act
 * on it. Meanwhile the force request in the model keeps the same request alive for a confirmation
 * or for the way back from the inspector. State and model write to one log, so the tests pin the
 * order of the steps as well as their result.
 */
#include "ui/sheets/busy_share_flow.hpp"

#include <gtest/gtest.h>

#include "ui/sheets/recording_presentation_model.hpp"

namespace drivlet::ui {
namespace {

using testing::busyShare;
using testing::requestFor;
using testing::volumeOf;

// --- Which share a busy volume belongs to -----------------------------------------------------

TEST(BusyRecordShare, NamesTheOneShareMountedAtItsOwnPlace) {
    const Share photos = busyShare("Photos");
    const Share music = busyShare("Music");
    // A second share with the same share name and the same requested mount path as Photos, so one
    // record fits both. The library then cannot tell whose volume it is, and the expected answer
    // is no share.
    const Share twin = [&] {
        Share copy = busyShare("Photos again");
        copy.shareName = photos.shareName;
        copy.mountAtPath = LibraryValidation::requestedPath(photos);
        return copy;
    }();
    Share domainUser = busyShare("Office", "CORP\\Alice");

    struct Case {
        const char* name;
        MountRecord record;
        std::vector<Share> library;
        std::optional<std::string> expected;
    };
    // The variants below each change one detail of a matching record, so a row that finds no share
    // shows that this detail alone is decisive.
    MountRecord noUser = volumeOf(photos);
    noUser.username.reset();
    MountRecord emptyUser = volumeOf(photos);
    emptyUser.username = "";
    MountRecord elsewhere = volumeOf(photos);
    elsewhere.path = "/Volumes/Somewhere";
    MountRecord otherUser = volumeOf(photos);
    otherUser.username = "bob";
    // The same account and volume written differently: "corp;ALICE" for "CORP\Alice", an
    // upper-case server with a trailing dot, and an upper-case share name. They must still match,
    // so the comparison has to fold these forms.
    MountRecord foldedForm = volumeOf(domainUser);
    foldedForm.username = "corp;ALICE";
    foldedForm.server = "NAS.local.";
    foldedForm.shareName = "OFFICE-DATA";

    const std::vector<Case> cases = {
        {"one share at its place", volumeOf(photos), {music, photos}, "Photos"},
        {"no share of that volume", volumeOf(music), {photos}, std::nullopt},
        {"a record without a user", noUser, {photos}, std::nullopt},
        {"a record with an empty user", emptyUser, {photos}, std::nullopt},
        {"the volume somewhere else", elsewhere, {photos}, std::nullopt},
        {"another account's volume", otherUser, {photos}, std::nullopt},
        {"two shares claim the volume", volumeOf(photos), {photos, twin}, std::nullopt},
        {"account, server and share name in another form", foldedForm, {domainUser}, "Office"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto share = busyRecordShare(c.record, c.library);
        // Stops the test when only one side has a value, so neither optional is read while empty
        // below.
        ASSERT_EQ(share.has_value(), c.expected.has_value());
        if (share) {
            EXPECT_EQ(share->name, *c.expected);
        }
    }
}

TEST(BusyRecordShare, TheFirstRecordThatNamesAShareGivesTheRequestsBusyShare) {
    const Share photos = busyShare("Photos");
    const Share music = busyShare("Music");
    MountRecord anonymous = volumeOf(photos);
    anonymous.username.reset();
    const std::vector<Share> library = {photos, music};

    // The order of the records decides, not that of the library: the anonymous record names nobody
    // and is passed over, then Music wins although Photos stands first in the library.
    EXPECT_EQ(
        firstBusyShare(requestFor({anonymous, volumeOf(music), volumeOf(photos)}), library)->name,
        "Music");
    EXPECT_FALSE(firstBusyShare(requestFor({anonymous}), library));
    EXPECT_FALSE(firstBusyShare(requestFor({}), library));

    // The paths list every record, including the anonymous one that names no share, whereas the
    // share for the apps view comes from the first record that does name one.
    const auto content = BusySheetContent::make(requestFor({anonymous, volumeOf(music)}), library);
    EXPECT_EQ(content.paths, (std::vector<std::string>{anonymous.path, volumeOf(music).path}));
    ASSERT_TRUE(content.appsShare);
    EXPECT_EQ(content.appsShare->id, music.id);
    EXPECT_FALSE(BusySheetContent::make(requestFor({anonymous}), library).appsShare);
}

TEST(BusyRetryShares, EveryClaimingShareOnceInLibraryOrder) {
    const Share a = busyShare("A");
    const Share b = busyShare("B");
    const Share c = busyShare("C");
    // Claims the same volume as A. Unlike the lookup of a single busy share, which gives up on two
    // claimants, a retry takes both.
    Share twinOfA = busyShare("A twin");
    twinOfA.shareName = a.shareName;
    twinOfA.mountAtPath = LibraryValidation::requestedPath(a);
    MountRecord anonymous = volumeOf(c);
    anonymous.username.reset();

    struct Case {
        const char* name;
        std::vector<MountRecord> records;
        std::vector<Share> library;
        std::string expected;
    };
    // The result follows the library and drops repeats. Records for C and then A give "A,C" with
    // the library A, B, C, and two records for B give a single "B".
    const std::vector<Case> cases = {
        {"records in another order than the library", {volumeOf(c), volumeOf(a)}, {a, b, c}, "A,C"},
        {"two claimants of one volume", {volumeOf(a)}, {twinOfA, b, a}, "A twin,A"},
        {"a share named twice", {volumeOf(b), volumeOf(b)}, {a, b}, "B"},
        {"a record without a user adds nothing", {anonymous}, {a, b, c}, ""},
        {"a volume no share claims", {volumeOf(b)}, {a, c}, ""},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(testing::names(busyRetryShares(requestFor(test.records), test.library)),
                  test.expected);
    }
}

// --- The sheet's actions and what follows its close -------------------------------------------

class BusyFlowSteps : public ::testing::Test {
  protected:
    // Starts with the sheet open: the busy and force requests are the same request, and the
    // library holds the shares in the order A, B, C.
    BusyFlowSteps() {
        model.plain.setLibrary(LibraryDocument({a, b, c}, {}));
        model.force = request;
        model.busy = request;
    }

    // The steps the call takes, as the model and the state saw them.
    template <class F>
    std::vector<std::string> steps(F call) {
        // Clears whatever the arrangement logged, then lets the watcher add state changes to the
        // model's own log. Both kinds of step therefore appear in one sequence, in the order they
        // happened.
        model.log.clear();
        testing::StateLog watch(*state, model.log);
        call();
        return model.log;
    }

    Share a = busyShare("A");
    Share b = busyShare("B");
    Share c = busyShare("C");
    // C comes before A on purpose: the first busy share is then C, while a retry lists A before C.
    // The member is built from the shares above, so it has to be declared after them.
    ForceUnmountRequest request = requestFor({volumeOf(c), volumeOf(a)});
    std::string held = volumeOf(c).path;
    std::shared_ptr<MainViewState> state = MainViewState::make(nullptr);
    testing::RecordingPresentationModel model;
};

TEST_F(BusyFlowSteps, EachButtonRecordsItsFollowUpAndClosesTheSheet) {
    using Steps = std::vector<std::string>;
    EXPECT_EQ(steps([&] { showBusyApps(*state, model, std::nullopt); }), Steps{});
    EXPECT_EQ(model.busy, request) << "without a share Show Apps does nothing";

    EXPECT_EQ(steps([&] { showBusyApps(*state, model, c); }),
              (Steps{"busyRequest=none", "returnToBusyAfterInspector=true",
                     "pendingBusyInspector=C/apps"}));
    EXPECT_EQ(model.force, request) << "the request stays held for the way back";

    // The previous button cleared the busy request, so it is put back to imitate an open sheet.
    model.busy = request;
    // The retry list is recorded before the request is cleared, so it is already in place when the
    // sheet closes. Nothing is unmounted yet; that waits for the dismissal.
    EXPECT_EQ(steps([&] { retryBusyUnmount(*state, model, request); }),
              (Steps{"pendingBusyRetry=[A,C]", "busyRequest=none"}));

    model.busy = request;
    // Takes no view state because nothing is left pending: both requests are released at once.
    EXPECT_EQ(steps([&] { keepBusyMounted(model); }),
              (Steps{"busyRequest=none", "forceRequest=none"}));

    // Keep Mounted released both requests just above, so both are set again here.
    model.force = model.busy = request;
    EXPECT_EQ(steps([&] { askForceUnmount(*state, model); }),
              (Steps{"pendingForceConfirmation=true", "busyRequest=none"}));
}

TEST_F(BusyFlowSteps, BusySheetDismissedStepByStep) {
    using Steps = std::vector<std::string>;
    struct Case {
        const char* name;
        std::function<void()> arrange;
        Steps expected;
        bool forceStillHeld;
    };
    // The force request survives only where something still needs it: an opened inspector, a
    // confirmation asked for or pending, or an awaited return. Otherwise it is released, and for a
    // retry that happens before the unmount starts.
    const std::vector<Case> cases = {
        {"closed with nothing pending releases the request", [] {}, {"forceRequest=none"}, false},
        {"Show Apps opens the inspector and keeps the request",
         [&] {
             state->pendingBusyInspector.set(InspectorSelection{c.id, InspectorSection::apps});
             state->returnToBusyAfterInspector.set(true);
         },
         {"inspector=C/apps", "pendingBusyInspector=none"},
         true},
        {"Force Unmount… asks for the confirmation and keeps the request",
         [&] { state->pendingForceConfirmation.set(true); },
         {"showForceConfirmation=true", "pendingForceConfirmation=false"},
         true},
        {"Retry releases the request, then unmounts the list",
         [&] {
             // An optional holding an empty list is not the same as none, which is why the row
             // after this one still expects an unmount call, with no shares.
             state->pendingBusyRetry.set(std::vector<Share>{a, c});
         },
         {"pendingBusyRetry=none", "forceRequest=none", "unmountShares(A,C)"},
         false},
        {"Retry with an empty list still releases and asks to unmount nothing",
         [&] { state->pendingBusyRetry.set(std::vector<Share>{}); },
         {"pendingBusyRetry=none", "forceRequest=none", "unmountShares()"},
         false},
        {"a confirmation already asked for keeps the request",
         [&] { model.confirmation = true; },
         {},
         true},
        {"waiting for the inspector's return keeps the request",
         [&] { state->returnToBusyAfterInspector.set(true); },
         {},
         true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Each row gets a fresh state, set before arrange() runs because the lambdas reach the
        // state through the fixture's member and would otherwise change the previous one.
        state = MainViewState::make(nullptr);
        model.force = request;
        model.busy.reset();
        model.confirmation = false;
        test.arrange();
        EXPECT_EQ(steps([&] { busySheetDismissed(*state, model); }), test.expected);
        EXPECT_EQ(model.force.has_value(), test.forceStillHeld);
        // Whatever was pending has been consumed in every row, so a second dismissal could not
        // repeat the action.
        EXPECT_FALSE(state->pendingBusyInspector.value());
        EXPECT_FALSE(state->pendingBusyRetry.value());
        EXPECT_FALSE(state->pendingForceConfirmation.value());
    }
}

TEST_F(BusyFlowSteps, InspectorDismissedStepByStep) {
    using Steps = std::vector<std::string>;
    struct Case {
        const char* name;
        bool returning;
        bool held;
        Steps expected;
    };
    // The return flag is written as false in all three rows, even when it already was false. The
    // busy request comes back only when a return was awaited and the force request is still held.
    const std::vector<Case> cases = {
        {"back to the busy sheet with the same request",
         true,
         true,
         {"busyRequest=" + held, "returnToBusyAfterInspector=false"}},
        {"the request was released meanwhile: the flow ends",
         true,
         false,
         {"returnToBusyAfterInspector=false"}},
        {"an inspector opened from elsewhere", false, true, {"returnToBusyAfterInspector=false"}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        state = MainViewState::make(nullptr);
        state->returnToBusyAfterInspector.set(test.returning);
        // The sheet is closed while the inspector is open, so the model starts without a busy
        // request.
        model.busy.reset();
        model.force = test.held ? std::optional(request) : std::nullopt;
        EXPECT_EQ(steps([&] { inspectorDismissed(*state, model); }), test.expected);
        if (test.returning && test.held) {
            // The same identity: the sheet comes back as the one it was.
            EXPECT_EQ(model.busy, request);
        } else {
            EXPECT_FALSE(model.busy);
        }
    }
}

TEST_F(BusyFlowSteps, ShowAppsThenInspectorCloseComesBackTwiceInARow) {
    // The second round starts from what the first one left behind, so a flag or pending value that
    // was not reset would show up here.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const auto share = firstBusyShare(*model.busy, model.plain.library().shares);
        showBusyApps(*state, model, share);
        busySheetDismissed(*state, model);
        ASSERT_EQ(state->inspector.value(), (InspectorSelection{c.id, InspectorSection::apps}));
        // Closing the inspector clears its selection; the test does that by hand because
        // inspectorDismissed only handles what follows.
        state->inspector.set(std::nullopt);
        inspectorDismissed(*state, model);
        EXPECT_EQ(model.busy, request);
        EXPECT_EQ(model.force, request);
        EXPECT_FALSE(state->returnToBusyAfterInspector.value());
    }
}

}  // namespace
}  // namespace drivlet::ui
