// Mount-status refresh: which of two overlapping results is applied, what a superseded one
// returns, that a stop drops everything in flight; and the disappeared events of an applied
// observation.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/model_fixture.hpp"

namespace drivlet::testing {
namespace {

// Drives the model's mount-status refresh in two ways. Overlap tests close the fixture's mount
// service so that each read waits until the test answers it by number, which puts the order of
// results in the test's hands. Others hand finished observations straight to applyMountObservation
// and count record writes and objectWillChange announcements. The disappeared tests apply a
// baseline and then a shorter table, and read the outcome from the event recorder. The two
// parameter tables hold the combinations, and one test body serves each table.
const Share kMedia = makeShare("Media");
const Share kPhotos = makeShare("Photos");
// The two tables name different shares, so comparing mountRecords with them tells which of the two
// refreshes was applied.
const std::vector<MountRecord> kFirstTable = {recordOf(kMedia, "1:1")};
const std::vector<MountRecord> kSecondTable = {recordOf(kPhotos, "1:2")};

// The text comes back in statusError behind the prefix "Mount status is unavailable: ", which the
// overlap test compares in full.
std::exception_ptr tableError() {
    return std::make_exception_ptr(PondrixError::message("Unable to read the system mount table."));
}

// One ordering of two refreshes, or of one refresh and a stop. The first refresh is started with
// the flag under test, and the second is started with false.
struct OverlapCase {
    const char* name;
    bool firstApplyIfSuperseded;
    // Has no effect when stopWhileFirstRuns is set, because that branch has a single answer to
    // give.
    bool firstAnswersFirst;
    bool stopWhileFirstRuns;  // no second refresh: a stop instead
    bool secondFails;
    // The value the first refresh returns, which is not the same as its table being applied: with
    // the flag on, a result dropped after a newer success still returns true.
    bool expectFirst;
    std::optional<std::vector<MountRecord>> expectRecords;  // none: nothing applied
    bool expectStatusError;
};

// The flag matters only while the newer refresh is still running or once it has finished. If the
// first answers first, the flag decides whether its table is applied. If it answers last, its
// table is dropped either way, and with the flag on it returns what the newer one achieved: true
// after success, false after failure. After a stop the flag changes nothing.
const OverlapCase kOverlapCases[] = {
    {"FirstReturnsLastFlagOffIsDropped", false, false, false, false, false, kSecondTable, false},
    {"FirstReturnsLastFlagOnAfterNewerSuccessReportsFine", true, false, false, false, true,
     kSecondTable, false},
    {"FirstReturnsLastFlagOnAfterNewerFailureReportsTrouble", true, false, false, true, false,
     std::nullopt, true},
    {"FirstReturnsFirstFlagOffIsDropped", false, true, false, false, false, kSecondTable, false},
    {"FirstReturnsFirstFlagOnIsApplied", true, true, false, false, true, kSecondTable, false},
    {"InFlightDuringStopFlagOffIsDropped", false, true, true, false, false, std::nullopt, false},
    {"InFlightDuringStopFlagOnIsDropped", true, true, true, false, false, std::nullopt, false},
};

class OverlappingRefreshTest : public ModelTest,
                               public ::testing::WithParamInterface<OverlapCase> {};

TEST_P(OverlappingRefreshTest, AppliesByGeneration) {
    const OverlapCase& c = GetParam();
    // Has to come before the first refresh, or its read would be answered at once and there would
    // be no overlap to arrange.
    mounts->close();
    // An empty optional means the refresh has not returned yet. The results are shared with the
    // coroutines because a failed ASSERT leaves this function while a refresh may still be
    // waiting.
    auto first = std::make_shared<std::optional<bool>>();
    auto second = std::make_shared<std::optional<bool>>();
    // Captures nothing and takes the task and the result slot as parameters, so the coroutine
    // frame owns all it uses after its first suspension.
    const auto collect = [](Task<bool> task, std::shared_ptr<std::optional<bool>> out) -> Task<> {
        *out = co_await task;
    };
    spawn(executor, collect(model->refreshMountStatus(c.firstApplyIfSuperseded), first));
    // Waiting for the first read to arrive before starting anything else fixes the numbering: 0 is
    // the first refresh's read and 1 the second's in the answers below.
    ASSERT_TRUE(waitFor([&] { return mounts->waiting() == 1; }));

    std::optional<std::vector<MountRecord>> appliedBeforeSecond;
    if (c.stopWhileFirstRuns) {
        // The stop comes before the answer, so a perfectly good table arrives at a stopped model
        // and must be dropped even with the flag on.
        model->stop();
        mounts->answer(0, kFirstTable);
        ASSERT_TRUE(waitFor([&] { return first->has_value(); }));
    } else {
        spawn(executor, collect(model->refreshMountStatus(false), second));
        ASSERT_TRUE(waitFor([&] { return mounts->waiting() == 2; }));
        const auto answerSecond = [&] {
            if (c.secondFails) {
                mounts->fail(1, tableError());
            } else {
                mounts->answer(1, kSecondTable);
            }
            ASSERT_TRUE(waitFor([&] { return second->has_value(); }));
            // The second refresh is the newest, so its own result decides what it returns: true
            // for a table that was read, false for a failed read.
            EXPECT_EQ(**second, !c.secondFails);
        };
        if (c.firstAnswersFirst) {
            mounts->answer(0, kFirstTable);
            ASSERT_TRUE(waitFor([&] { return first->has_value(); }));
            // Looks at the records while the second read is still held. This is the only moment at
            // which an applied first table can be told from a dropped one, because the second
            // table replaces it afterwards.
            if (c.expectFirst) {
                EXPECT_EQ(model->mountRecords.value(), kFirstTable);
            } else {
                EXPECT_TRUE(model->mountRecords->empty());
            }
            answerSecond();
        } else {
            answerSecond();
            // The late answer of the older refresh. kFirstTable must not overwrite what the newer
            // one left, whether that was kSecondTable or an error.
            mounts->answer(0, kFirstTable);
            ASSERT_TRUE(waitFor([&] { return first->has_value(); }));
        }
    }

    EXPECT_EQ(**first, c.expectFirst);
    if (c.expectRecords) {
        EXPECT_EQ(model->mountRecords.value(), *c.expectRecords);
    } else {
        // Nothing applied shows as the empty list that the model starts with.
        EXPECT_TRUE(model->mountRecords->empty());
    }
    EXPECT_EQ(model->statusError->has_value(), c.expectStatusError);
    if (c.expectStatusError) {
        EXPECT_EQ(*model->statusError.value(),
                  "Mount status is unavailable: Unable to read the system mount table.");
    }
    // Becomes true even in the case where the newer read failed and no table was ever applied, so
    // it records that an observation arrived, not that it succeeded. Only the stopped runs leave
    // it false.
    EXPECT_EQ(model->hasObservedMounts, !c.stopWhileFirstRuns);
}

// The case name becomes part of the test's name, so it has to be unique within the table and made
// of letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, OverlappingRefreshTest, ::testing::ValuesIn(kOverlapCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModelTest, FailedRefreshKeepsRecordsAndALaterSuccessClearsTheError) {
    mounts->setTable(kFirstTable);
    EXPECT_TRUE(run(model->refreshMountStatus(false)));
    // Marks the mount as about to be removed, as an unmount does. A failed read says nothing about
    // which mounts are gone, so it must not use up this entry.
    model->expectedRemovals.insert(AppModel::removalKey(kFirstTable[0]));

