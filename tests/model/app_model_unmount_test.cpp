// Unmounting shares: the barrier and the wait for a running automatic mount on the continuous
// clock, the per-share outcomes and their events, the force request that busy volumes end in,
// declining and confirming it, and the force unmount itself.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "model/unmount_fixture.hpp"

namespace drivlet::testing {
namespace {

using Outcome = RecordingVolumes::Outcome;
using Kind = MountOperationKind;

// Exercises the unmount and force unmount of the model against scripted volumes that record each
// call. An unmount places a barrier, saves a pause for shares that reconnect, waits for a running
// automatic mount, takes a lease and then handles the shares in turn, reading the mount table
// before it acts. Busy volumes end in a force request that keeps the lease until the user declines
// or confirms. The tests hold reads, owners or virtual time at one of these steps and then check
// calls, events, leases and messages together.
const std::string kWaitNotice =
    "Reconnection is paused, but the current connection has not finished. Refresh mount status "
    "before trying to unmount again.";
// Shown when a record in a force request no longer matches the mount table at the time of the
// confirmed run.
const std::string kChangedNotice =
    "The selected mount changed or its account is unknown. Refresh mount status.";
const std::string kRefusedNotice =
    "A selected share already has an operation running. Wait for it to finish, then try "
    "unmounting again.";

// --- Pausing and waiting ----------------------------------------------------------------------

TEST_F(UnmountTest, AShareThatIsNotMountedButReconnectsIsPausedAndItsLeaseReleased) {
    const Share share = makeShare("Media", "nas", "alice", true);
    useLibrary({share});

    unmount({share});

    // The stored intent is the pause. It is kept although there was no volume to unmount, so that
    // reconnection does not mount the share after all.
    EXPECT_TRUE(intents->stored().contains(share.id));
    EXPECT_TRUE(unmountEvents(share, 0).empty());
    EXPECT_TRUE(model->operationErrors->empty());
    EXPECT_FALSE(model->notice->has_value());
    EXPECT_TRUE(volumes->calls().empty());
    // Both the lease and the barrier must be gone; either one left behind would block later
    // operations on the share.
    EXPECT_FALSE(kindOf(share).has_value());
    EXPECT_FALSE(barred(share));
    EXPECT_TRUE(model->activeIdentities->empty());
}

TEST_F(UnmountTest, NothingHappensWhenTheBarrierIsRefused) {
    const Share share = makeShare("Media", "nas", "alice", true);
    const Share other = makeShare("Photos");
    useLibrary({share, other});
    volumes->setTable({recordOf(share)});

    // First refusal: an update is being installed. It is switched off again below, so that the
    // next refusal can only come from the owned share.
    model->isInstallingUpdate.set(true);
    model->unmountShares({share});
    EXPECT_TRUE(model->operationTasks.empty());
    model->isInstallingUpdate.set(false);

    const auto manual =
        model->operationCoordinator->acquire({MountOperationKey(share)}, Kind::manualMount);
    ASSERT_TRUE(manual);
    // The free share comes first in the list, yet neither is started. One owned share refuses the
    // whole selection, and the free one must not be left behind a barrier.
    model->unmountShares({other, share});
    EXPECT_TRUE(model->operationTasks.empty());
    EXPECT_FALSE(barred(other));

    model->unmountShares({});
    EXPECT_TRUE(model->operationTasks.empty());
    // Gives anything started by mistake the chance to run before the checks that nothing happened.
    settle();
    EXPECT_TRUE(volumes->calls().empty());
    // The refusal comes before the pause is saved, so a refused unmount does not switch
    // reconnection off.
    EXPECT_FALSE(intents->stored().contains(share.id));
    EXPECT_FALSE(model->notice->has_value());
}

// Holds an automatic mount's lease from the start, so that each unmount in these tests has to
// wait. The lease ends only when a test releases it.
class UnmountWaitTest : public UnmountTest {
  protected:
    UnmountWaitTest() {
        useLibrary({share});
        volumes->setTable({recordOf(share)});
        automatic =
            model->operationCoordinator->acquire({MountOperationKey(share)}, Kind::automaticMount);
    }

    // Starts the unmount and lets it reach the wait.
    void startWaiting() {
        model->unmountShares({share});
        // The pause is saved before the wait begins. The pending timer checked next shows that the
        // unmount has reached its sleep, and only from then on does moving the clock count towards
        // the limit.
        ASSERT_TRUE(waitFor([&] { return intents->stored().contains(share.id); }));
        ASSERT_TRUE(waitFor([&] { return executor.pendingTimerCount() > 0; }));
        ASSERT_TRUE(barred(share));
    }

