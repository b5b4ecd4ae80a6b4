// The share inspector's model over a test-host app model: which volume it inspects and why it
// shows none, results that no longer belong to what is shown, failures reported once, the
// refresh loop in virtual time, and the activity log's controls.

#include "ui/share/share_inspector_model.hpp"

#include <gtest/gtest.h>

#include "mount/inspect/connection_details_unsupported.hpp"
#include "ui/share/share_inspector_fixture.hpp"

namespace drivlet::testing {
namespace {

using Kind = ConnectionEvent::Kind;

// A record of the share's volume with its path and user chosen freely. An empty server stands for
// the share's own; pass one to test another spelling.
MountRecord at(const Share& share, std::string path, std::optional<std::string> user,
               std::string identifier = "0:77", std::string server = "") {
    return MountRecord{server.empty() ? share.server : std::move(server), share.shareName,
                       std::move(user), std::move(path), std::move(identifier)};
}

// One row of the table: the state to build and what the inspector must then show. Explanation and
// path are independent, since a volume mounted elsewhere is selected and explained too.
struct SelectionCase {
    const char* name;
    // Builds the library, the mount records and the mount status; returns the inspected share.
    std::function<Share(std::vector<Share>&, std::vector<MountRecord>&, bool&)> build;
    // Empty when no explanation may be shown.
    std::optional<std::string> explanation;
    // Empty when no volume may be selected; the test then also demands that no diagnostics request
    // is made.
    std::optional<std::string> selectedPath;
};

const SelectionCase kSelectionCases[] = {
    {"Removed",
     [](std::vector<Share>&, std::vector<MountRecord>& records, bool&) {
         // The share is never added to the library, yet its volume is mounted: a matching record
         // alone must not be enough to select it.
         const Share media = makeShare("Media");
         records.push_back(recordOf(media));
         return media;
     },
     "This share was removed from the library. Its recent activity is still available.",
     std::nullopt},
    {"StatusUnavailable",
     [](std::vector<Share>& shares, std::vector<MountRecord>& records, bool& available) {
         shares.push_back(makeShare("Media"));
         records.push_back(recordOf(shares[0]));
         // The record would match, so the missing status is the sole reason for selecting nothing.
         available = false;
         return shares[0];
     },
     "Mount status is unavailable. Refresh status to inspect this connection.", std::nullopt},
    {"TwoVolumesEvenWithOneAtTheMountPath",
     [](std::vector<Share>& shares, std::vector<MountRecord>& records, bool&) {
         shares.push_back(makeShare("Media"));
         // Both records match share and user and differ in path and identifier. The first sits
         // exactly at the expected path, and even that must not settle the choice.
         records.push_back(at(shares[0], "/Volumes/Media", "alice", "0:1"));
         records.push_back(at(shares[0], "/Volumes/Media-1", "alice", "0:2"));
         return shares[0];
     },
     "Several volumes match this share. Unmount the intended volume in the file manager before "
     "inspecting it.",
     std::nullopt},
    {"VolumeNamesNoUser",
     [](std::vector<Share>& shares, std::vector<MountRecord>& records, bool&) {
         shares.push_back(makeShare("Media"));
         // The path fits, but without a user the record does not say whose session it is.
         records.push_back(at(shares[0], "/Volumes/Media", std::nullopt));
         return shares[0];
     },
     "The system could not confirm a unique account for this volume. Connection and app inspection "
     "are "
     "unavailable.",
     std::nullopt},
    {"AnotherShareClaimsTheVolume",
     [](std::vector<Share>& shares, std::vector<MountRecord>& records, bool&) {
         shares.push_back(makeShare("Media"));
         Share copy = makeShare("Media copy");
         // With the same share name and the volume's own path, the second library entry claims the
         // record as well as the first, so the volume cannot be given to one of them.
         copy.shareName = "Media";
         copy.mountAtPath = "/Volumes/Media";
         shares.push_back(copy);
         records.push_back(at(shares[0], "/Volumes/Media", "alice"));
         return shares[0];
     },
     "The system could not confirm a unique account for this volume. Connection and app inspection "
     "are "
     "unavailable.",
     std::nullopt},
    {"MountedOnlyElsewhere",
     [](std::vector<Share>& shares, std::vector<MountRecord>& records, bool&) {
         shares.push_back(makeShare("Media"));
         // The upper-case user must still match, so account names are compared without regard to
         // case. As the sole match the volume is selected although its path differs, and the
         // explanation names both paths.
         records.push_back(at(shares[0], "/Volumes/Media-1", "ALICE"));
         return shares[0];
     },
     "This share is mounted at /Volumes/Media-1, while the selected path is /Volumes/Media. It "
     "stays connected until you unmount it.",
     "/Volumes/Media-1"},
    {"MountedWhereItShouldBe",
     [](std::vector<Share>& shares, std::vector<MountRecord>& records, bool&) {
         shares.push_back(makeShare("Media"));
         records.push_back(recordOf(shares[0]));
         return shares[0];
     },
     std::nullopt, "/Volumes/Media"},
    {"NotAtTheMountAtPathButElsewhere",
     [](std::vector<Share>& shares, std::vector<MountRecord>& records, bool&) {
         Share media = makeShare("Media");
         media.mountAtPath = "/Users/alice/Media";
         shares.push_back(media);
         // Of these three records the explanation lists two. "NAS." must still count as the
         // share's server, and the record without a user counts as a possible mount; bob's belongs
         // to another account and is left out. With two candidates and neither at the selected
         // path, nothing is selected.
         records.push_back(at(media, "/Volumes/Media", "alice", "0:1", "NAS."));
         records.push_back(at(media, "/Volumes/Other", "bob", "0:2"));
         records.push_back(at(media, "/Volumes/Media-1", std::nullopt, "0:3"));
         return media;
     },
     "This share is mounted at /Volumes/Media, /Volumes/Media-1, but not at the selected path "
     "/Users/alice/Media. Existing mounts will stay connected.",
     std::nullopt},
    {"MountedNowhere",
     [](std::vector<Share>& shares, std::vector<MountRecord>& records, bool&) {
         shares.push_back(makeShare("Media"));
         // A volume of another share is mounted, so the table is not empty and the record has to
         // be rejected by comparing it.
         records.push_back(at(makeShare("Other"), "/Volumes/Other", "alice"));
         return shares[0];
     },
     "The selected path /Volumes/Media is not mounted. Recent activity is still available.",
     std::nullopt},
};

class InspectorSelectionTest : public InspectorTest,
                               public ::testing::WithParamInterface<SelectionCase> {};

// Runs each row: builds the state, opens the inspector and compares selection, explanation and
// requests.
TEST_P(InspectorSelectionTest, SelectsOnlyAnUnambiguousVolumeAndExplainsTheRest) {
    std::vector<Share> shares;
    std::vector<MountRecord> records;
    bool available = true;
    const Share inspected = GetParam().build(shares, records, available);
    // Library, records and status are in place before the inspector opens, so its first look
    // already sees the final state.
    setLibrary(shares);
    model->mountRecords.set(records);
    // The status error has its own wording, while the row expects the inspector's: the raw text
    // must not leak into the explanation.
    if (!available) model->statusError.set("Mount status is unavailable: the table is busy.");

    open(inspected);
    // Checked without waiting: start() works out the selection and its explanation before it
    // returns, and only the details come later.
    EXPECT_EQ(inspector->explanation.value(), GetParam().explanation);
    // An assertion rather than an expectation, because the lines below dereference the selected
    // record.
    ASSERT_EQ(inspector->selectedRecord->has_value(), GetParam().selectedPath.has_value());
    if (GetParam().selectedPath) {
        EXPECT_EQ(inspector->selectedRecord.value()->path, *GetParam().selectedPath);
        // The selected volume's details are read at once.
        ASSERT_TRUE(waitFor([&] { return inspector->details->has_value(); }));
        // Comparing the whole list proves both that one request was made and that it was for the
        // selected volume.
        EXPECT_EQ(diagnostics->records(), std::vector<MountRecord>{**inspector->selectedRecord});
    } else {
        // Lets queued work run first, so that an unwanted request would have been counted.
        settle();
        EXPECT_EQ(diagnostics->calls(), 0);
    }
}

// The row names become test names, so they must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, InspectorSelectionTest, ::testing::ValuesIn(kSelectionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Starts from the plain case: one share in the library, mounted where it belongs. The inspector is
// not opened, so a test can script the services first.
class InspectorModelTest : public InspectorTest {
  protected:
    InspectorModelTest() {
        setLibrary({media});
        model->mountRecords.set({recordOf(media)});
    }
    // Declared after the constructor but initialised before its body runs, so the body may use it.
    const Share media = makeShare("Media");
};

// Covers both hidden states: before the first start() and after stop(). In between, the model is
// shown once to prove that it was able to load.
TEST_F(InspectorModelTest, AHiddenModelLoadsNothingAndIgnoresTheAppModel) {
    inspector = ShareInspectorModel::make(media.id, model, Section::connection);
    model->mountRecords.set({recordOf(media, "0:78")});
    setLibrary({media});
    inspector->refreshConnection();
    inspector->refreshActivity();
    inspector->refreshProcesses();
    // Nothing is loaded yet, but the choice is remembered: after start() below it is the process
    // report that arrives.
    inspector->select(Section::apps);
    settle();
    // Counts cannot be negative, so a sum of 0 means that none of the three services was asked.
    EXPECT_EQ(diagnostics->calls() + processInspector->calls() + activity->fetches(), 0);
    EXPECT_FALSE(inspector->selectedRecord->has_value());
    EXPECT_FALSE(inspector->explanation->has_value());
    // A pending timer would mean that the refresh loop runs while the model is hidden.
    EXPECT_EQ(executor.pendingTimerCount(), 0u);

    // After stop as before start.
    inspector->start();
    // The activity is fetched on start although the apps section is the one shown.
    ASSERT_TRUE(
        waitFor([&] { return inspector->processes->has_value() && activity->fetches() == 1; }));
    inspector->stop();
    // Taken after stop(), so that any later request shows as a difference.
    const int calls = diagnostics->calls() + processInspector->calls() + activity->fetches();
    // With the volume gone, a shown model would drop its selection; a stopped one must keep it.
    model->mountRecords.set({});
    inspector->refreshProcesses();
    executor.advance(20);
    settle();
    EXPECT_EQ(diagnostics->calls() + processInspector->calls() + activity->fetches(), calls);
    EXPECT_TRUE(inspector->selectedRecord->has_value()) << "the selection stays as it was";
}

TEST_F(InspectorModelTest, StartingTwiceLoadsOnceAndRunsOneLoop) {
    open(media);
    // open() has already started the inspector, so this is the second start.
    inspector->start();
    ASSERT_TRUE(
        waitFor([&] { return inspector->details->has_value() && activity->fetches() == 1; }));
    settle();
    EXPECT_EQ(diagnostics->calls(), 1);
    EXPECT_EQ(executor.pendingTimerCount(), 1u) << "one refresh loop";
    // One interval must bring exactly one more read, from 1 to 2; a second loop would have made it
    // 3.
    executor.advance(ShareInspectorModel::refreshInterval);
    ASSERT_TRUE(
        waitFor([&] { return diagnostics->calls() == 2 && !inspector->isReadingConnection(); }));
    settle();
    EXPECT_EQ(diagnostics->calls(), 2);
    EXPECT_EQ(activity->fetches(), 1) << "only the connection is read periodically";
}

TEST_F(InspectorModelTest, TheLoopNeverStartsASecondRequestWhileOneRuns) {
    diagnostics->hold();
    open(media);
    ASSERT_TRUE(waitFor([&] { return diagnostics->waiting() == 1; }));
    // Three ticks pass while arrival 0 is still held. Had the loop asked again, calls() would have
    // risen, since it counts requests on arrival.
    executor.advance(ShareInspectorModel::refreshInterval * 3);
    settle();
    EXPECT_EQ(diagnostics->calls(), 1);

    diagnostics->release(0);
    ASSERT_TRUE(waitFor([&] { return inspector->details->has_value(); }));
    EXPECT_FALSE(inspector->isReadingConnection());
    // The answer came at the third interval in virtual time, so the next read is due at the
    // fourth. Half a unit earlier there is none, and the remaining 0.5 brings it.
    executor.advance(ShareInspectorModel::refreshInterval - 0.5);
    settle();
    EXPECT_EQ(diagnostics->calls(), 1);
    executor.advance(0.5);
    ASSERT_TRUE(waitFor([&] { return diagnostics->calls() == 2; }));

    // Other sections are not refreshed periodically.
    diagnostics->release(1);
    inspector->select(Section::activity);
    // Long enough for three more reads if the loop ignored the section.
    executor.advance(ShareInspectorModel::refreshInterval * 3);
    settle();
    EXPECT_EQ(diagnostics->calls(), 2);
    EXPECT_EQ(processInspector->calls(), 0);
}

// The double does not honour cancellation here, so the late result really arrives and has to be
// rejected by the model itself.
TEST_F(InspectorModelTest, DetailsOfALeftSectionAreDroppedAndReturningReadsAgain) {
    diagnostics->hold();
    open(media);
    ASSERT_TRUE(waitFor([&] { return diagnostics->waiting() == 1; }));
    inspector->select(Section::activity);
    diagnostics->release(0);
    // This shows only that the request was freed; settling afterwards gives its result the time to
    // be delivered and, wrongly, shown.
    ASSERT_TRUE(waitFor([&] { return diagnostics->waiting() == 0; }));
    settle();
    EXPECT_FALSE(inspector->details->has_value());

    inspector->select(Section::connection);
    ASSERT_TRUE(waitFor([&] { return diagnostics->waiting() == 1; }));
    diagnostics->release(1);
    ASSERT_TRUE(waitFor([&] { return inspector->details->has_value(); }));
    // The details carry the arrival number as their capture time, so 1 proves that they come from
    // the second read and not from the dropped one.
    EXPECT_EQ(inspector->details.value()->capturedAt, 1);
}

// Being shown again is not enough to accept a result: it must belong to the current run. Stopping
// does not end the held request, so after the restart two are waiting.
TEST_F(InspectorModelTest, AResultFromBeforeStopIsDroppedEvenAfterTheNextStart) {
    diagnostics->hold();
    open(media);
    ASSERT_TRUE(waitFor([&] { return diagnostics->waiting() == 1; }));
    inspector->stop();
    inspector->start();
    ASSERT_TRUE(waitFor([&] { return diagnostics->waiting() == 2; }));
    // Answered out of order: the new request first, then the old one, which would overwrite
    // capture time 1 with 0 if it were accepted.
    diagnostics->release(1);
    ASSERT_TRUE(waitFor([&] { return inspector->details->has_value(); }));
    diagnostics->release(0);
    ASSERT_TRUE(waitFor([&] { return diagnostics->waiting() == 0; }));
    settle();
    EXPECT_EQ(inspector->details.value()->capturedAt, 1);
}

TEST_F(InspectorModelTest, ARecordChangeDropsTheOldVolumesResultsAndReadsTheNewOne) {
    processInspector->hold();
    open(media, Section::apps);
    ASSERT_TRUE(waitFor([&] { return processInspector->waiting() == 1; }));
    // Same share and path with another identifier, as after an unmount and a new mount. The model
    // must treat it as a different volume.
    const MountRecord remounted = recordOf(media, "0:99");
    model->mountRecords.set({remounted});
    // The new volume is read at once, without waiting for the held request for the old one.
    ASSERT_TRUE(waitFor([&] { return processInspector->waiting() == 2; }));
    EXPECT_EQ(inspector->selectedRecord.value(), remounted);
    EXPECT_EQ(processInspector->records().back(), remounted);

    // The old volume's report arrives while the new one is still awaited and must not be shown in
    // its place.
    processInspector->release(0);
    ASSERT_TRUE(waitFor([&] { return processInspector->waiting() == 1; }));
    settle();
    EXPECT_FALSE(inspector->processes->has_value());
    processInspector->release(1);
    ASSERT_TRUE(waitFor([&] { return inspector->processes->has_value(); }));
    // 100 plus arrival 1: the report belongs to the second request.
    EXPECT_EQ(inspector->processes.value()->processes.at(0).pid, 101);

    // A change that leaves the selection as it was reads nothing.
    setLibrary({media, makeShare("Other")});
    settle();
    EXPECT_EQ(processInspector->calls(), 2);

    // The volume goes: the selection, the report and its error go with it.
    model->mountRecords.set({});
    ASSERT_TRUE(waitFor([&] { return !inspector->selectedRecord->has_value(); }));
    EXPECT_FALSE(inspector->processes->has_value());
    EXPECT_EQ(
        inspector->explanation.value(),
        "The selected path /Volumes/Media is not mounted. Recent activity is still available.");
    EXPECT_EQ(processInspector->calls(), 2);
}

// "events" here is the fixture's record of reported events, apart from the inspector's own list.
// The steps take it from 1 (first failure) through 1 (repeat) and a success to 2 (next failure),
// then to 3 for the process request.
TEST_F(InspectorModelTest, AFailureIsReportedOnceUntilASuccess) {
    const std::string unavailable = "Connection details are unavailable. Refresh to try again.";
    diagnostics->script([&](const MountRecord&, int) -> ConnectionDetails {
        throw PondrixError::message(unavailable);
    });
    open(media);
    ASSERT_TRUE(waitFor([&] { return inspector->connectionError.value() == unavailable; }));
    ASSERT_TRUE(waitFor([&] { return events->count() == 1; }));
    const ConnectionEvent recorded = events->events().at(0);
    EXPECT_EQ(recorded.shareID, media.id);
    EXPECT_EQ(recorded.kind, Kind::diagnosticFailed);
    EXPECT_EQ(recorded.source, ConnectionEvent::Source::diagnostic);
    EXPECT_EQ(recorded.reason, ConnectionEventReason::mountStatusUnavailable);

    // The same failure again: the error stays on show, but no second event is recorded.
    inspector->refreshConnection();
    ASSERT_TRUE(
        waitFor([&] { return diagnostics->calls() == 2 && !inspector->isReadingConnection(); }));
    settle();
    EXPECT_EQ(events->count(), 1u);

    // A success clears the error and ends the run of failures, so the next one counts as new.
    diagnostics->script(detailsOf);
    inspector->refreshConnection();
    ASSERT_TRUE(waitFor([&] { return inspector->details->has_value(); }));
    EXPECT_FALSE(inspector->connectionError->has_value());

    diagnostics->script([&](const MountRecord&, int) -> ConnectionDetails {
        throw PondrixError::message(unavailable);
    });
    inspector->refreshConnection();
    ASSERT_TRUE(waitFor([&] { return events->count() == 2; }));
    // A failure also removes the details read before it, so that old data does not stand beside
    // the error.
    EXPECT_FALSE(inspector->details->has_value());

    // The process request keeps its own count.
    processInspector->script([](const MountRecord&, int) -> BusyProcessReport {
        throw PondrixError::message("Process details could not be read. Refresh to try again.");
    });
    // The connection has already failed and been reported at this point. The process failure must
    // still be recorded, and its own repeat below must not.
    inspector->select(Section::apps);
    ASSERT_TRUE(waitFor([&] { return events->count() == 3; }));
    EXPECT_EQ(inspector->processError.value(),
              "Process details could not be read. Refresh to try again.");
    inspector->refreshProcesses();
    ASSERT_TRUE(waitFor([&] { return processInspector->calls() == 2; }));
    settle();
    EXPECT_EQ(events->count(), 3u);
}

// Opening the inspector on a mounted share writes to its activity only what happened to the
// share. A system that cannot report a session fails alike on every look: the inspector says so,
// and the share's activity stays as it was, however often the inspector is opened.
TEST_F(InspectorModelTest, OpeningRecordsOnlyAFailureThatTellsOfTheShare) {
    using Answer = ScriptedDiagnostics::Answer;
    const struct {
        const char* name;
        Answer answer;
        std::string error;
        // Events expected from one opening; the check multiplies it by the number of openings so
        // far.
        std::size_t recordedPerOpen;
    } cases[] = {
        {"no session tool on this system",
         [](const MountRecord&, int) -> ConnectionDetails { throw ConnectionDetailsUnsupported(); },
         ConnectionDetailsUnsupported().description(), 0},
        {"the tool failed on this volume",
         [](const MountRecord&, int) -> ConnectionDetails {
             throw PondrixError::message(
                 "Connection details are unavailable. Refresh to try again.");
         },
         "Connection details are unavailable. Refresh to try again.", 1},
        {"the mount changed under the request",
         [](const MountRecord&, int) -> ConnectionDetails {
             throw PondrixError::message("This mount changed. Refresh its connection details.");
         },
         "This mount changed. Refresh its connection details.", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The recorded events add up over the cases, so each is measured from its own start: 0 for
        // the first two and 2 for the third.
        const std::size_t before = events->count();
        diagnostics->script(c.answer);
        // Two looks tell the difference between "never recorded" and "recorded once": a case with
        // 1 per opening must reach 2 after the second.
        for (int look = 1; look <= 2; ++look) {
            const int calls = diagnostics->calls();
            // Makes a fresh inspector, which knows nothing of the failure its predecessor
            // reported, so a failure that tells of the share is recorded again.
            open(media);
            ASSERT_TRUE(waitFor(
                [&] { return diagnostics->calls() > calls && !inspector->isReadingConnection(); }));
            settle();
            EXPECT_EQ(inspector->connectionError.value(), c.error);
            EXPECT_EQ(events->count() - before, c.recordedPerOpen * look);
            inspector->stop();
        }
    }
}

// "Refresh" stays beside every failure a later try may mend, and goes only while the failure
// says that this system cannot report a session at all; a success or another volume brings it
// back.
TEST_F(InspectorModelTest, OnlyAFailureNoRefreshMendsTakesTheRefreshAway) {
    const std::string unavailable = "Connection details are unavailable. Refresh to try again.";
    const std::string unsupported = ConnectionDetailsUnsupported().description();
    using Answer = ScriptedDiagnostics::Answer;
    const Answer fails = [&](const MountRecord&, int) -> ConnectionDetails {
        throw PondrixError::message(unavailable);
    };
    const Answer cannot = [](const MountRecord&, int) -> ConnectionDetails {
        throw ConnectionDetailsUnsupported();
    };
    // The order matters, as each step starts from the state the one before left: the refresh goes,
    // stays away, returns with an answer, goes again and returns with an ordinary failure.
    const struct {
        const char* name;
        Answer answer;
        std::optional<std::string> error;
        bool offered;
    } steps[] = {
        {"the tool failed", fails, unavailable, true},
        {"no tool", cannot, unsupported, false},
        {"no tool again", cannot, unsupported, false},
        {"answers", detailsOf, std::nullopt, true},
        {"no tool after an answer", cannot, unsupported, false},
        {"the tool failed after no tool", fails, unavailable, true},
    };
    open(media);
    for (const auto& step : steps) {
        diagnostics->script(step.answer);
        // Read anew in each step, so that the wait is for this step's request and not an earlier
        // one.
        const int before = diagnostics->calls();
        inspector->refreshConnection();
        ASSERT_TRUE(waitFor([&] {
            return diagnostics->calls() > before && !inspector->isReadingConnection();
        })) << step.name;
        EXPECT_EQ(inspector->connectionError.value(), step.error) << step.name;
        EXPECT_EQ(inspector->offersConnectionRefresh.value(), step.offered) << step.name;
    }

    // Another volume is another question: until it is asked, a refresh is offered.
    diagnostics->script(cannot);
    inspector->refreshConnection();
    ASSERT_TRUE(waitFor([&] { return !inspector->offersConnectionRefresh.value(); }));
    // Held before the record changes, so the new volume's request stays unanswered and the state
    // in between can be checked.
    diagnostics->hold();
    model->mountRecords.set({recordOf(media, "0:78")});
    ASSERT_TRUE(waitFor([&] { return diagnostics->waiting() == 1; }));
    // The error belonged to the old volume and is dropped as soon as the selection changes, not
    // when the next answer comes.
    EXPECT_FALSE(inspector->connectionError->has_value());
    EXPECT_TRUE(inspector->offersConnectionRefresh.value());
}

TEST_F(InspectorModelTest, ACancelledRequestIsNeverReported) {
    // Set before the request is made, so its wait ends with a CancellationError when it is
    // superseded.
    diagnostics->honourCancellation();
    diagnostics->hold();
    open(media);
    ASSERT_TRUE(waitFor([&] { return diagnostics->waiting() == 1; }));
    inspector->refreshConnection();  // supersedes and cancels the first
    // Two calls with one waiting means that the first has left through cancellation; had it
    // ignored the stop, two would be waiting.
    ASSERT_TRUE(waitFor([&] { return diagnostics->calls() == 2 && diagnostics->waiting() == 1; }));
    diagnostics->letGo();
    ASSERT_TRUE(waitFor([&] { return inspector->details->has_value(); }));
    settle();
    // A cancellation is neither recorded as an event nor shown as an error.
    EXPECT_EQ(events->count(), 0u);
    EXPECT_FALSE(inspector->connectionError->has_value());
}

TEST_F(InspectorModelTest, ActivityShowsTheNewestFirstAndClearsOrResetsTheLog) {
    // The dates are 100 and 200, with another share's event at 150 between them. The log returns
    // this share's events in the order they were added, so the newest-first order has to come from
    // the inspector.
    const ConnectionEvent older = eventOf(media.id, Kind::mounting, 100);
    const ConnectionEvent newer = eventOf(media.id, Kind::mounted, 200);
    activity->add(older);
    activity->add(eventOf(Uuid::random(), Kind::mounted, 150));
    activity->add(newer);
    activity->setWarning(
        "Connection activity could not be saved. Recent events remain available until the app "
        "closes.");
    open(media, Section::activity);
    ASSERT_TRUE(waitFor([&] { return inspector->events->size() == 2; }));
    EXPECT_EQ(inspector->events->at(0).id, newer.id);
    EXPECT_EQ(inspector->events->at(1).id, older.id);
    EXPECT_TRUE(inspector->activityWarning->has_value());
    // The activity section needs neither diagnostics nor process inspection, although a volume is
    // mounted.
    EXPECT_EQ(diagnostics->calls() + processInspector->calls(), 0);

    // A failed clear keeps the list and the selection and shows why.
    inspector->selectedEventID.set(newer.id);
    activity->failClear("Connection activity is damaged. Reset the event store to clear it.");
    finish(inspector->clearActivity());
    EXPECT_EQ(inspector->activityWarning.value(),
              "Connection activity is damaged. Reset the event store to clear it.");
    EXPECT_EQ(inspector->events->size(), 2u);
    EXPECT_EQ(inspector->selectedEventID.value(), newer.id);

    activity->failClear(std::nullopt);
    finish(inspector->clearActivity());
    EXPECT_FALSE(inspector->selectedEventID->has_value());
    // The selection is already gone when the task ends, but the list is awaited, as it may be read
    // again after that.
    ASSERT_TRUE(waitFor([&] { return inspector->events->empty(); }));
    // Clearing does not touch the log's own warning, so that warning replaces the text of the
    // failed clear.
    EXPECT_EQ(inspector->activityWarning.value(), activity->currentWarning());

    activity->failReset("The file could not be written.");
    finish(inspector->resetActivityStore());
    EXPECT_EQ(inspector->activityWarning.value(), "The file could not be written.");
    activity->failReset(std::nullopt);
    finish(inspector->resetActivityStore());
    // A successful reset removes the log's warning along with its events, so nothing is left to
    // show.
    ASSERT_TRUE(waitFor([&] { return !inspector->activityWarning->has_value(); }));
}

TEST_F(InspectorModelTest, ClearAndResetStillReachTheLogOnceTheAppModelIsGone) {
    activity->add(eventOf(media.id, Kind::mounted, 100));
    open(media, Section::activity);
    ASSERT_TRUE(waitFor([&] { return inspector->events->size() == 1; }));
    // The inspector was made with this app model and is not given the next one, so what follows
    // must work without it.
    model->stop();
    model.reset();
    model = AppModel::make(executor, inspectorServices());  // for the teardown
    finish(inspector->clearActivity());
    ASSERT_TRUE(waitFor([&] { return inspector->events->empty(); }));
    // Asks the log itself: an empty list in the inspector alone would not prove that the events
    // were erased.
    EXPECT_TRUE(activity->fetchEvents(media.id).empty());
    // Makes the inspector look for its share again. Without an app model there is no library to
    // find it in, so it explains itself as for a removed share.
    inspector->refreshConnection();
    EXPECT_EQ(inspector->explanation.value(),
              "This share was removed from the library. Its recent activity is still available.");
}

TEST_F(InspectorModelTest, WithoutServicesNothingLoadsAndNoErrorShows) {
    AppModel::Services bare = services();
    // The app model is rebuilt without the inspector's three services. Library and records set by
    // the constructor went with the old one and are set again below.
    model->stop();
    model = AppModel::make(executor, bare);
    setLibrary({media});
    model->mountRecords.set({recordOf(media)});
    open(media);
    // The selection comes from the library and the mount records alone, so it works without any of
    // the services.
    EXPECT_TRUE(inspector->selectedRecord->has_value());
    inspector->select(Section::apps);
    inspector->select(Section::activity);
    // With no log to clear, the task must still come to its end.
    finish(inspector->clearActivity());
    settle();
    EXPECT_FALSE(inspector->details->has_value());
    EXPECT_FALSE(inspector->processes->has_value());
    EXPECT_TRUE(inspector->events->empty());
    EXPECT_FALSE(inspector->activityWarning->has_value());
    EXPECT_FALSE(inspector->connectionError->has_value());
}

TEST(ShareInspectorSectionTest, RawValuesAreTheOnlyNames) {
    using Section = ShareInspectorModel::Section;
    EXPECT_EQ(ShareInspectorModel::sectionFromRawValue("Connection"), Section::connection);
    EXPECT_EQ(ShareInspectorModel::sectionFromRawValue("Activity"), Section::activity);
    EXPECT_EQ(ShareInspectorModel::sectionFromRawValue("Apps using this share"), Section::apps);
    // The enumerator's own name is not accepted, and neither is a trailing space: the text must
    // match exactly, or the result is empty.
    EXPECT_EQ(ShareInspectorModel::sectionFromRawValue("apps"), std::nullopt);
    EXPECT_EQ(ShareInspectorModel::sectionFromRawValue("Connection "), std::nullopt);
}

}  // namespace
}  // namespace drivlet::testing