    mounts->failReads(tableError());
    EXPECT_FALSE(run(model->refreshMountStatus(false)));
    EXPECT_EQ(model->mountRecords.value(), kFirstTable);
    EXPECT_TRUE(model->hasMountBaseline);
    EXPECT_EQ(model->expectedRemovals.size(), 1u);
    ASSERT_TRUE(model->statusError->has_value());

    // A null pointer ends the scripted failure, and reads return the table again.
    mounts->failReads(nullptr);
    mounts->setTable(kSecondTable);
    EXPECT_TRUE(run(model->refreshMountStatus(false)));
    EXPECT_FALSE(model->statusError->has_value());
    EXPECT_EQ(model->mountRecords.value(), kSecondTable);
}

TEST_F(ModelTest, EveryPublishedChangeAnnouncesItselfBeforeTheValueChanges) {
    std::vector<std::size_t> seenRecordCounts;
    // Reads the records from inside the announcement. Had the value been replaced first, the first
    // entry would be 1 instead of 0.
    Connection connection = model->objectWillChange.connect(
        [&] { seenRecordCounts.push_back(model->mountRecords->size()); });
    mounts->setTable(kFirstTable);
    EXPECT_TRUE(run(model->refreshMountStatus(false)));
    // The records' announcement came while the old (empty) list was still in place.
    ASSERT_FALSE(seenRecordCounts.empty());
    // Only the first entry is checked, since other published values may announce themselves later
    // in the same refresh, when the new list is already in place.
    EXPECT_EQ(seenRecordCounts.front(), 0u);
}

TEST_F(ModelTest, OnlyAChangedObservationRewritesTheRecords) {
    Share share = makeShare("Caf\u00e9");
    model->library.set(LibraryDocument({share}, {}));
    const MountRecord precomposed = recordOf(share);
    MountRecord decomposed = precomposed;
    // The same visible name written as an e followed by a combining accent. The bytes differ from
    // the share's own spelling, while the records still compare equal.
    decomposed.path = "/Volumes/Cafe\u0301";
    // Applied before the counters are connected, so that the write of the first observation is not
    // counted below.
    model->applyMountObservation(MountTableObservation::success({precomposed}));

    int writes = 0;
    int announcements = 0;
    Connection written = model->mountRecords.subscribe([&](const auto&) { ++writes; });
    Connection announced = model->objectWillChange.connect([&] { ++announcements; });
    // The usual poll: the same table again announces nothing.
    model->applyMountObservation(MountTableObservation::success({precomposed}));
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(announcements, 0);

    // Another spelling of the same records is stored as read, though it compares equal.
    model->applyMountObservation(MountTableObservation::success({decomposed}));
    EXPECT_EQ(writes, 1);
    ASSERT_EQ(model->mountRecords->size(), 1u);
    // Compares the path's bytes, because comparing whole records would accept either spelling and
    // could not show which one is stored.
    EXPECT_EQ(model->mountRecords->front().path, decomposed.path);

    // A failed read in between keeps the records; the same table then only clears the error.
    model->applyMountObservation(MountTableObservation::failure(tableError()));
    model->applyMountObservation(MountTableObservation::success({decomposed}));
    // The count stays at 1 across the failure and the recovery, so the failed read neither emptied
    // the list nor made the same table look new.
    EXPECT_EQ(writes, 1);
    EXPECT_FALSE(model->statusError->has_value());

    model->applyMountObservation(MountTableObservation::success({}));
    EXPECT_EQ(writes, 2);
    EXPECT_TRUE(model->mountRecords->empty());
    EXPECT_GE(announcements, 4);  // three records writes and the error's two changes
}

// An empty table equals the empty start, so a comparison alone would skip the write. The first
// success must still be published, because it sets the baseline from which later disappearances
// are judged.
TEST_F(ModelTest, TheFirstObservationIsStoredEvenWhenItMatchesTheEmptyStart) {
    int writes = 0;
    Connection written = model->mountRecords.subscribe([&](const auto&) { ++writes; });
    model->applyMountObservation(MountTableObservation::success({}));
    EXPECT_EQ(writes, 1);
    EXPECT_TRUE(model->hasMountBaseline);
}

TEST_F(ModelTest, ReconnectionStatusChangesAreAnnouncedAndRepeatedInputsAreNot) {
    const Share media = makeShare("Media", "nas", "alice", true);
    const std::vector<MountRecord> table = {recordOf(media)};
    model->library.set(LibraryDocument({media}, {}));
    mounts->setTable(table);
    const TaskHandle starting = spawn(executor, model->reconnection->start(model->library.value()));
    // Waits for both conditions, since the later checks need a start that has finished as well as
    // a status for this share.
    ASSERT_TRUE(waitFor(
        [&] { return starting.done() && model->reconnection->statuses->contains(media.id); }));
    ASSERT_EQ(model->reconnection->statuses->at(media.id), ReconnectStatus::mounted());

    // Connected only after the start has settled, so the announcements of starting up are not
    // counted.
    int announcements = 0;
    Connection announced = model->objectWillChange.connect([&] { ++announcements; });
    // The same table leaves the status at mounted, so nothing may be announced. The failure that
    // follows moves it to needsAttention, which is exactly one change.
    model->reconnection->handle(ReconnectInput::observed(table));
    EXPECT_EQ(announcements, 0);

    model->reconnection->handle(ReconnectInput::mountStatusFailed());
    EXPECT_EQ(announcements, 1);
    EXPECT_EQ(model->reconnection->statuses->at(media.id),
              ReconnectStatus::needsAttention(ConnectionEventReason::mountStatusUnavailable));
}

// --- Disappeared events ---------------------------------------------------------------------

struct VanishCase {
    const char* name;
    bool baseline;         // a successful observation was applied before
    bool removalExpected;  // the record's removal key is in expectedRemovals
    bool recordNamesUser;  // the vanished record names an account
    bool twoOwningShares;  // a second library share has the same identity and path
    bool expectEvent;
};

// Only the second row expects an event. Each of the other rows differs from it in one input, so a
// failing case points straight at the condition that was not kept.
const VanishCase kVanishCases[] = {
    {"FirstObservationRecordsNothing", false, false, true, false, false},
    {"VanishedMountOfOneShareRecordsDisappeared", true, false, true, false, true},
    {"ExpectedRemovalRecordsNothing", true, true, true, false, false},
    {"RecordWithoutUserRecordsNothing", true, false, false, false, false},
    {"RecordOfTwoSharesRecordsNothing", true, false, true, true, false},
};

class DisappearedTest : public ModelTest, public ::testing::WithParamInterface<VanishCase> {};

TEST_P(DisappearedTest, RecordsOnlyAnUnannouncedMountOfExactlyOneShare) {
    const VanishCase& c = GetParam();
    // Server and account are written differently from the record below: upper case, a trailing dot
    // and a backslash before the user. The event appears only if the match sees through all of
    // these.
    Share share = makeShare("Media", "NAS.local.", "Office\\Alice");
    std::vector<Share> shares = {share, makeShare("Other")};
    if (c.twoOwningShares) {
        Share twin = share;
        twin.id = Uuid::random();  // same identity, same mount path
        shares.push_back(twin);
    }
    model->library.set(LibraryDocument(shares, {}));

    // As the mount table writes it: the normalised host, the share name in another case.
    MountRecord mounted{"nas.local", "MEDIA", std::string("office;alice"),
                        LibraryValidation::requestedPath(share), "3:1"};
    if (!c.recordNamesUser) mounted.username = std::nullopt;
    const MountRecord stays = recordOf(shares[1], "3:2");
    if (c.baseline) {
        model->applyMountObservation(MountTableObservation::success({mounted, stays}));
    } else {
        // Before any success the records as published are the empty start.
        model->applyMountObservation(MountTableObservation::failure(tableError()));
    }
    if (c.removalExpected) model->expectedRemovals.insert(AppModel::removalKey(mounted));
    // This mount stays in the table below, so its removal is still to come and the entry has to
    // survive the observation.
    model->expectedRemovals.insert(AppModel::removalKey(stays));

    model->applyMountObservation(MountTableObservation::success({stays}));
    // Lets the recording of events finish. The cases without an event have no condition to wait
    // for, so reading at once would prove nothing.
    settle();

    const auto recorded = events->events();
    if (c.expectEvent) {
        ASSERT_EQ(recorded.size(), 1u);
        EXPECT_EQ(recorded[0].shareID, share.id);
        EXPECT_EQ(recorded[0].kind, ConnectionEvent::Kind::disappeared);
        EXPECT_EQ(recorded[0].source, ConnectionEvent::Source::system);
        EXPECT_EQ(recorded[0].date, kWallStart);
        // A disappearance is something the system did, so the event gives no reason.
        EXPECT_FALSE(recorded[0].reason.has_value());
    } else {
        EXPECT_TRUE(recorded.empty());
    }
    EXPECT_TRUE(model->hasMountBaseline);
    // A removal that happened is forgotten; one still pending stays.
    EXPECT_FALSE(model->expectedRemovals.contains(AppModel::removalKey(mounted)));
    EXPECT_TRUE(model->expectedRemovals.contains(AppModel::removalKey(stays)));
}

INSTANTIATE_TEST_SUITE_P(Cases, DisappearedTest, ::testing::ValuesIn(kVanishCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModelTest, AMountReadBackInAnotherNormalFormHasNotVanished) {
    Share share = makeShare("Caf\u00e9");
    model->library.set(LibraryDocument({share}, {}));
    MountRecord precomposed = recordOf(share);
    MountRecord decomposed = precomposed;
    decomposed.path = "/Volumes/Cafe\u0301";
    // A mount of nobody's that goes away at the same time, so that the lists differ.
    const MountRecord stranger{"other", "public", std::nullopt, "/Volumes/public", "9:9"};
    model->applyMountObservation(MountTableObservation::success({precomposed, stranger}));
    model->applyMountObservation(MountTableObservation::success({decomposed}));
    settle();
    EXPECT_EQ(events->count(), 0u);

    // Now the mount is really gone. The stored record carries the decomposed path, so this also
    // shows that such a record is still traced to its share.
    model->applyMountObservation(MountTableObservation::success({}));
    ASSERT_TRUE(waitFor([&] { return events->count() == 1; }));
    EXPECT_EQ(events->events()[0].shareID, share.id);
}

TEST_F(ModelTest, RecordedEventRefreshesTheActivityWarning) {
    class WarningActivity final : public ShareActivityServing {
      public:
        std::vector<ConnectionEvent> fetchEvents(const Uuid&) override { return {}; }
        void clearEvents(const Uuid&) override {}
        std::optional<std::string> currentWarning() override { return "The log is set aside."; }
        void resetStore() override {}
    };
    AppModel::Services s = services();
    // Only the activity service is replaced. Events still go to the fixture's recorder, which is
    // why they can be read from there below.
    s.activity = std::make_shared<WarningActivity>();
    auto withActivity = AppModel::make(executor, s);
    const Share share = makeShare("Media");
    withActivity->recordDiagnosticFailure(share.id, ConnectionEventReason::networkUnavailable);
    // The call above is not awaited, so the warning turns up later, as the executor runs.
    ASSERT_TRUE(waitFor([&] { return withActivity->activityWarning->has_value(); }));
    EXPECT_EQ(*withActivity->activityWarning.value(), "The log is set aside.");
    ASSERT_EQ(events->count(), 1u);
    const ConnectionEvent event = events->events()[0];
    EXPECT_EQ(event.kind, ConnectionEvent::Kind::diagnosticFailed);
    EXPECT_EQ(event.source, ConnectionEvent::Source::diagnostic);
    EXPECT_EQ(event.reason, ConnectionEventReason::networkUnavailable);
    EXPECT_EQ(event.shareID, share.id);

    // Awaited, a recording has reached the recorder and the warning when it returns.
    withActivity->activityWarning.set(std::nullopt);
    ConnectionEvent mounted = event;
    mounted.id = Uuid::random();
    mounted.kind = ConnectionEvent::Kind::mounted;
    auto awaited = [](Task<> recording, std::shared_ptr<RecordingEvents> recorder,
                      std::shared_ptr<AppModel> model) -> Task<bool> {
        co_await recording;
        // Checked right after the await, inside the coroutine, so work that only finishes later
        // cannot make it pass. The count is 2: the diagnostic event and this one.
        co_return recorder->count() == 2 && model->activityWarning->has_value();
    };
    EXPECT_TRUE(run(awaited(withActivity->recordConnectionEvent(mounted), events, withActivity)));
    // The test made this model itself next to the fixture's, so it also has to stop it.
    withActivity->stop();
}

}  // namespace
}  // namespace drivlet::testing