    // Moves virtual time in steps, the way the wait sees the continuous clock pass.
    void advanceBy(double seconds) {
        // Adding 0.5 rounds the number of steps instead of cutting it off: 44.9 seconds give 449
        // steps even if the product comes out slightly below 449.
        for (int i = 0; i < static_cast<int>(seconds * 10 + 0.5); ++i) executor.advance(0.1);
    }

    const Share share = makeShare("Media", "nas", "alice", true);
    std::optional<MountOperationLease> automatic;
};

TEST_F(UnmountWaitTest, AnAutomaticMountThatEndsWithinTheLimitIsFollowedByTheUnmount) {
    startWaiting();
    advanceBy(10.0);
    // Ten seconds are within the limit, so the unmount is still pending and has not touched the
    // volume.
    EXPECT_TRUE(volumes->calls().empty());
    EXPECT_FALSE(model->operationTasks.empty());

    model->operationCoordinator->release(*automatic);
    // The release alone wakes nothing. The wait notices it at its next look, a tenth of a second
    // later.
    executor.advance(0.1);
    ASSERT_TRUE(finished());

    EXPECT_EQ(volumes->calls(), std::vector<std::string>{"unmount /Volumes/Media"});
    EXPECT_EQ(unmountEvents(share, 2), (std::vector<std::string>{"unmounting", "unmounted"}));
    EXPECT_TRUE(model->mountRecords->empty());
    EXPECT_FALSE(model->notice->has_value());
    EXPECT_FALSE(kindOf(share).has_value());
    EXPECT_FALSE(barred(share));
}

TEST_F(UnmountWaitTest, AnAutomaticMountHeldPastTheLimitEndsTheUnmountWithTheNotice) {
    startWaiting();
    // Stops just short of the limit. With the 0.2 seconds added below the total is 45.1, so the
    // two checks enclose a limit of about 45 seconds.
    advanceBy(44.9);
    EXPECT_FALSE(model->notice->has_value());
    EXPECT_FALSE(model->operationTasks.empty());
    EXPECT_TRUE(barred(share));

    advanceBy(0.2);
    ASSERT_TRUE(finished());
    EXPECT_EQ(model->notice.value(), kWaitNotice);
    EXPECT_TRUE(volumes->calls().empty());
    EXPECT_FALSE(barred(share));
    // Giving up leaves the automatic mount its lease. Only the barrier of the unmount is removed.
    EXPECT_EQ(kindOf(share), Kind::automaticMount);
    // The pause outlives the failed wait, as the notice tells the user.
    EXPECT_TRUE(intents->stored().contains(share.id));
    EXPECT_TRUE(unmountEvents(share, 0).empty());
}

TEST_F(UnmountWaitTest, TheWaitAsksTheCoordinatorEveryTenthOfASecondOnTheContinuousClock) {
    startWaiting();
    // The wait sleeps on the executor's (continuous) clock: nothing happens until it moves.
    settle();
    EXPECT_EQ(executor.pendingTimerCount(), 1u);
    model->operationCoordinator->release(*automatic);
    // Here the share is already free but the clock stands still, so the unmount must not go on
    // yet.
    settle();
    EXPECT_TRUE(volumes->calls().empty());
    // One thousandth short of the tenth of a second. The next step completes it, and only then may
    // the volume be unmounted.
    executor.advance(0.099);
    settle();
    EXPECT_TRUE(volumes->calls().empty());
    executor.advance(0.001);
    ASSERT_TRUE(finished());
    EXPECT_EQ(volumes->calls().size(), 1u);
}

TEST_F(UnmountWaitTest, CancellingDuringTheWaitRemovesTheBarrierWithoutANotice) {
    startWaiting();
    advanceBy(3.0);
    model->cancelOperations();
    ASSERT_TRUE(finished());

    // A cancellation is the user's own doing, so it ends the wait without the notice that the time
    // limit would give.
    EXPECT_FALSE(model->notice->has_value());
    EXPECT_FALSE(barred(share));
    EXPECT_EQ(kindOf(share), Kind::automaticMount);
    EXPECT_TRUE(volumes->calls().empty());
    // The pause was saved before the wait, and cancelling does not take it back.
    EXPECT_TRUE(intents->stored().contains(share.id));
}

TEST_F(UnmountTest, APauseThatCannotBeSavedShowsTheStorageWarningAndRemovesTheBarrier) {
    const Share share = makeShare("Media", "nas", "alice", true);
    useLibrary({share});
    volumes->setTable({recordOf(share)});
    intents->failSaves(true);

    unmount({share});

    ASSERT_TRUE(model->notice->has_value());
    // The notice repeats the storage warning of reconnection word for word, and that warning
    // includes the cause of the failed save.
    EXPECT_EQ(model->notice.value(), model->reconnection->storageWarning.value());
    EXPECT_NE(model->notice.value()->find("The disk is full."), std::string::npos);
    EXPECT_FALSE(barred(share));
    EXPECT_FALSE(kindOf(share).has_value());
    // With the pause unsaved the volume is left mounted, since reconnection could otherwise mount
    // it again right after the unmount.
    EXPECT_TRUE(volumes->calls().empty());
}

// --- One share after the other ----------------------------------------------------------------

struct RecordCase {
    const char* name;
    std::vector<std::optional<std::string>> accounts;  // one record per entry, at the share's path
    std::string expected;
};

class UnmountRecordTest : public UnmountTest, public ::testing::WithParamInterface<RecordCase> {};

// Builds one record per account and expects the share to be refused before any unmount call, with
// the text next to the share and without a force request.
TEST_P(UnmountRecordTest, ARecordThatCannotBeUnmountedSafelyIsLeftForFinder) {
    const RecordCase& c = GetParam();
    const Share share = makeShare("Media");
    useLibrary({share});
    std::vector<MountRecord> table;
    int n = 0;
    for (const auto& account : c.accounts) {
        MountRecord record = recordOf(share, "0:" + std::to_string(++n));
        record.username = account;
        // The first record keeps the share's own path and later ones get a number, so two accounts
        // give /Volumes/Media and /Volumes/Media-2.
        if (n > 1) record.path += "-" + std::to_string(n);
        table.push_back(record);
    }
    volumes->setTable(table);
    // A reason left over from an earlier operation. The new error must not appear with it, so it
    // has to be cleared.
    model->operationFailureReasons[share.id] = ConnectionEventReason::timedOut;

    unmount({share});

    EXPECT_EQ(model->operationErrors->at(share.id), c.expected);
    EXPECT_FALSE(model->operationFailureReasons.contains(share.id));
    // There is no "unmounting" event before the failure, because the record is refused before an
    // unmount begins.
    EXPECT_EQ(unmountEvents(share, 1), std::vector<std::string>{"unmountFailed ambiguousMount"});
    EXPECT_TRUE(volumes->calls().empty());
    EXPECT_FALSE(kindOf(share).has_value());
    EXPECT_FALSE(model->forceRequest->has_value());
}

// An empty account is treated like a missing one: both give the same text, which names the
// volume's path.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnmountRecordTest,
    ::testing::Values(
        RecordCase{"TwoMounts",
                   {"alice", "alice"},
                   "More than one matching volume is mounted. Unmount the intended volume in the "
                   "file manager."},
        RecordCase{"NoAccount",
                   {std::nullopt},
                   "The system did not identify the account for this volume. Unmount "
                   "/Volumes/Media in the file manager."},
        RecordCase{"EmptyAccount",
                   {""},
                   "The system did not identify the account for this volume. Unmount "
                   "/Volumes/Media in the file manager."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UnmountTest, AFailureIsShownNextToItsShareAndTheNextShareIsStillUnmounted) {
    const Share failing = makeShare("Media");
    const Share fine = makeShare("Photos");
    useLibrary({failing, fine});
    volumes->setTable({recordOf(failing, "0:1"), recordOf(fine, "0:2")});
    volumes->script("/Volumes/Media", {Outcome::failure});
    // Put on the share that will succeed, to show that a success does not clear an error it did
    // not cause.
    model->operationErrors.set({{fine.id, "An older failure."}});
    model->operationFailureReasons[failing.id] = ConnectionEventReason::timedOut;

    unmount({failing, fine});

    EXPECT_EQ(model->operationErrors->at(failing.id), RecordingVolumes::failureText);
    EXPECT_FALSE(model->operationFailureReasons.contains(failing.id));
    // A success leaves an older error text alone.
    EXPECT_EQ(model->operationErrors->at(fine.id), "An older failure.");
    EXPECT_EQ(unmountEvents(failing, 2),
              (std::vector<std::string>{"unmounting", "unmountFailed unknown"}));
    EXPECT_EQ(unmountEvents(fine, 2), (std::vector<std::string>{"unmounting", "unmounted"}));
    EXPECT_EQ(volumes->table(), std::vector<MountRecord>{recordOf(failing, "0:1")});
    EXPECT_FALSE(model->forceRequest->has_value());
    EXPECT_FALSE(kindOf(failing).has_value());
    // The failed unmount has to take back its expected removal. Left in place, it would keep a
    // later real disappearance of that volume from being recorded.
    EXPECT_TRUE(model->expectedRemovals.empty());
}

TEST_F(UnmountTest, AVolumeTheUnmountRemovedIsNotReportedAsDisappeared) {
    const Share share = makeShare("Media");
    useLibrary({share});
    volumes->setTable({recordOf(share)});
    // Sets the baseline first. Without an earlier successful observation no disappearance is ever
    // recorded, and the test would pass for the wrong reason.
    ASSERT_TRUE(run(model->refreshMountStatus(false)));

    unmount({share});

    EXPECT_EQ(unmountEvents(share, 2), (std::vector<std::string>{"unmounting", "unmounted"}));
    for (const ConnectionEvent& event : events->events())
        EXPECT_NE(event.kind, ConnectionEvent::Kind::disappeared);
    EXPECT_TRUE(model->expectedRemovals.empty());
}

TEST_F(UnmountTest, CancellingWhileTheTableIsReadStopsBeforeTheUnmountCall) {
    const Share first = makeShare("Media");
    const Share second = makeShare("Photos");
    useLibrary({first, second});
    volumes->setTable({recordOf(first, "0:1"), recordOf(second, "0:2")});
    // Reads are held before the unmount starts, so that its very first read is already under
    // control.
    volumes->holdReads();
    model->unmountShares({first, second});
    // The first read follows the lease; the second comes before the first share.
    volumes->permitReads(1);
    // All three conditions together pin the moment: the first read has been applied, and the
    // second has begun and is still held.
    ASSERT_TRUE(waitFor([&] {
        return volumes->reads() == 2 && volumes->waiting() == 1 && model->hasObservedMounts;
    }));
    model->cancelOperations();
    // The held read has to be let go, or the cancelled operation could not come to its end.
    volumes->releaseReads();
    ASSERT_TRUE(finished());

    EXPECT_TRUE(volumes->calls().empty());
    EXPECT_EQ(model->operationErrors->at(first.id), "Operation cancelled.");
    // The first share had already announced its unmount, so it also gets a closing event. The
    // second was never reached and has none.
    EXPECT_EQ(unmountEvents(first, 2),
              (std::vector<std::string>{"unmounting", "unmountFailed cancelled"}));
    EXPECT_TRUE(unmountEvents(second, 0).empty());
    EXPECT_TRUE(model->expectedRemovals.empty());
    EXPECT_FALSE(kindOf(first).has_value());
}

// --- Refreshes overtaken by newer ones ------------------------------------------------------

TEST_F(UnmountTest, ARefreshOvertakenRightAfterTheLeaseEndsTheUnmountQuietly) {
    const Share share = makeShare("Media");
    useLibrary({share});
    volumes->setTable({recordOf(share)});
    volumes->holdReads();
    model->unmountShares({share});
    ASSERT_TRUE(waitFor([&] { return volumes->waiting() == 1; }));
    // The lease is already held during the first read, so the overtaking refresh meets an unmount
    // that owns its share.
    ASSERT_EQ(kindOf(share), Kind::normalUnmount);

    // The polling loop's refresh starts while the unmount's is still reading.
    spawn(executor, model->refreshMountStatus(false));
    ASSERT_TRUE(waitFor([&] { return volumes->waiting() == 2; }));
    volumes->releaseReads();
    ASSERT_TRUE(finished());

    EXPECT_TRUE(volumes->calls().empty());
    EXPECT_FALSE(kindOf(share).has_value());
    EXPECT_FALSE(barred(share));
    // Being overtaken is not a failure, so there is no notice, error or event. Lease and barrier
    // are released all the same.
    EXPECT_FALSE(model->notice->has_value());
    EXPECT_TRUE(model->operationErrors->empty());
    EXPECT_TRUE(unmountEvents(share, 0).empty());
}

TEST_F(UnmountTest, ARefreshOvertakenBeforeALaterShareEndsTheLoopWithTheBusyVolumesSoFar) {
    const Share busy = makeShare("Media");
    const Share later = makeShare("Photos");
    useLibrary({busy, later});
    volumes->setTable({recordOf(busy, "0:1"), recordOf(later, "0:2")});
    volumes->script("/Volumes/Media", {Outcome::busy});
    // Reads stay open until the busy unmount has been tried, so the hold begins with the read that
    // follows it.
    volumes->holdReadsAfterNextUnmount();
    model->unmountShares({busy, later});

    // The read after the busy unmount goes through; the one before the later share is
    // overtaken.
    ASSERT_TRUE(waitFor([&] { return volumes->waiting() == 1; }));
    // Counting from here avoids tying the test to the number of reads before the first unmount.
    const int readsSoFar = volumes->reads();
    volumes->permitReads(1);
    ASSERT_TRUE(
        waitFor([&] { return volumes->reads() == readsSoFar + 1 && volumes->waiting() == 1; }));
    spawn(executor, model->refreshMountStatus(false));
    ASSERT_TRUE(waitFor([&] { return volumes->waiting() == 2; }));
    volumes->releaseReads();
    ASSERT_TRUE(finished());

    EXPECT_EQ(volumes->calls(), std::vector<std::string>{"unmount /Volumes/Media"});
    // The loop ends early, but the volume already found busy is still offered for a force unmount.
    ASSERT_TRUE(model->forceRequest->has_value());
    EXPECT_EQ((*model->forceRequest)->records, std::vector<MountRecord>{recordOf(busy, "0:1")});
    EXPECT_TRUE(unmountEvents(later, 0).empty());
    // The share that was never reached stays owned too, because the pending request keeps the one
    // lease that covers the whole selection.
    EXPECT_EQ(kindOf(later), Kind::normalUnmount);
}

// --- Busy volumes and the force request -------------------------------------------------------

TEST_F(UnmountTest, ABusyVolumeBecomesAForceRequestThatHoldsEveryShareUntilDeclined) {
    const Share busy = makeShare("Media");
    const Share fine = makeShare("Photos");
    useLibrary({busy, fine});
    volumes->setTable({recordOf(busy, "0:1"), recordOf(fine, "0:2")});
    volumes->script("/Volumes/Media", {Outcome::busy});

    unmount({busy, fine});

    EXPECT_EQ(unmountEvents(busy, 2),
              (std::vector<std::string>{"unmounting", "unmountFailed busy"}));
    EXPECT_EQ(unmountEvents(fine, 2), (std::vector<std::string>{"unmounting", "unmounted"}));
    EXPECT_TRUE(model->operationErrors->empty());
    ASSERT_TRUE(model->forceRequest->has_value());
    EXPECT_EQ((*model->forceRequest)->records, std::vector<MountRecord>{recordOf(busy, "0:1")});
    EXPECT_EQ(model->busyRequest.value(), model->forceRequest.value());
    // One lease covers both shares, so the one already unmounted stays owned until the request is
    // answered.
    EXPECT_EQ(model->forceLeases.size(), 1u);
    EXPECT_EQ(kindOf(busy), Kind::normalUnmount);
    EXPECT_EQ(kindOf(fine), Kind::normalUnmount);
    // The barrier is gone by now. The lease alone keeps other operations away, and it also holds
    // back an update.
    EXPECT_FALSE(barred(busy));
    EXPECT_TRUE(model->expectedRemovals.empty());
    EXPECT_FALSE(model->isSafeToInstallUpdate());
    EXPECT_FALSE(model->canUnmount({fine}));

    // The window's decline.
    model->forceRequest.set(std::nullopt);
    model->showForceConfirmation.set(false);
    EXPECT_TRUE(model->forceLeases.empty());
    EXPECT_FALSE(kindOf(busy).has_value());
    EXPECT_FALSE(kindOf(fine).has_value());
    EXPECT_TRUE(model->activeIdentities->empty());
}

TEST_F(UnmountTest, BusyVolumesOfTwoUnmountsFormOneSortedRequestAndConfirmingConvertsBoth) {
    const Share a = makeShare("Alpha");
    const Share b = makeShare("Beta");
    const Share c = makeShare("Gamma");
    useLibrary({a, b, c});
    volumes->setTable({recordOf(a, "0:1"), recordOf(b, "0:2"), recordOf(c, "0:3")});
    volumes->script("/Volumes/Gamma", {Outcome::busy});
    volumes->script("/Volumes/Beta", {Outcome::busy});
    // Alpha is unmounted twice below and needs two busy answers. Once a volume's script is used up
    // its next call succeeds, which is why the forced calls go through.
    volumes->script("/Volumes/Alpha", {Outcome::busy, Outcome::busy});

    unmount({c});
    ASSERT_TRUE(model->forceRequest->has_value());
    // Kept to show that merging new busy volumes makes a new request and does not alter the
    // pending one.
    const Uuid firstID = (*model->forceRequest)->id;
    // Alpha twice: its volume is reported busy twice, and the request keeps it once.
    unmount({b, a, a});

    ASSERT_TRUE(model->forceRequest->has_value());
    EXPECT_NE((*model->forceRequest)->id, firstID);
    // The volumes were found busy in the order Gamma, Beta, Alpha. The request sorts them and
    // lists Alpha once.
    EXPECT_EQ(
        (*model->forceRequest)->records,
        (std::vector<MountRecord>{recordOf(a, "0:1"), recordOf(b, "0:2"), recordOf(c, "0:3")}));
    EXPECT_EQ(model->busyRequest.value(), model->forceRequest.value());
    // Two unmounts leave two leases, and the confirmation has to convert both, or one of them
    // would stay a normal unmount.
    ASSERT_EQ(model->forceLeases.size(), 2u);
    EXPECT_EQ(unmountEvents(a, 4), (std::vector<std::string>{"unmounting", "unmountFailed busy",
                                                             "unmounting", "unmountFailed busy"}));

    model->showForceConfirmation.set(true);
    model->confirmForceUnmount();
    // Checked before the executor runs again: the leases change kind and the request is cleared
    // within the call, leaving no gap in which another operation could take a share.
    EXPECT_EQ(kindOf(a), Kind::forceUnmount);
    EXPECT_EQ(kindOf(b), Kind::forceUnmount);
    EXPECT_EQ(kindOf(c), Kind::forceUnmount);
    EXPECT_TRUE(model->forceLeases.empty());
    EXPECT_FALSE(model->forceRequest->has_value());
    EXPECT_FALSE(model->busyRequest->has_value());
    EXPECT_FALSE(model->showForceConfirmation.value());
    ASSERT_TRUE(finished());

    // Normal calls follow the order in which the user selected the shares, forced ones the sorted
    // order of the request.
    EXPECT_EQ(volumes->calls(),
              (std::vector<std::string>{"unmount /Volumes/Gamma", "unmount /Volumes/Beta",
                                        "unmount /Volumes/Alpha", "unmount /Volumes/Alpha",
                                        "force /Volumes/Alpha", "force /Volumes/Beta",
                                        "force /Volumes/Gamma"}));
    EXPECT_TRUE(volumes->table().empty());
    EXPECT_EQ(unmountEvents(c, 4), (std::vector<std::string>{"unmounting", "unmountFailed busy",
                                                             "unmounting", "unmounted"}));
    EXPECT_FALSE(kindOf(a).has_value());
    EXPECT_FALSE(kindOf(b).has_value());
    EXPECT_FALSE(kindOf(c).has_value());
    EXPECT_FALSE(model->notice->has_value());
}

TEST_F(UnmountTest, ALaterBusyRecordReplacesAPendingOneAtTheSamePath) {
    const Share share = makeShare("Media");
    useLibrary({share});
    volumes->setTable({recordOf(share, "0:2")});
    volumes->script("/Volumes/Media", {Outcome::busy});
    // A pending record for the same path as the one in the table, but with "0:1" instead of "0:2".
    // Only the path decides that the two are the same entry.
    model->forceRequest.set(ForceUnmountRequest{Uuid::random(), {recordOf(share, "0:1")}});

    unmount({share});

    ASSERT_TRUE(model->forceRequest->has_value());
    EXPECT_EQ((*model->forceRequest)->records, std::vector<MountRecord>{recordOf(share, "0:2")});
}

TEST_F(UnmountTest, AForceRecordThatChangedIsSkippedWithTheNoticeAndTheRestIsUnmounted) {
    const Share gone = makeShare("Media");
    const Share still = makeShare("Photos");
    useLibrary({gone, still});
    volumes->setTable({recordOf(gone, "0:1"), recordOf(still, "0:2")});
    volumes->script("/Volumes/Media", {Outcome::busy});
    volumes->script("/Volumes/Photos", {Outcome::busy});
    unmount({gone, still});
    ASSERT_TRUE(model->forceRequest->has_value());

    // Ejected in the file manager before the confirmation.
    volumes->setTable({recordOf(still, "0:2")});
    model->confirmForceUnmount();
    ASSERT_TRUE(finished());

    // The missing volume gives the notice but does not end the run, so the other one is still
    // forced.
    EXPECT_EQ(model->notice.value(), kChangedNotice);
    EXPECT_EQ(volumes->calls().back(), "force /Volumes/Photos");
    // Two normal attempts and one forced call. The volume that had gone is not called again and
    // gets no further events.
    EXPECT_EQ(volumes->calls().size(), 3u);
    EXPECT_TRUE(volumes->table().empty());
    EXPECT_EQ(unmountEvents(gone, 2),
              (std::vector<std::string>{"unmounting", "unmountFailed busy"}));
    EXPECT_EQ(unmountEvents(still, 4), (std::vector<std::string>{"unmounting", "unmountFailed busy",
                                                                 "unmounting", "unmounted"}));
    EXPECT_FALSE(kindOf(gone).has_value());
    EXPECT_FALSE(kindOf(still).has_value());
}

TEST_F(UnmountTest, AFailedForceUnmountIsTheNoticeAndTheLeasesAreReleased) {
    const Share share = makeShare("Media");
    useLibrary({share});
    volumes->setTable({recordOf(share)});
    // The first answer is for the normal attempt and the second for the forced one.
    volumes->script("/Volumes/Media", {Outcome::busy, Outcome::failure});
    unmount({share});
    model->confirmForceUnmount();
    ASSERT_TRUE(finished());

    EXPECT_EQ(model->notice.value(), RecordingVolumes::failureText);
    // A failed force unmount is reported as the notice, while a failed normal one is stored next
    // to its share.
    EXPECT_TRUE(model->operationErrors->empty());
    EXPECT_EQ(unmountEvents(share, 4),
              (std::vector<std::string>{"unmounting", "unmountFailed busy", "unmounting",
                                        "unmountFailed unknown"}));
    EXPECT_FALSE(kindOf(share).has_value());
    // As after a failed normal unmount, the expected removal is withdrawn, because the volume is
    // still there.
    EXPECT_TRUE(model->expectedRemovals.empty());
}

TEST_F(UnmountTest, ARecordOfTwoLibrarySharesIsForceUnmountedWithoutEvents) {
    Share first = makeShare("Media");
    Share twin = first;
    twin.id = Uuid::random();
    twin.name = "Media copy";
    // Gives the copy the same mount path as the original, so the record belongs to both shares
    // equally.
    twin.mountAtPath = "/Volumes/Media";
    useLibrary({first, twin});
    const MountRecord record = recordOf(first);
    volumes->setTable({record});
    // Set directly, without a busy unmount before it, so there is no kept lease and the
    // confirmation has to acquire the keys itself.
    model->forceRequest.set(ForceUnmountRequest{Uuid::random(), {record}});

    // The two shares have the same server, share name and account, so they come down to a single
    // key.
    EXPECT_EQ(model->forceKeys(record), std::set<MountOperationKey>{MountOperationKey(first)});
    model->confirmForceUnmount();
    EXPECT_EQ(kindOf(first), Kind::forceUnmount);
    ASSERT_TRUE(finished());

    EXPECT_EQ(volumes->calls(), std::vector<std::string>{"force /Volumes/Media"});
    EXPECT_TRUE(volumes->table().empty());
    settle();
    // The record cannot be traced to exactly one share, so the volume is unmounted but no share
    // gets an event for it.
    EXPECT_EQ(events->count(), 0u);
    EXPECT_FALSE(kindOf(first).has_value());
}

TEST_F(UnmountTest, ConfirmationIsRefusedWhileAKeyIsOwned) {
    const Share share = makeShare("Media");
    useLibrary({share});
    const MountRecord record = recordOf(share);
    volumes->setTable({record});
    const ForceUnmountRequest request{Uuid::random(), {record}};
    model->forceRequest.set(request);
    model->busyRequest.set(request);
    model->showForceConfirmation.set(true);
    // A manual mount owns the key that the confirmation needs.
    const auto other =
        model->operationCoordinator->acquire({MountOperationKey(share)}, Kind::manualMount);
    ASSERT_TRUE(other);

    model->confirmForceUnmount();

    EXPECT_EQ(model->notice.value(), kRefusedNotice);
    // A refused confirmation changes nothing but the notice: both requests and the open dialog
    // stay, so the user can confirm again later.
    EXPECT_EQ(model->forceRequest.value(), request);
    EXPECT_EQ(model->busyRequest.value(), request);
    EXPECT_TRUE(model->showForceConfirmation.value());
    EXPECT_TRUE(model->operationTasks.empty());
    EXPECT_EQ(kindOf(share), Kind::manualMount);
}

TEST_F(UnmountTest, AKeptLeaseThatLostItsKeysStopsTheConfirmation) {
    const Share share = makeShare("Media");
    useLibrary({share});
    volumes->setTable({recordOf(share)});
    volumes->script("/Volumes/Media", {Outcome::busy});
    unmount({share});
    ASSERT_EQ(model->forceLeases.size(), 1u);
    const ForceUnmountRequest pending = model->forceRequest->value();
    // Something released the kept lease behind the model's back.
    model->operationCoordinator->release(model->forceLeases.front());

    model->confirmForceUnmount();

    EXPECT_EQ(model->forceRequest.value(), pending);
    // The request and the list of leases stay as they were, and the only volume call is the
    // earlier normal attempt.
    EXPECT_EQ(model->forceLeases.size(), 1u);
    EXPECT_TRUE(model->operationTasks.empty());
    EXPECT_EQ(volumes->calls().size(), 1u);
}

TEST_F(UnmountTest, ForceKeysFollowTheRecordsIdentityAndAccount) {
    const Share alice = makeShare("Media", "NAS.", "alice");
    // The same account on the same share as the first one, in another spelling and mounted
    // elsewhere. Neither the spelling nor the path gives it a key of its own.
    Share elsewhere = makeShare("media", "nas", "ALICE");
    elsewhere.mountAtPath = "/Users/alice/media";
    const Share bob = makeShare("Media", "nas", "bob");
    useLibrary({alice, elsewhere, bob});

    MountRecord named = recordOf(alice);
    named.server = "nas";
    named.username = "Alice";
    EXPECT_EQ(model->forceKeys(named), std::set<MountOperationKey>{MountOperationKey(alice)});

    MountRecord stranger = named;
    // No library share uses this account, so the key is made from the record's own server, share
    // name and account.
    stranger.username = "carol";
    EXPECT_EQ(model->forceKeys(stranger),
              std::set<MountOperationKey>{MountOperationKey("nas", "media", "carol")});

    MountRecord anonymous = named;
    // Without an account the record could belong to either user of this share, so the keys of both
    // are needed.
    anonymous.username = std::nullopt;
    EXPECT_EQ(model->forceKeys(anonymous),
              (std::set<MountOperationKey>{MountOperationKey(alice), MountOperationKey(bob)}));
}

TEST_F(UnmountTest, AnUnmountCancelledWhileItRunsEndsTheLoopAfterIt) {
    const Share first = makeShare("Media");
    const Share second = makeShare("Photos");
    useLibrary({first, second});
    volumes->setTable({recordOf(first, "0:1"), recordOf(second, "0:2")});
    // The unmount call is held open until it is cancelled, so the cancellation arrives while the
    // call is running.
    volumes->script("/Volumes/Media", {Outcome::gate});
    model->unmountShares({first, second});
    // The recorded call shows that it is the unmount that is waiting and not a read of the mount
    // table.
    ASSERT_TRUE(waitFor([&] { return volumes->waiting() == 1 && !volumes->calls().empty(); }));

    model->cancelOperations();
    ASSERT_TRUE(finished());

    // Cancelling ends the running call and the loop after it: the second share gets neither a call
    // nor an event.
    EXPECT_EQ(volumes->calls(), std::vector<std::string>{"unmount /Volumes/Media"});
    EXPECT_EQ(model->operationErrors->at(first.id), "Operation cancelled.");
    EXPECT_EQ(unmountEvents(first, 2),
              (std::vector<std::string>{"unmounting", "unmountFailed cancelled"}));
    EXPECT_TRUE(unmountEvents(second, 0).empty());
    EXPECT_TRUE(model->expectedRemovals.empty());
    EXPECT_FALSE(kindOf(first).has_value());
    EXPECT_FALSE(kindOf(second).has_value());
}

TEST_F(UnmountTest, ACancelledForceRunCallsNothingAndReleasesItsLeases) {
    const Share first = makeShare("Media");
    const Share second = makeShare("Photos");
    useLibrary({first, second});
    volumes->setTable({recordOf(first, "0:1"), recordOf(second, "0:2")});
    model->forceRequest.set(
        ForceUnmountRequest{Uuid::random(), {recordOf(first, "0:1"), recordOf(second, "0:2")}});
    volumes->holdReads();
    model->confirmForceUnmount();
    // The run is stopped at its first read, before any volume has been forced.
    ASSERT_TRUE(waitFor([&] { return volumes->waiting() == 1; }));

    model->cancelOperations();
    volumes->releaseReads();
    ASSERT_TRUE(finished());

    EXPECT_TRUE(volumes->calls().empty());
    EXPECT_EQ(model->notice.value(), "Operation cancelled.");
    EXPECT_EQ(unmountEvents(first, 2),
              (std::vector<std::string>{"unmounting", "unmountFailed cancelled"}));
    // Unlike the normal loop, a cancelled force run still goes through its remaining records, so
    // the second share also gets its pair of events.
    EXPECT_EQ(unmountEvents(second, 2),
              (std::vector<std::string>{"unmounting", "unmountFailed cancelled"}));
    // Both volumes are still mounted, so neither removal may remain expected, and both shares are
    // free again.
    EXPECT_TRUE(model->expectedRemovals.empty());
    EXPECT_FALSE(kindOf(first).has_value());
    EXPECT_FALSE(kindOf(second).has_value());
}

}  // namespace
}  // namespace drivlet::testing
