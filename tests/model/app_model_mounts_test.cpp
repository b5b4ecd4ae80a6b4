// Mount runs of the app model: the leases taken in the caller's turn, every stage's texts,
// reasons and events, the order of the service calls, cancellation, and the leases given back
// after every run.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "library/mount_failure.hpp"
#include "library/pondrix_error.hpp"
#include "model/mount_run_fixture.hpp"

namespace drivlet::testing {
namespace {

using EventKind = ConnectionEvent::Kind;
using Reason = ConnectionEventReason;

// Expected word for word in two places: when preparing is refused outright because an update is
// installing, and when an update begins while a run is already under way and its mount passes
// notice it.
const std::string kUpdateBlocksMount = "An app update is being installed.";
// Expected when the table read before mounting already holds a record that cannot be tied to the
// account. Its reason, ambiguousMount, is the same as that of kUnconfirmed, so the text is what
// tells the two situations apart.
const std::string kAmbiguous =
    "The mounted volume’s account cannot be verified. Check it in the file manager.";
const std::string kNoPassword =
    "No password is saved for this share. Choose Edit… and enter it under Password.";
// Expected when the mount call returned normally but its record lacks the user or names another
// path, so the failure is found after the service has done its work.
const std::string kUnconfirmed =
    "The connection did not confirm the requested server, account and mount location. Refresh "
    "status and check the selected path.";

// Keeps the recorded order and any repeats, so comparing the result with a list checks the
// sequence and the count at once.
std::vector<std::string> kinds(const std::vector<ConnectionEvent>& events) {
    std::vector<std::string> found;
    for (const ConnectionEvent& event : events) found.emplace_back(toString(event.kind));
    return found;
}

// Builds a record that agrees with the share in server, share name, user and requested path. Tests
// get a mismatch by changing a single field of it, and two mounts of one share by passing
// different identifiers, such as "0:1" and "0:2".
MountRecord recordAt(const Share& share, std::string identifier = "0:9") {
    return MountRecord{share.server, share.shareName, share.username,
                       LibraryValidation::requestedPath(share), std::move(identifier)};
}

// --- Leases taken in the caller's turn -----------------------------------------------------

TEST_F(MountRunTest, PreparingTakesOneManualLeasePerIdentityInOrderAndClearsOldErrors) {
    Share one = share("One");
    Share two = share("Two");
    // The same identity as One under another name: its key is One's.
    Share twin = Share(Uuid::random(), "Twin", "NAS", "one", "ALICE", "Twin", false);
    load({one, two, twin});
    // Both shares start with an old text and an old reason, so the checks below can tell a cleared
    // entry (One, which gets a lease) from one left alone (Two, which does not).
    model->operationErrors.set({{one.id, "old"}, {two.id, "old"}});
    model->operationFailureReasons = {{one.id, Reason::unknown}, {two.id, Reason::busy}};

    // Two is owned by another operation: left out, and its old text stays.
    const auto other = model->operationCoordinator->acquire({model->operationKey(two)},
                                                            MountOperationKind::normalUnmount);
    ASSERT_TRUE(other);

    // Four requests leave one prepared mount: the first One takes its key, Two's key belongs to
    // the unmount above, and the second One and Twin ask for the key that the first One has just
    // taken.
    const std::vector<PreparedMount> prepared = model->prepareMounts({one, two, one, twin});
    ASSERT_EQ(prepared.size(), 1u);
    EXPECT_EQ(prepared[0].share.id, one.id);
    EXPECT_EQ(prepared[0].lease.keys, std::set<MountOperationKey>{model->operationKey(one)});
    EXPECT_EQ(model->operationCoordinator->kind(model->operationKey(one)),
              MountOperationKind::manualMount);
    EXPECT_EQ(errorText(one), std::nullopt);
    EXPECT_EQ(reason(one), std::nullopt);
    EXPECT_EQ(errorText(two), "old");
    EXPECT_EQ(reason(two), Reason::busy);
    // Synchronous: taken before anything ran on the executor.
    EXPECT_TRUE(leaseHeld(one));

    // No run was started to give the leases back, so the test returns what prepareMounts handed to
    // it. The unmount's lease is separate and is released by its own holder.
    model->releaseMountLeases(prepared);
    model->operationCoordinator->release(*other);
    EXPECT_FALSE(leaseHeld(one));
}

TEST_F(MountRunTest, PreparingDuringAnUpdatePreparesNothingAndSaysWhy) {
    Share one = share("One");
    Share two = share("Two");
    load({one, two});
    model->isInstallingUpdate.set(true);

    EXPECT_TRUE(model->prepareMounts({one, two}).empty());
    // An empty result alone would not show who was refused: both requested shares must carry the
    // text and the configuration reason, and neither may be left holding a lease.
    for (const Share& s : {one, two}) {
        EXPECT_EQ(errorText(s), kUpdateBlocksMount);
        EXPECT_EQ(reason(s), Reason::configuration);
        EXPECT_FALSE(leaseHeld(s));
    }
}

TEST_F(MountRunTest, AnEmptyPreparedListReturnsAtOnce) {
    load({share("One")});
    // The mark and the save count are taken after loading, so the comparison below covers just
    // this run. Even the table read that opens a normal run must be absent.
    const std::size_t mark = mounts->log().size();
    const int saves = intents->saves();
    // Run as a tracked operation, so that its end can be seen when operationTasks becomes empty.
    model->runOperation(model->performManualMounts({}));
    ASSERT_TRUE(waitFor([&] { return model->operationTasks.empty(); }));
    settle();
    EXPECT_TRUE(logSince(mark).empty());
    EXPECT_EQ(intents->saves(), saves);
    EXPECT_EQ(events->count(), 0u);
}

// --- One share through every stage ----------------------------------------------------------

struct StageCase {
    // Also serves as the suffix of the generated test's name, so it must be unique and consist of
    // letters and digits.
    const char* name;
    MountInteraction interaction = MountInteraction::manual;
    // Changes the share before the library is saved.
    std::function<void(Share&)> shape{};
    // On by default, because a share that needs a password and has none saved is stopped before
    // folder preparation and would hide the later stages.
    bool savePassword = true;
    // Sets the scene once the model has loaded.
    std::function<void(RecordingMountService&, const Share&)> arrange{};
    // The share is paused, and saving the pause state fails from then on.
    bool pausedAndStoreFails = false;
    // Left empty, the text and the reason are expected to be absent after the run; they are not
    // skipped by the checks.
    std::optional<std::string> text{};
    std::optional<Reason> reason{};
    // The exact mount events in order; an empty list means that the run must record none for the
    // share.
    std::vector<std::string> events{};
    bool mountCalled = false;
    // The failure event carries a duration (only failures of the mount pass do).
    bool failureHasDuration = false;
    std::optional<std::string> notice{};
};

// GoogleTest finds this overload by argument-dependent lookup when it prints a parameter. Without
// it, a failing case would be shown as the raw bytes of the struct.
void PrintTo(const StageCase& c, std::ostream* out) {
    *out << c.name;
}

class MountStageTest : public MountRunTest, public ::testing::WithParamInterface<StageCase> {};

// One body serves all stages. It shapes the share, loads the model, arranges the service, runs one
// mount, and then compares the text, reason, notice, events, mount calls and leases with the case.
// A new stage therefore needs a table entry and no new test code.
TEST_P(MountStageTest, WritesTheStagesTextReasonAndEvents) {
    const StageCase& c = GetParam();
    Share s = share("Media");
    if (c.shape) c.shape(s);
    if (c.pausedAndStoreFails) {
        // Paused before the model starts, so that no automatic attempt runs first.
        s.autoReconnect = true;
        intents->save({s.id});
    }
    // The third argument lists the shares that are to have no saved password, hence the seemingly
    // reversed choice: an empty list when the password is to be saved, this share's id when it is
    // not.
    load({s}, {}, c.savePassword ? std::vector<Uuid>{} : std::vector<Uuid>{s.id});
    // Switched on after loading, because the save that paused the share above has to succeed
    // first. From here on, storing the resumed state fails.
    if (c.pausedAndStoreFails) intents->failSaves(true);
    // Done after loading, so that the scripted table or failure meets the mount run and not the
    // model's start.
    if (c.arrange) c.arrange(*mounts, s);

    mountAndWait({s}, c.interaction);
    // Waits for at least the expected number of events, since they may arrive after the run has
    // ended. It does not stop the test on a timeout, so the comparisons below still show which
    // events did come.
    EXPECT_TRUE(waitFor([&] { return mountEventsOf(s).size() >= c.events.size(); }));

    EXPECT_EQ(errorText(s), c.text);
    EXPECT_EQ(reason(s), c.reason);
    EXPECT_EQ(model->notice.value(), c.notice);
    const std::vector<ConnectionEvent> recorded = mountEventsOf(s);
    EXPECT_EQ(kinds(recorded), c.events);
    for (const ConnectionEvent& event : recorded) {
        // Holds for the cases with the automatic interaction too: that setting changes how the
        // service is called and where a failed resume is shown, not the source written into the
        // event.
        EXPECT_EQ(event.source, ConnectionEvent::Source::manual);
        EXPECT_EQ(event.retryAt, std::nullopt);
        if (event.kind == EventKind::mounting) {
            EXPECT_EQ(event.duration, std::nullopt);
        }
        if (event.kind == EventKind::mountFailed) {
            // The reason in the event and the reason kept in the model for the share must agree;
            // both are compared with the same field of the case.
            EXPECT_EQ(event.reason, c.reason);
            EXPECT_EQ(event.duration.has_value(), c.failureHasDuration);
        }
    }
    EXPECT_EQ(mounts->mountCalls(), c.mountCalled ? 1 : 0);
    EXPECT_FALSE(leaseHeld(s));
    EXPECT_TRUE(model->activeIdentities->empty());
    // A record that fails verification stays mounted.
    for (const std::string& call : mounts->log()) EXPECT_FALSE(call.starts_with("unmount"));
}

// Cases whose events begin with "mounting" reached the mount pass, so the service is called and a
// failure has a duration. Cases with a lone "mountFailed" were stopped by the check or by folder
// preparation and have neither. The two resume cases differ in interaction alone: a manual run
// puts the store's error in the notice, an automatic one puts it on the share. The table copies
// kAmbiguous and its neighbours while it is initialised, so it must stay below them.
const StageCase kStageCases[] = {
    {.name = "Mounts", .events = {"mounting", "mounted"}, .mountCalled = true},
    {.name = "ResumeFailsForTheMainWindow",
     .pausedAndStoreFails = true,
     .notice = "The disk is full."},
    {.name = "ResumeFailsForTheControlInterface",
     .interaction = MountInteraction::automatic,
     .pausedAndStoreFails = true,
     .text = "The disk is full.",
     .reason = Reason::configuration},
    {.name = "FirstRefreshFails",
     .arrange =
         [](RecordingMountService& m, const Share&) {
             // The run ends with no text, reason, event or notice and without a mount call: a
             // failed opening read is not blamed on the share.
             m.failReads(std::make_exception_ptr(Error("The mount table is gone.")));
         }},
    {.name = "TwoMatchingMounts",
     .arrange =
         [](RecordingMountService& m, const Share& s) {
             // The two records differ in their identifier alone, so both match the share. The run
             // refuses to pick one and stops before preparing a folder.
             m.setTable({recordAt(s, "0:1"), recordAt(s, "0:2")});
         },
     .text = kAmbiguous,
     .reason = Reason::ambiguousMount,
     .events = {"mountFailed"}},
    {.name = "OneMatchingMountWithoutAUser",
     .arrange =
         [](RecordingMountService& m, const Share& s) {
             MountRecord record = recordAt(s);
             // Server, share name and path still match, but the account can no longer be compared.
             // The share counts as neither mounted nor free; the AlreadyMounted case uses the same
             // record with its user and ends without any error.
             record.username.reset();
             m.setTable({record});
         },
     .text = kAmbiguous,
     .reason = Reason::ambiguousMount,
     .events = {"mountFailed"}},
    {.name = "AlreadyMounted",
     .arrange = [](RecordingMountService& m, const Share& s) { m.setTable({recordAt(s)}); }},
    {.name = "PasswordNotSaved",
     .savePassword = false,
     .text = kNoPassword,
     .reason = Reason::credentialsUnavailable,
     .events = {"mountFailed"}},
    {.name = "GuestNeedsNoPassword",
     .shape = [](Share& s) { s.connectAs = ShareConnectAs::guest; },
     .savePassword = false,
     .events = {"mounting", "mounted"},
     .mountCalled = true},
    {.name = "MountFails",
     .arrange =
         [](RecordingMountService& m, const Share&) {
             // The return type is written out because the body only throws; left to deduction it
             // would be void instead of a MountRecord.
             m.scriptMount("Media", [](const Share&) -> MountRecord {
                 // The second argument becomes the share's text. The status, error number and
                 // command output travel in the event, which the group test with the failing
                 // second share checks value by value.
                 throw MountFailure(Reason::authentication, "The password was not accepted.",
                                    0xC000006Du, 13, "mount_smbfs: Authentication error");
             });
         },
     .text = "The password was not accepted.",
     .reason = Reason::authentication,
     .events = {"mounting", "mountFailed"},
     .mountCalled = true,
     .failureHasDuration = true},
    {.name = "MountFindsTheShareBusy",
     .arrange =
         [](RecordingMountService& m, const Share&) {
             // This error gives the reason busy, whereas a plain Error with nothing but a message
             // ends as unknown in the folder cases below.
             m.scriptMount("Media", [](const Share&) -> MountRecord {
                 throw PondrixError::busy("/Volumes/Media");
             });
         },
     .text = PondrixError::busy("/Volumes/Media").description(),
     .reason = Reason::busy,
     .events = {"mounting", "mountFailed"},
     .mountCalled = true,
     .failureHasDuration = true},
    {.name = "MountedRecordWithoutAUser",
     .arrange =
         [](RecordingMountService& m, const Share&) {
             m.scriptMount("Media", [](const Share& s) {
                 MountRecord record = recordAt(s);
                 // The service reports success here, yet the run treats the result as a failure
                 // because the account is not confirmed. The events are therefore "mounting" and
                 // "mountFailed", with a duration.
                 record.username.reset();
                 return record;
             });
         },
     .text = kUnconfirmed,
     .reason = Reason::ambiguousMount,
     .events = {"mounting", "mountFailed"},
     .mountCalled = true,
     .failureHasDuration = true},
    {.name = "MountedRecordAtAnotherPath",
     .arrange =
         [](RecordingMountService& m, const Share&) {
             m.scriptMount("Media", [](const Share& s) {
                 MountRecord record = recordAt(s);
                 // The user, server and share name are all correct, so this case fails on the path
                 // alone: a volume that landed at the requested path plus "-1" is not accepted as
                 // the requested mount.
                 record.path += "-1";
                 return record;
             });
         },
     .text = kUnconfirmed,
     .reason = Reason::ambiguousMount,
     .events = {"mounting", "mountFailed"},
     .mountCalled = true,
     .failureHasDuration = true},
    {.name = "OwnFolderPreparationFails",
     .arrange =
         [](RecordingMountService& m, const Share&) {
             // Throws whatever list it is given, so preparing the share cannot succeed in a batch
             // or alone. The error carries no reason of its own, hence unknown.
             m.scriptPrepare([](const std::vector<Share>&) {
                 throw Error("The mount folder could not be created.");
             });
         },
     .text = "The mount folder could not be created.",
     .reason = Reason::unknown,
     .events = {"mountFailed"}},
    {.name = "AdministratorPromptDeclined",
     .arrange =
         [](RecordingMountService& m, const Share&) {
             // The phrase about administrator permission stands after a prefix here, and the text
             // must reach the share unchanged. With a single share the outcome looks like an
             // ordinary folder failure; what the phrase changes for several shares is tested in
             // the group tests.
             m.scriptPrepare([](const std::vector<Share>&) {
                 throw Error("Mount folders: Administrator permission denied.");
             });
         },
     .text = "Mount folders: Administrator permission denied.",
     .reason = Reason::unknown,
     .events = {"mountFailed"}},
    {.name = "AuthorizationRequiredForFolders",
     .interaction = MountInteraction::automatic,
     .arrange =
         [](RecordingMountService& m, const Share&) {
             m.scriptPrepare([](const std::vector<Share>&) {
                 // Unlike a plain Error, a MountFailure keeps its own reason even when it comes
                 // from folder preparation rather than from the mount call.
                 throw MountFailure(Reason::authorizationRequired,
                                    "This service requires a manual connection.");
             });
         },
     .text = "This service requires a manual connection.",
     .reason = Reason::authorizationRequired,
     .events = {"mountFailed"}},
};

// Names the tests after the cases instead of by index, so a failure report points straight at the
// stage.
INSTANTIATE_TEST_SUITE_P(Stages, MountStageTest, ::testing::ValuesIn(kStageCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Several shares in one run ----------------------------------------------------------------

class GroupRunTest : public MountRunTest {
  protected:
    // Filled in the body, when the three shares declared below already exist and have their ids.
    // The member order One, Two, Three is the order the runs are expected to follow.
    GroupRunTest() { group = ShareGroup{Uuid::random(), "Work", {one.id, two.id, three.id}}; }
    // The library lists the shares in another order than the group.
    void loadGroup() { load({three, one, two}, {group}); }
    // Gives the number of table reads already made, which is also the zero-based index that
    // holdRead takes for the next one. With two reads done, the run's own reads have the indices
    // 2, 3, 4 and so on, so adding 3 holds its fourth.
    int readsSoFar() const {
        int reads = 0;
        for (const std::string& call : mounts->log()) reads += call == "read" ? 1 : 0;
        return reads;
    }
    // Checks the coordinator and the published set separately: a lease could be free while the
    // interface still showed its share as busy.
    void expectLeasesFree() {
        for (const Share& s : {one, two, three}) EXPECT_FALSE(leaseHeld(s)) << s.name;
        EXPECT_TRUE(model->activeIdentities->empty());
    }

    Share one = share("One");
    Share two = share("Two");
    Share three = share("Three");
    ShareGroup group;
};

TEST_F(GroupRunTest, AGroupWhoseSecondFailsMountsTheOthersInMemberOrder) {
    loadGroup();
    mounts->scriptMount("One", [this](const Share& s) {
        // Moved inside the scripted mount, that is, between the "mounting" and the "mounted"
        // event, so One's duration must come out as exactly 3.0.
        clock->setWall(kWallStart + 3);  // the mount takes three seconds
        return recordAt(s, "0:1");
    });
    mounts->scriptMount("Two", [](const Share&) -> MountRecord {
        throw MountFailure(Reason::authentication, "The password was not accepted.", 0xC000006Du,
                           13, "Authentication error");
    });
    const std::size_t mark = mounts->log().size();

    // The run makes seven reads: one for the opening check and two around each of the three
    // mounts, the failed one included. Folders are prepared once for all three before the first
    // mount.
    mountAndWait(model->sharesInGroup(group));
    // Two events for each of the three shares; Two's failure does not end the run.
    ASSERT_TRUE(waitFor([&] { return events->count() == 6; }));

    // Two table reads between two mounts: each pass opens and closes with one.
    EXPECT_EQ(logSince(mark),
              (std::vector<std::string>{"read", "prepare One,Two,Three manual", "read",
                                        "mount One manual", "read", "read", "mount Two manual",
                                        "read", "read", "mount Three manual", "read"}));
    // Collected over all shares, because lists taken share by share could not show that One is
    // finished before Two begins.
    std::vector<std::string> order;
    for (const ConnectionEvent& event : events->events()) {
        const std::string name = event.shareID == one.id   ? "One"
                                 : event.shareID == two.id ? "Two"
                                                           : "Three";
        order.push_back(name + " " + std::string(toString(event.kind)));
    }
    EXPECT_EQ(order,
              (std::vector<std::string>{"One mounting", "One mounted", "Two mounting",
                                        "Two mountFailed", "Three mounting", "Three mounted"}));

    const std::vector<ConnectionEvent> first = eventsOf(one);
    EXPECT_EQ(first[1].duration, 3.0);
    const std::vector<ConnectionEvent> failed = eventsOf(two);
    EXPECT_EQ(failed[1].reason, Reason::authentication);
    // The status, error number and output come through as given to MountFailure, so the event
    // keeps details that the share's short text leaves out.
    EXPECT_EQ(failed[1].status, 0xC000006Du);
    EXPECT_EQ(failed[1].posixErrno, 13);
    EXPECT_EQ(failed[1].commandOutput, "Authentication error");
    EXPECT_TRUE(failed[1].duration.has_value());

    EXPECT_EQ(errorText(one), std::nullopt);
    EXPECT_EQ(errorText(two), "The password was not accepted.");
    EXPECT_EQ(reason(two), Reason::authentication);
    EXPECT_EQ(errorText(three), std::nullopt);
    EXPECT_TRUE(model->hasMountRecord(one));
    EXPECT_FALSE(model->hasMountRecord(two));
    EXPECT_TRUE(model->hasMountRecord(three));
    expectLeasesFree();
}

TEST_F(GroupRunTest, CancellingWhileTheSecondMountsEndsTheRunAfterItsClosingRefresh) {
    loadGroup();
    // Two's mount call will hang until it is cancelled or let go, which fixes the moment of
    // cancellation: One is done, Two is in flight, Three has not begun.
    mounts->holdMount("Two");
    const std::size_t mark = mounts->log().size();
    startMounts({one, two, three}, MountInteraction::manual);
    ASSERT_TRUE(waitFor([&] { return mounts->waiting() == 1; }));
    // Still held by the run while the mount is in flight.
    EXPECT_TRUE(leaseHeld(three));

    // Nothing lets the held mount go afterwards; cancelling alone has to end the wait.
    model->cancelOperations();
    ASSERT_TRUE(waitFor([&] { return model->operationTasks.empty(); }));
    ASSERT_TRUE(waitFor([&] { return events->count() == 4; }));
    settle();

    // The last "read" is Two's closing refresh, which still runs after the cancellation. There is
    // no further read, since Three's pass never opens.
    EXPECT_EQ(logSince(mark), (std::vector<std::string>{"read", "prepare One,Two,Three manual",
                                                        "read", "mount One manual", "read", "read",
                                                        "mount Two manual", "read"}));
    EXPECT_EQ(kinds(eventsOf(one)), (std::vector<std::string>{"mounting", "mounted"}));
    EXPECT_EQ(errorText(one), std::nullopt);
    const std::vector<ConnectionEvent> second = eventsOf(two);
    EXPECT_EQ(kinds(second), (std::vector<std::string>{"mounting", "mountFailed"}));
    EXPECT_EQ(second[1].reason, Reason::cancelled);
    EXPECT_TRUE(second[1].duration.has_value());
    EXPECT_EQ(errorText(two), CancellationError().description());
    EXPECT_EQ(reason(two), Reason::cancelled);
    // Three was prepared and leased but never begun, so it is not reported as cancelled: it has no
    // event, text or reason and merely gets its lease back.
    EXPECT_TRUE(eventsOf(three).empty());
    EXPECT_EQ(errorText(three), std::nullopt);
    EXPECT_EQ(reason(three), std::nullopt);
    expectLeasesFree();
}

TEST_F(GroupRunTest, CancellingBeforeTheSecondMountCallReportsItWithoutCallingTheService) {
    loadGroup();
    // The fourth read of the run opens the second share's pass.
    mounts->holdRead(readsSoFar() + 3);
    const std::size_t mark = mounts->log().size();
    startMounts({one, two, three}, MountInteraction::manual);
    ASSERT_TRUE(waitFor([&] { return mounts->waiting() == 1; }));
    model->cancelOperations();
    // The read is answered only after the cancellation, so the run goes on with a good table and
    // must notice the cancellation itself before calling the service.
    mounts->letGo();
    ASSERT_TRUE(waitFor([&] { return model->operationTasks.empty(); }));
    ASSERT_TRUE(waitFor([&] { return events->count() == 4; }));

    // Of the last two reads, the first is the held one that opens Two's pass and the second closes
    // it. The pass is closed, and "mounting" is recorded, although "mount Two" never appears.
    EXPECT_EQ(logSince(mark),
              (std::vector<std::string>{"read", "prepare One,Two,Three manual", "read",
                                        "mount One manual", "read", "read", "read"}));
    const std::vector<ConnectionEvent> second = eventsOf(two);
    EXPECT_EQ(kinds(second), (std::vector<std::string>{"mounting", "mountFailed"}));
    EXPECT_EQ(second[1].reason, Reason::cancelled);
    EXPECT_TRUE(second[1].duration.has_value());
    EXPECT_EQ(errorText(two), CancellationError().description());
    EXPECT_TRUE(eventsOf(three).empty());
    expectLeasesFree();
}

TEST_F(GroupRunTest, AFailedBatchPreparationFallsBackToOneByOneAndSkipsOnlyTheFailedShare) {
    loadGroup();
    mounts->scriptPrepare([](const std::vector<Share>& shares) {
        // Fails the batch of three but lets single calls through, which forces the one-by-one
        // path; the next line then makes Two alone fail there.
        if (shares.size() > 1) throw Error("The folder helper is not running.");
        if (shares[0].name == "Two") throw Error("Two’s mount folder is taken.");
    });
    const std::size_t mark = mounts->log().size();

    mountAndWait({one, two, three});
    // Two events each for One and Three, and a single one for Two, which never reaches the mount
    // pass.
    ASSERT_TRUE(waitFor([&] { return events->count() == 5; }));

    // After the one-by-one calls, only One and Three get a pass. That makes five reads: the
    // opening check and two for each of the two mounts.
    EXPECT_EQ(logSince(mark),
              (std::vector<std::string>{"read", "prepare One,Two,Three manual",
                                        "prepare One manual", "prepare Two manual",
                                        "prepare Three manual", "read", "mount One manual", "read",
                                        "read", "mount Three manual", "read"}));
    // The batch failure itself is reported nowhere.
    EXPECT_EQ(model->notice.value(), std::nullopt);
    EXPECT_EQ(errorText(one), std::nullopt);
    EXPECT_EQ(errorText(two), "Two’s mount folder is taken.");
    EXPECT_EQ(reason(two), Reason::unknown);
    const std::vector<ConnectionEvent> skipped = eventsOf(two);
    ASSERT_EQ(kinds(skipped), std::vector<std::string>{"mountFailed"});
    // No duration, because the failure happened before any mount began.
    EXPECT_EQ(skipped[0].duration, std::nullopt);
    EXPECT_EQ(kinds(eventsOf(three)), (std::vector<std::string>{"mounting", "mounted"}));
    expectLeasesFree();
}

// A cancellation during folder preparation marks every candidate, also one whose own
// preparation had succeeded, and mounts nothing; a share dropped by the check is no candidate.
TEST_F(GroupRunTest, ACancellationDuringFolderPreparationMarksEveryCandidate) {
    // The log field lists the calls expected after the opening table read, which is the same in
    // all cases and is added in the loop.
    struct Case {
        const char* name;
        std::function<void(const std::vector<Share>&)> prepare;
        std::string text;
        Reason reason;
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {"declined prompt in the batch",
         [](const std::vector<Share>&) {
             // The type is the same plain Error as the one for the helper that is not running; the
             // message alone differs. That one leads to single preparations, this one ends the run
             // after the batch call.
             throw Error("Administrator permission denied by the user.");
         },
         "Administrator permission denied by the user.",
         Reason::unknown,
         {"prepare One,Two,Three manual"}},
        {"authorisation refused for the second share alone",
         [](const std::vector<Share>& shares) {
             if (shares.size() > 1) throw Error("The folder helper is not running.");
             // The batch fails, One succeeds alone, and Two is refused. Three is then not even
             // tried, yet One and Three receive Two's text and reason too.
             if (shares[0].name == "Two")
                 throw MountFailure(Reason::authorizationRequired, "Authorization was refused.");
         },
         "Authorization was refused.",
         Reason::authorizationRequired,
         {"prepare One,Two,Three manual", "prepare One manual", "prepare Two manual"}},
        {"a cancelled service call",
         [](const std::vector<Share>&) { throw PondrixError::cancelled(); },
         PondrixError::cancelled().description(),
         Reason::unknown,
         {"prepare One,Two,Three manual"}},
    };
    Share mounted = share("Mounted");
    load({one, two, three, mounted});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one model and one service, so the table, texts and reasons are put back
        // before each. Otherwise a result of the previous case could satisfy the checks of the
        // next.
        mounts->setTable({recordAt(mounted)});
        model->operationErrors.set({});
        model->operationFailureReasons.clear();
        const std::size_t eventsBefore = events->count();
        mounts->scriptPrepare(c.prepare);
        const std::size_t mark = mounts->log().size();

        mountAndWait({mounted, one, two, three});
        // Events are not reset between cases, so the count is relative: one new event for each of
        // the three candidates and none for the mounted share.
        ASSERT_TRUE(waitFor([&] { return events->count() == eventsBefore + 3; }));

        std::vector<std::string> expectedLog = {"read"};
        expectedLog.insert(expectedLog.end(), c.log.begin(), c.log.end());
        EXPECT_EQ(logSince(mark), expectedLog);
        for (const Share& s : {one, two, three}) {
            EXPECT_EQ(errorText(s), c.text) << s.name;
            EXPECT_EQ(reason(s), c.reason) << s.name;
            const std::vector<ConnectionEvent> recorded = eventsOf(s);
            ASSERT_FALSE(recorded.empty());
            // Looks at the last event because the list still holds those of the earlier cases.
            EXPECT_EQ(recorded.back().kind, EventKind::mountFailed);
            EXPECT_EQ(recorded.back().reason, c.reason);
            EXPECT_EQ(recorded.back().duration, std::nullopt);
        }
        // Already in the table, this share leaves the run at the check: no text and no event, but
        // the lease taken for it must still be returned.
        EXPECT_EQ(errorText(mounted), std::nullopt);
        EXPECT_TRUE(eventsOf(mounted).empty());
        EXPECT_EQ(mounts->mountCalls(), 0);
        expectLeasesFree();
        EXPECT_FALSE(leaseHeld(mounted));
    }
}

TEST_F(GroupRunTest, CancellingTheTaskDuringTheBatchPreparationMarksEveryCandidateCancelled) {
    loadGroup();
    mounts->holdPreparation();
    startMounts({one, two, three}, MountInteraction::manual);
    ASSERT_TRUE(waitFor([&] { return mounts->waiting() == 1; }));
    model->cancelOperations();
    ASSERT_TRUE(waitFor([&] { return model->operationTasks.empty(); }));
    ASSERT_TRUE(waitFor([&] { return events->count() == 3; }));
    for (const Share& s : {one, two, three}) {
        // Cancelling the task gives the reason cancelled. The case above in which the service
        // itself throws PondrixError::cancelled ends as unknown, so the two kinds of cancellation
        // stay distinguishable.
        EXPECT_EQ(errorText(s), CancellationError().description());
        EXPECT_EQ(reason(s), Reason::cancelled);
        EXPECT_EQ(kinds(eventsOf(s)), std::vector<std::string>{"mountFailed"});
    }
    EXPECT_EQ(mounts->mountCalls(), 0);
    expectLeasesFree();
}

// An update that begins while the run waits stops it from mounting anything more; where it is
// noticed decides what the shares show.
enum class UpdateNoticed { byTheCheck, byTheMountPasses, byTheOneByOnePreparation };

class UpdateDuringRunTest : public GroupRunTest,
                            public ::testing::WithParamInterface<UpdateNoticed> {};

TEST_P(UpdateDuringRunTest, StopsFurtherMounts) {
    load({one, two});
    std::vector<std::string> expectedLog;
    std::optional<std::string> text;
    switch (GetParam()) {
        case UpdateNoticed::byTheCheck:
            // Holds the run's first read. The update is noticed as soon as it returns, so the run
            // ends there and the shares show nothing.
            mounts->holdRead(readsSoFar());
            expectedLog = {"read"};
            break;
        case UpdateNoticed::byTheMountPasses:
            mounts->holdPreparation();
            // The held preparation completes normally. Each share's pass then opens with one read,
            // finds the update and stops without a closing read, which gives two reads for two
            // shares. This is the one case that leaves a text.
            expectedLog = {"read", "prepare One,Two manual", "read", "read"};
            text = kUpdateBlocksMount;
            break;
        case UpdateNoticed::byTheOneByOnePreparation:
            mounts->holdPreparation();
            // The batch is held first and fails once it is let go. By then the update has begun,
            // so no single preparation may follow and no text is written.
            mounts->scriptPrepare([](const std::vector<Share>&) {
                throw Error("The folder helper is not running.");
            });
            expectedLog = {"read", "prepare One,Two manual"};
            break;
    }
    const std::size_t mark = mounts->log().size();
    startMounts({one, two}, MountInteraction::manual);
    ASSERT_TRUE(waitFor([&] { return mounts->waiting() == 1; }));
    // Set while the run is suspended in the held call and before that call is let go, so the
    // update falls within the intended stage and not before the run.
    model->isInstallingUpdate.set(true);
    mounts->letGo();
    ASSERT_TRUE(waitFor([&] { return model->operationTasks.empty(); }));
    settle();

    EXPECT_EQ(logSince(mark), expectedLog);
    for (const Share& s : {one, two}) {
        EXPECT_EQ(errorText(s), text) << s.name;
        EXPECT_EQ(reason(s), text ? std::optional(Reason::configuration) : std::nullopt);
        EXPECT_FALSE(leaseHeld(s));
    }
    // Holds also for the mount passes, which write a text: a share blocked by an update gets no
    // "mounting" or "mountFailed" event.
    EXPECT_EQ(events->count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Stages, UpdateDuringRunTest,
                         ::testing::Values(UpdateNoticed::byTheCheck,
                                           UpdateNoticed::byTheMountPasses,
                                           UpdateNoticed::byTheOneByOnePreparation));

TEST_F(GroupRunTest, AControlRunUsesTheAutomaticCallsResumesTheShareAndRecordsManualEvents) {
    one.autoReconnect = true;
    // Stored before loading, so that the model starts with One paused and the run has something to
    // resume. The flag above must also be set before loadGroup hands the share over.
    intents->save({one.id});
    loadGroup();
    const std::size_t mark = mounts->log().size();

    mountAndWait({one}, MountInteraction::automatic);
    ASSERT_TRUE(waitFor([&] { return events->count() >= 4; }));

    EXPECT_EQ(logSince(mark), (std::vector<std::string>{"read", "prepare One automatic", "read",
                                                        "mount One automatic", "read"}));
    // The stored pause is gone as well, so the resume was saved and not merely applied in memory.
    EXPECT_FALSE(intents->stored().contains(one.id));
    // Resumed (and saved) before the mount began.
    EXPECT_EQ(kinds(eventsOf(one)),
              (std::vector<std::string>{"reconnectionPaused", "reconnectionResumed", "mounting",
                                        "mounted"}));
    for (const ConnectionEvent& event : mountEventsOf(one))
        EXPECT_EQ(event.source, ConnectionEvent::Source::manual);
    expectLeasesFree();
}

TEST_F(GroupRunTest, ASecondRequestForABusyShareWaitsForNothingAndPreparesNothing) {
    loadGroup();
    mounts->holdMount("One");
    startMounts({one}, MountInteraction::manual);
    ASSERT_TRUE(waitFor([&] { return mounts->waiting() == 1; }));
    // Asked while the first run hangs in its mount call: One's key is taken, so the result is
    // empty at once instead of waiting for the run.
    EXPECT_TRUE(model->prepareMounts({one}).empty());
    EXPECT_NE(model->activeIdentities->size(), 0u);
    mounts->letGo();
    ASSERT_TRUE(waitFor([&] { return model->operationTasks.empty(); }));
    // Still one call after the first run has finished: the refused request was not queued for
    // later.
    EXPECT_EQ(mounts->mountCalls(), 1);
    expectLeasesFree();
}

}  // namespace
}  // namespace drivlet::testing
