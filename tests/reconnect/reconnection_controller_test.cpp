// The reconnection controller on a manual executor in virtual time, with a fixed jitter of 0.5
// (so the first delay is exactly 2 s and the second 4 s), the real operation coordinator and
// scripted doubles for the mount service, the pause-state store and the event log.

#include "reconnect/reconnection_controller.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "base/manual_executor.hpp"
#include "reconnect/manual_reconnect_clock.hpp"
#include "reconnect/reconnection_doubles.hpp"

namespace drivlet {

// Reaches the controller's timer, which only the machine's schedule effects arm otherwise.
struct ReconnectionControllerAccess {
    // Forwards to the controller's own armTimer, so that a test can arm two timers in a row and
    // choose their deadlines itself, without bringing the machine into a state that asks for them.
    static void armTimer(ReconnectionController& controller, double deadline) {
        controller.armTimer(deadline);
    }
};

namespace {

using testing::MemoryIntentStore;
using testing::mountedRecord;
using testing::RecordingEvents;
using testing::ScriptedMounts;
using EventKind = ConnectionEvent::Kind;
using Reason = ConnectionEventReason;

// Wall time at which the manual clock starts. Expected dates are written as offsets from it, such
// as wallStart + 6.0; whole seconds added to it are exact in a double, which is why dates can be
// compared with ==.
constexpr double wallStart = 800'000'000;

// Every call draws a new id, so two shares made with the same name are different shares to the
// controller and to eventsOf, though their other fields agree. The last argument turns automatic
// reconnection on.
Share controllerShare(std::string name, std::string server = "nas") {
    return Share(Uuid::random(), name, std::move(server), name, "alice", name + " Folder", true);
}

// Two kinds of time meet here. Retry delays pass in virtual time, which moves when a test calls
// advance; mounts and table reads run on worker threads, whose results are taken in by settle and
// waitFor without moving the virtual clock. A typical test therefore advances first and then waits
// for a status or an event.
class ReconnectionControllerTest : public ::testing::Test {
  protected:
    ReconnectionControllerTest() {
        controller = ReconnectionController::make(
            executor, {mounts, operations, intents, events, clock}, [] { return 0.5; });
        // The two counters belong to this controller. A test that makes another one, to give it a
        // different intent store, gets a controller without these hooks, so changes and
        // operationChanges then stand still.
        controller->onChange = [this] { ++changes; };
        controller->onOperationsChanged = [this] { ++operationChanges; };
    }

    ~ReconnectionControllerTest() override {
        // Let every blocked worker return and its result arrive before the executor goes.
        controller->stop();
        // The stop comes first so that the released mounts cannot lead to new attempts. Without
        // the release a mount still held by holdMounts would keep its worker blocked, and the wait
        // for busy() to reach 0 would not end.
        mounts->releaseAll();
        executor.runUntil([&] { return mounts->busy() == 0; });
        settle();
        // The controller goes while the executor is still there, and the last settle runs whatever
        // its end has left in the queue.
        controller.reset();
        settle();
    }

    // Gives results of worker threads a moment to arrive, for checks that nothing happened.
    void settle() {
        // The condition is never true, so the call uses up its whole limit of 0.05. That limit is
        // not virtual time: a test can advance 1.9, settle, advance 0.1 and land exactly on a
        // retry due at 2 s.
        executor.runUntil([] { return false; }, 0.05);
    }

    // Gives up only on a fault: a minute, far beyond what the work takes on a loaded machine.
    bool waitFor(const std::function<bool()>& condition) {
        // Returns false when the time ran out, so callers wrap it in ASSERT_TRUE or EXPECT_TRUE; a
        // bare call would hide a condition that was not reached.
        return executor.runUntil(condition, 60.0);
    }

    // Runs a task of the controller to its end; the exception it ended with, if any.
    std::exception_ptr run(Task<> task) {
        // The task makes progress only while waitFor drives the executor. A null result means that
        // it ended normally, so tests compare with nullptr for success and pass anything else to
        // describeError.
        const TaskHandle handle = spawn(executor, std::move(task));
        EXPECT_TRUE(waitFor([&] { return handle.done(); }));
        return handle.error();
    }

    // Keeps the document in library, so that a test can commit the same one again later. The
    // settle lets the first read of the mount table arrive, so the statuses checked after this
    // call already reflect the scripted table. A controller that is already running ignores the
    // start, hence the stop before each further start.
    void start(std::vector<Share> shares) {
        library = LibraryDocument(std::move(shares), {});
        EXPECT_EQ(run(controller->start(library)), nullptr);
        settle();
    }

    // A share the controller does not list gives nullopt, which equals no status at all; this
    // keeps an absent share apart from one that is listed as off.
    std::optional<ReconnectStatus> status(const Share& share) const {
        const auto found = controller->statuses->find(share.id);
        if (found == controller->statuses->end()) return std::nullopt;
        return found->second;
    }

    // The comparison includes what the status carries: waiting(t) matches just that retry date,
    // and needsAttention just that reason.
    bool statusIs(const Share& share, const ReconnectStatus& expected) {
        return waitFor([&] { return status(share) == expected; });
    }

    double wallNow() const { return clock->now().wall; }

    // The network comes back with the table as scripted; the share then waits its first 2 s.
    void networkReturns(const Share& share) {
        // Read before the input is handled. Virtual time stands still until the next advance, so
        // this is exactly the date the controller computes, for example wallStart + 2.0 when
        // nothing has been advanced yet.
        const double retryAt = wallNow() + 2.0;
        controller->handle(ReconnectInput::networkAvailable(true));
        // A failed ASSERT leaves this helper but not the test that called it, so the test's later
        // checks still run and may fail as a consequence.
        ASSERT_TRUE(statusIs(share, ReconnectStatus::waiting(retryAt)));
    }

    // Keeps the order of recording, so at(0) is the first event of that kind and at(1) the second.
    // With too few events at() throws, which fails the test instead of reading past the end.
    std::vector<ConnectionEvent> eventsOf(const Share& share, EventKind kind) const {
        std::vector<ConnectionEvent> found;
        for (const ConnectionEvent& event : events->events())
            if (event.shareID == share.id && event.kind == kind) found.push_back(event);
        return found;
    }

    // Declared first and so destroyed last: the clock and the controller below are both built on
    // this executor.
    ManualExecutor executor;
    std::shared_ptr<ManualReconnectClock> clock =
        std::make_shared<ManualReconnectClock>(executor.clock(), wallStart);
    std::shared_ptr<ScriptedMounts> mounts = std::make_shared<ScriptedMounts>();
    std::shared_ptr<MountOperationCoordinator> operations =
        std::make_shared<MountOperationCoordinator>();
    std::shared_ptr<MemoryIntentStore> intents = std::make_shared<MemoryIntentStore>();
    std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
    std::shared_ptr<ReconnectionController> controller;
    LibraryDocument library;
    // Counts calls of onChange. There is one for each handled input, also when no status changed,
    // so it shows whether an input was taken or dropped.
    int changes = 0;
    // Counts the coordinator's changes one by one, unlike changes, which sees several changes of
    // one turn as a single input.
    int operationChanges = 0;
};

TEST_F(ReconnectionControllerTest, AVanishedMountIsMountedAgainTwoSecondsAfterTheNetworkReturns) {
    const Share media = controllerShare("Media");
    mounts->setTable({mountedRecord(media)});
    start({media});
    ASSERT_EQ(status(media), ReconnectStatus::mounted());

    // The volume disappears without any input. The controller learns of it when the network input
    // makes it read the table again, and that is when the 2 s begin.
    mounts->setTable({});
    const double retryAt = wallNow() + 2.0;
    networkReturns(media);

    // At 1.9 s the retry is 0.1 s away, so no mount may have been asked for; the settle gives a
    // wrongly started one time to show up.
    executor.advance(1.9);
    settle();
    EXPECT_EQ(mounts->mountCalls(), 0);

    executor.advance(0.1);
    ASSERT_TRUE(statusIs(media, ReconnectStatus::mounted()));
    EXPECT_EQ(mounts->interactions(), std::vector{MountInteraction::automatic});

    // The status can be visible before the last event has reached the log, so the count is waited
    // for before the events are compared.
    ASSERT_TRUE(waitFor([&] { return events->count() == 3; }));
    EXPECT_EQ(events->kinds(media.id),
              (std::vector<std::string>{"retryScheduled", "mounting", "mounted"}));
    const auto retries = eventsOf(media, EventKind::retryScheduled);
    EXPECT_EQ(retries.at(0).retryAt, retryAt);
    for (const ConnectionEvent& event : events->events()) {
        EXPECT_EQ(event.source, ConnectionEvent::Source::automatic);
        EXPECT_EQ(event.reason, std::nullopt);
    }
    const ConnectionEvent mounted = eventsOf(media, EventKind::mounted).at(0);
    EXPECT_EQ(mounted.duration, 0.0);  // no virtual time passes while the workers run
    // Started at virtual time 0 and mounted after 1.9 + 0.1 s, so the event is dated 2 s after the
    // start.
    EXPECT_EQ(mounted.date, wallStart + 2.0);
    EXPECT_EQ(eventsOf(media, EventKind::mounting).at(0).duration, std::nullopt);
    EXPECT_FALSE(operations->isBusy(MountOperationKey(media)));
}

TEST_F(ReconnectionControllerTest, ATransientFailureIsRetriedFourSecondsLater) {
    const Share media = controllerShare("Media");
    start({media});
    networkReturns(media);
    // Stays in force for every later mount until another script replaces it. The five values come
    // back one by one below: the reason, the text for lastFailures, then status, posixErrno and
    // commandOutput of the event.
    mounts->scriptMounts([](const Share&) -> MountRecord {
        throw MountFailure(Reason::serverUnavailable, "The server did not answer.", 0xC00000B5u, 60,
                           "connect timed out");
    });

    executor.advance(2.0);
    // The first attempt ran at 2 s and failed in no virtual time; the second delay is 4 s, so the
    // next attempt is due at 2 + 4 = 6 s.
    ASSERT_TRUE(statusIs(media, ReconnectStatus::waiting(wallStart + 6.0)));
    EXPECT_EQ(mounts->mountCalls(), 1);
    EXPECT_EQ(controller->lastFailures->at(media.id), "The server did not answer.");

    ASSERT_TRUE(waitFor([&] { return eventsOf(media, EventKind::retryScheduled).size() == 2; }));
    const ConnectionEvent failed = eventsOf(media, EventKind::mountFailed).at(0);
    EXPECT_EQ(failed.reason, Reason::serverUnavailable);
    EXPECT_EQ(failed.status, 0xC00000B5u);
    EXPECT_EQ(failed.posixErrno, 60);
    EXPECT_EQ(failed.commandOutput, "connect timed out");
    EXPECT_EQ(eventsOf(media, EventKind::retryScheduled).at(1).retryAt, wallStart + 6.0);

    // Brings the clock to 5.9 s, just short of the retry at 6 s, so the count must still be 1.
    executor.advance(3.9);
    settle();
    EXPECT_EQ(mounts->mountCalls(), 1);
    // A null script brings back the double's ordinary mount, which succeeds, before the last 0.1 s
    // makes the retry due.
    mounts->scriptMounts(nullptr);
    executor.advance(0.1);
    ASSERT_TRUE(statusIs(media, ReconnectStatus::mounted()));
    EXPECT_EQ(mounts->mountCalls(), 2);
    // A mounted share keeps no failure text.
    EXPECT_TRUE(controller->lastFailures->empty());
}

TEST_F(ReconnectionControllerTest, AnInputThatChangesNoStatusPublishesNothing) {
    const Share media = controllerShare("Media");
    const Share manual = Share(Uuid::random(), "Manual", "nas", "Manual", "alice", "Manual", false);
    start({media, manual});
    networkReturns(media);
    mounts->scriptMounts([](const Share&) -> MountRecord {
        throw MountFailure(Reason::serverUnavailable, "The server did not answer.", 0, 0, "");
    });
    executor.advance(2.0);
    ASSERT_TRUE(statusIs(media, ReconnectStatus::waiting(wallStart + 6.0)));
    ASSERT_TRUE(controller->lastFailures->contains(media.id));
    // The failed attempt may still have results on the way. They must arrive before the counters
    // start, or they would be counted as writes caused by the inputs below.
    settle();

    int statusWrites = 0;
    int failureWrites = 0;
    int warningWrites = 0;
    // Subscribing does not itself call the function, as the expected 0 writes show. The returned
    // connections are held in named variables so that the subscriptions last for the rest of the
    // test.
    Connection a = controller->statuses.subscribe([&](const auto&) { ++statusWrites; });
    Connection b = controller->lastFailures.subscribe([&](const auto&) { ++failureWrites; });
    Connection c = controller->storageWarning.subscribe([&](const auto&) { ++warningWrites; });
    const int changesBefore = changes;
    const std::size_t eventsBefore = events->count();

    // The table read again as it was, twice: every input is still reported, nothing published.
    controller->handle(ReconnectInput::observed({}));
    controller->handle(ReconnectInput::observed({}));
    settle();
    EXPECT_EQ(changes, changesBefore + 2);
    EXPECT_EQ(statusWrites, 0);
    EXPECT_EQ(failureWrites, 0);
    EXPECT_EQ(warningWrites, 0);
    EXPECT_EQ(events->count(), eventsBefore);

    // The table unknown: the one status that changes is published, with both shares in it; the
    // failure text stays with the share that still waits for an attempt.
    controller->handle(ReconnectInput::mountStatusFailed());
    // Checked without a settle: the new statuses are published within handle itself. Two shares
    // are listed but there is one write, because the whole map is published at once.
    EXPECT_EQ(statusWrites, 1);
    EXPECT_EQ(failureWrites, 0);
    EXPECT_EQ(status(media), ReconnectStatus::needsAttention(Reason::mountStatusUnavailable));
    EXPECT_EQ(status(manual), ReconnectStatus::off());
    EXPECT_EQ(controller->lastFailures->at(media.id), "The server did not answer.");
}

TEST_F(ReconnectionControllerTest, PollsThatChangeNothingStillLetATableChangeOrADueRetryThrough) {
    const Share media = controllerShare("Media");
    const Share photos = controllerShare("Photos", "other");
    start({media, photos});
    networkReturns(media);
    ASSERT_TRUE(statusIs(photos, ReconnectStatus::waiting(wallNow() + 2.0)));
    int statusWrites = 0;
    Connection subscription = controller->statuses.subscribe([&](const auto&) { ++statusWrites; });
    // Hands the current scripted table straight to the controller as an observation, so no worker
    // is involved and the effect can be checked right after the call.
    const auto poll = [&] { controller->handle(ReconnectInput::observed(mounts->table())); };

    // Polls before the retry is due publish nothing.
    poll();
    executor.advance(1.0);
    poll();
    settle();
    EXPECT_EQ(statusWrites, 0);
    EXPECT_EQ(mounts->mountCalls(), 0);

    // A share mounted by someone else is seen by the next poll.
    mounts->setTable({mountedRecord(photos)});
    poll();
    // Photos was waiting for its own retry. Seeing it in the table ends that wait without an
    // attempt, in a single write that leaves the date of Media as it was.
    EXPECT_EQ(statusWrites, 1);
    EXPECT_EQ(status(photos), ReconnectStatus::mounted());
    EXPECT_EQ(status(media), ReconnectStatus::waiting(wallStart + 2.0));

    // Once the retry is due, the attempt starts and shows, timer or poll.
    executor.advance(1.0);
    ASSERT_TRUE(statusIs(media, ReconnectStatus::mounted()));
    EXPECT_EQ(mounts->mountCalls(), 1);
    // A lower bound, since one write came from Photos and the attempt for Media adds at least one
    // more; how many steps of the attempt are published separately is left open.
    EXPECT_GE(statusWrites, 2);
}

TEST_F(ReconnectionControllerTest, TwoDueSharesOnOneServerMountOneAfterTheOther) {
    const Share media = controllerShare("Media", "nas");
    // Differs from "nas" in case and by a trailing dot, and must still count as the same server;
    // otherwise both mounts would start at 2 s.
    const Share photos = controllerShare("Photos", "NAS.");
    start({media, photos});
    mounts->holdMounts();
    controller->handle(ReconnectInput::networkAvailable(true));
    ASSERT_TRUE(statusIs(photos, ReconnectStatus::waiting(wallStart + 2.0)));

    executor.advance(2.0);
    // Both shares are due, but one mount is held and the other must not begin. The settle that
    // follows gives a second call the chance to appear before the count is checked again.
    ASSERT_TRUE(waitFor([&] { return mounts->mountCalls() == 1; }));
    settle();
    EXPECT_EQ(mounts->mountCalls(), 1);
    EXPECT_EQ(status(media), ReconnectStatus::reconnecting());

    // Lets the held mount of Media return. The hold itself stays in force, so the mount of Photos
    // blocks in turn and needs the second letGo.
    mounts->letGo();
    ASSERT_TRUE(waitFor([&] { return mounts->mountCalls() == 2; }));
    mounts->letGo();
    ASSERT_TRUE(statusIs(photos, ReconnectStatus::mounted()));
    EXPECT_EQ(status(media), ReconnectStatus::mounted());

    // The second mount began only after the first had returned and the table was read again.
    const std::vector<std::string> log = mounts->log();
    const auto firstEnd = std::find(log.begin(), log.end(), "mounted Media");
    const auto second = std::find(log.begin(), log.end(), "mount Photos");
    // If the first entry were missing, find would give end() and this comparison would fail, so
    // the range searched next is valid.
    ASSERT_LT(firstEnd, second);
    // The search stops at second, and find returns that bound when there is no "read" between the
    // two entries.
    EXPECT_NE(std::find(firstEnd, second, "read"), second);
}

TEST_F(ReconnectionControllerTest, CoordinatorChangesOfOneTurnReachTheMachineOnce) {
    const Share media = controllerShare("Media");
    mounts->setTable({mountedRecord(media)});
    start({media});
    const int before = changes;

    const MountOperationKey key(media);
    // Acquire, release and acquire again follow each other without the executor running, so all
    // three changes fall into one turn and the controller has had no chance to react between them.
    auto lease = operations->acquire({key}, MountOperationKind::manualMount);
    ASSERT_TRUE(lease);
    operations->release(*lease);
    ASSERT_TRUE(operations->acquire({key}, MountOperationKind::connectionTest));
    // Runs what the three changes have queued. The controller must have queued a single
    // operationsChanged input for all of them, not three.
    executor.runUntilIdle();

    EXPECT_EQ(operationChanges, 3);
    EXPECT_EQ(changes, before + 1);  // one input, one publish
}

TEST_F(ReconnectionControllerTest, ABlockedAttemptIsDeferredUntilTheNextOperationsChange) {
    enum class Blocker { manualLease, barrier, transaction };
    for (const Blocker blocker : {Blocker::manualLease, Blocker::barrier, Blocker::transaction}) {
        SCOPED_TRACE(static_cast<int>(blocker));
        const Share media = controllerShare("Media");
        const MountOperationKey key(media);
        // The same doubles serve all three rounds and the call count goes on growing, so each
        // round compares with its own starting value.
        const int callsBefore = mounts->mountCalls();
        // The previous round ended with its volume mounted; the table is emptied so that the new
        // share starts out unmounted.
        mounts->setTable({});
        controller->stop();
        start({media});
        const double retryAt = wallNow() + 2.0;
        networkReturns(media);

        std::optional<MountOperationLease> lease;
        std::optional<Uuid> barrier;
        switch (blocker) {
            case Blocker::manualLease:
                lease = operations->acquire({key}, MountOperationKind::manualMount);
                break;
            case Blocker::barrier:
                barrier = operations->placeBarrier({key});
                break;
            case Blocker::transaction:
                // Set directly, so nobody tells the controller that it changed. Leases and
                // barriers are different: the coordinator reports their changes by itself.
                controller->suspensions = 1;
                break;
        }
        executor.advance(2.0);
        settle();
        EXPECT_EQ(mounts->mountCalls(), callsBefore);
        // The attempt was put off and not counted as a failure: the status keeps its retry date,
        // now reached, instead of moving on to a 4 s delay.
        EXPECT_EQ(status(media), ReconnectStatus::waiting(retryAt));

        switch (blocker) {
            case Blocker::manualLease:
                operations->release(*lease);
                break;
            case Blocker::barrier:
                operations->removeBarrier(*barrier);
                break;
            case Blocker::transaction:
                controller->suspensions = 0;
                // Stands in for the report that releasing a lease or removing a barrier brings
                // about; lowering suspensions alone would leave the share waiting.
                controller->handle(ReconnectInput::operationsChanged());
                break;
        }
        // No time is advanced here: the retry date has already passed, so the operations change
        // alone is enough to start the attempt.
        ASSERT_TRUE(statusIs(media, ReconnectStatus::mounted()));
        EXPECT_EQ(mounts->mountCalls(), callsBefore + 1);
    }
}

TEST_F(ReconnectionControllerTest, AnAttemptInvalidatedDuringItsMountEndsCancelled) {
    const Share media = controllerShare("Media");
    start({media});
    networkReturns(media);
    mounts->holdMounts();
    executor.advance(2.0);
    ASSERT_TRUE(waitFor([&] { return mounts->mountCalls() == 1; }));
    ASSERT_TRUE(operations->isBusy(MountOperationKey(media)));
    const int reads = mounts->reads();

    // Arrives while the mount is blocked on its worker. The mount is not interrupted; it returns
    // normally after letGo, and the attempt then finds that it no longer counts and ends as
    // cancelled.
    controller->handle(ReconnectInput::credentialsChanged({media.id}));
    mounts->letGo();
    ASSERT_TRUE(waitFor([&] { return !eventsOf(media, EventKind::mountFailed).empty(); }));
    EXPECT_EQ(eventsOf(media, EventKind::mountFailed).at(0).reason, Reason::cancelled);
    EXPECT_FALSE(operations->isBusy(MountOperationKey(media)));
    // The refresh that follows finds the volume the mount made.
    ASSERT_TRUE(statusIs(media, ReconnectStatus::mounted()));
    // The mounted status comes from reading the table again, not from the result of the cancelled
    // attempt, and the cancellation leaves no failure text.
    EXPECT_GT(mounts->reads(), reads);
    EXPECT_TRUE(controller->lastFailures->empty());
}

TEST_F(ReconnectionControllerTest, AnAttemptRunningAtStopRecordsNothingAndGivesBackItsLease) {
    const Share media = controllerShare("Media");
    start({media});
    networkReturns(media);
    mounts->holdMounts();
    executor.advance(2.0);
    ASSERT_TRUE(waitFor([&] { return mounts->mountCalls() == 1; }));
    // Both events must be in the log before the stop; otherwise one still on its way could not be
    // told from one recorded after it.
    ASSERT_TRUE(waitFor([&] { return events->count() == 2; }));  // retryScheduled, mounting
    const int reads = mounts->reads();

    controller->stop();
    EXPECT_EQ(status(media), ReconnectStatus::off());
    // Taken after the stop, because the stop itself publishes the change to off. From here on the
    // returning mount must not cause another publish.
    const int changesAtStop = changes;
    mounts->letGo();
    // The lease outlives the stop while the mount is still running and is given back when the
    // worker returns, so nobody else can work on the share in the meantime.
    ASSERT_TRUE(waitFor([&] { return !operations->isBusy(MountOperationKey(media)); }));
    settle();
    EXPECT_EQ(events->count(), 2u);
    EXPECT_EQ(mounts->reads(), reads);
    EXPECT_EQ(changes, changesAtStop);
    EXPECT_TRUE(controller->lastFailures->empty());
}

TEST_F(ReconnectionControllerTest, AnAttemptOfAStoppedRunStillKeepsItsServerBusy) {
    const Share media = controllerShare("Media");
    const Share photos = controllerShare("Photos");  // another share of the same server
    start({media});
    networkReturns(media);
    mounts->holdMounts();
    executor.advance(2.0);
    ASSERT_TRUE(waitFor([&] { return mounts->mountCalls() == 1; }));

    // The new run's due share waits while the old run's attempt still mounts on its server.
    controller->stop();
    start({photos, media});
    networkReturns(photos);
    executor.advance(2.0);
    settle();
    EXPECT_EQ(mounts->mountCalls(), 1);
    // The lease of Photos is free, so a busy key is not what holds the share back; it is the old
    // attempt on the same server, which the new run still has to respect.
    EXPECT_FALSE(operations->isBusy(MountOperationKey(photos)));

    // Ends the hold altogether, so the mount of Photos that follows goes through without a further
    // call.
    mounts->releaseAll();
    ASSERT_TRUE(statusIs(photos, ReconnectStatus::mounted()));
    EXPECT_EQ(status(media), ReconnectStatus::mounted());
    const std::vector<std::string> log = mounts->log();
    EXPECT_LT(std::find(log.begin(), log.end(), "mounted Media"),
              std::find(log.begin(), log.end(), "mount Photos"));
    // The old attempt recorded nothing.
    EXPECT_TRUE(eventsOf(media, EventKind::mounted).empty());
}

TEST_F(ReconnectionControllerTest, TheMountTableIsCheckedBeforeAndAfterTheMount) {
    const Share media = controllerShare("Media");
    // The records are built from this share, while each case below starts one of its own. They
    // still match it, because only the id differs and the records do not carry it.
    const std::string path = LibraryValidation::requestedPath(media);
    MountRecord otherAccount = mountedRecord(media);
    otherAccount.username = "bob";
    otherAccount.path = "/Volumes/Elsewhere";
    MountRecord noAccount = mountedRecord(media);
    noAccount.username.reset();
    noAccount.path = "/Volumes/Elsewhere";
    const MountRecord foreign{"other", "Docs", "alice", path, "0:80"};
    MountRecord verified = mountedRecord(media);
    MountRecord twin = mountedRecord(media, "0:81");
    twin.server = "NAS.";  // the same server and share, written otherwise
    twin.shareName = "MEDIA";

    struct Case {
        const char* name;
        std::vector<MountRecord> table;
        std::optional<MountRecord> mountReturns;  // the service's record, when it mounts
        std::optional<std::string> failure;
        // 0 when the check before the mount already decides the outcome, 1 when the service was
        // called and its result is then judged.
        int mountCalls;
    };
    const std::vector<Case> cases = {
        {"another account mounted",
         {otherAccount},
         {},
         "The mounted account cannot be verified.",
         0},
        {"mounted without account", {noAccount}, {}, "The mounted account cannot be verified.", 0},
        {"foreign volume at the path",
         {foreign},
         {},
         "A different or unverified volume occupies the requested mount path.",
         0},
        {"two volumes at the path",
         {verified, twin},
         {},
         "Multiple mounts match the requested destination.",
         0},
        {"unverified new mount",
         {},
         MountRecord{"nas", "Media", std::nullopt, path, "0:82"},
         "The requested mount path and account could not be verified after reconnection.",
         1},
        {"mounted elsewhere by the service",
         {},
         MountRecord{"nas", "Media", "alice", "/Volumes/Media 1", "0:83"},
         "The requested mount path and account could not be verified after reconnection.",
         1},
        {"already mounted at its path", {verified}, {}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        controller->stop();
        const Share share = controllerShare("Media");
        const int callsBefore = mounts->mountCalls();
        const std::size_t eventsBefore = events->count();
        // The run starts with an empty table and the ordinary mount, so the share gets as far as
        // waiting in every case; the table of the case comes in afterwards.
        mounts->setTable({});
        mounts->scriptMounts(nullptr);
        if (c.mountReturns) {
            mounts->scriptMounts([record = *c.mountReturns](const Share&) { return record; });
        }
        start({share});
        networkReturns(share);

        // The table changes after the machine looked and before the attempt reads it.
        mounts->setTable(c.table);
        executor.advance(2.0);
        // Waits for either outcome, so that a case ending the wrong way fails at its own checks
        // below and not by running into the time limit.
        ASSERT_TRUE(waitFor([&] {
            return !eventsOf(share, EventKind::mountFailed).empty() ||
                   !eventsOf(share, EventKind::mounted).empty();
        }));
        settle();
        EXPECT_EQ(mounts->mountCalls() - callsBefore, c.mountCalls);
        const std::vector<std::string> kinds = events->kinds(share.id);
        // The "mounting" event goes with a call of the mount service. A share found already
        // mounted gets a "mounted" event without one before it.
        EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "mounting"), c.mountCalls);
        if (c.failure) {
            const ConnectionEvent failed = eventsOf(share, EventKind::mountFailed).at(0);
            EXPECT_EQ(failed.reason, Reason::ambiguousMount);
            ASSERT_TRUE(controller->lastFailures->contains(share.id));
            EXPECT_EQ(controller->lastFailures->at(share.id), *c.failure);
        } else {
            EXPECT_TRUE(statusIs(share, ReconnectStatus::mounted()));
            EXPECT_EQ(eventsOf(share, EventKind::mounted).at(0).duration, 0.0);
            EXPECT_TRUE(eventsOf(share, EventKind::mountFailed).empty());
            EXPECT_FALSE(controller->lastFailures->contains(share.id));
        }
        EXPECT_GT(events->count(), eventsBefore);
        EXPECT_FALSE(operations->isBusy(MountOperationKey(share)));
    }
}

TEST_F(ReconnectionControllerTest, AnUnreadableTableDefersTheAttemptWithoutCountingAFailure) {
    const Share media = controllerShare("Media");
    start({media});
    networkReturns(media);
    // Set after the share has reached waiting, so the first read to fail is the one the attempt
    // makes before its mount.
    mounts->failReads(std::make_exception_ptr(Error("The mount table is gone.")));
    std::vector<std::string> observed;
    controller->onObservation = [&](const MountTableObservation& observation) {
        observed.push_back(observation.succeeded() ? "success" : observation.errorDescription());
    };

    executor.advance(2.0);
    ASSERT_TRUE(waitFor([&] { return !eventsOf(media, EventKind::mountFailed).empty(); }));
    settle();
    EXPECT_EQ(eventsOf(media, EventKind::mountFailed).at(0).reason, Reason::mountStatusUnavailable);
    EXPECT_EQ(controller->lastFailures->at(media.id), "The mount table is gone.");
    EXPECT_EQ(status(media), ReconnectStatus::needsAttention(Reason::mountStatusUnavailable));
    ASSERT_TRUE(waitFor([&] { return !observed.empty(); }));  // the refresh that follows
    EXPECT_EQ(observed, std::vector<std::string>{"The mount table is gone."});
    EXPECT_EQ(mounts->mountCalls(), 0);

    // No failure was counted: once the table reads again the share is due at once, not 4 s on.
    mounts->failReads(nullptr);
    // The operations change lifts the deferral and the wake makes the controller read the table
    // again. No time is advanced, so the mount below would not come if the earlier attempt had
    // been counted and given a 4 s delay.
    controller->handle(ReconnectInput::operationsChanged());
    controller->handle(ReconnectInput::wake());
    ASSERT_TRUE(statusIs(media, ReconnectStatus::mounted()));
    EXPECT_EQ(mounts->mountCalls(), 1);
}

TEST_F(ReconnectionControllerTest, AnUnreadablePauseStateDisablesReconnectionUntilRestarted) {
    const Share media = controllerShare("Media");
    Share manual = controllerShare("Manual");
    manual.autoReconnect = false;
    // Must precede the start, since that is when the pause state is read.
    intents->failLoads(true);
    start({media, manual});

    EXPECT_EQ(*controller->storageWarning,
              "Automatic reconnection is disabled because pause state could not be read. "
              "Reconnection pause state is invalid or unsafe.");
    EXPECT_EQ(status(media), ReconnectStatus::needsAttention(Reason::configuration));
    EXPECT_EQ(status(manual), ReconnectStatus::off());
    // Without the pause state the controller cannot tell which shares are paused, so it does not
    // even look at the mount table.
    EXPECT_EQ(mounts->reads(), 0);
    EXPECT_GE(changes, 1);

    // Inputs are dropped while disabled.
    const int changesBefore = changes;
    controller->handle(ReconnectInput::networkAvailable(true));
    settle();
    EXPECT_EQ(changes, changesBefore);
    EXPECT_EQ(mounts->reads(), 0);

    // A commit reads the state again.
    intents->failLoads(false);
    const int loads = intents->loads();
    // The commit goes to the store once more even while reconnection is disabled, and a readable
    // state leaves it without an exception.
    EXPECT_EQ(run(controller->libraryCommitted(library)), nullptr);
    EXPECT_EQ(intents->loads(), loads + 1);

    controller->stop();
    start({media, manual});
    EXPECT_EQ(*controller->storageWarning, std::nullopt);
    // The new run knows nothing of the network yet: the earlier networkAvailable input was
    // dropped, and each run has to be told again.
    EXPECT_EQ(status(media), ReconnectStatus::waitingForNetwork());
}

TEST_F(ReconnectionControllerTest, PauseAndResumeEndInTheOrderTheyWereAsked) {
    struct Case {
        const char* name;
        bool pausedAtStart;
        std::vector<std::string> calls;
        bool endsPaused;
    };
    const std::vector<Case> cases = {
        {"resume then pause", true, {"resume", "pause"}, true},
        {"pause then resume", false, {"pause", "resume"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        controller->stop();
        const Share media = controllerShare("Media");
        // With the volume in the table, a share that is not paused shows mounted straight away, so
        // the test needs neither the network nor a mount.
        mounts->setTable({mountedRecord(media)});
        intents = std::make_shared<MemoryIntentStore>(c.pausedAtStart ? std::set<Uuid>{media.id}
                                                                      : std::set<Uuid>{});
        // The store is handed over when a controller is made, so a differently filled store needs
        // a new controller.
        controller = ReconnectionController::make(
            executor, {mounts, operations, intents, events, clock}, [] { return 0.5; });
        start({media});
        ASSERT_EQ(status(media),
                  c.pausedAtStart ? ReconnectStatus::paused() : ReconnectStatus::mounted());

        // Both in one turn: the second starts before the first one's save has run.
        std::vector<TaskHandle> tasks;
        // Spawning both before the executor runs again makes them overlap. If the later call did
        // not wait its turn, the earlier save could finish last and leave the stored state
        // opposite to the last request.
        for (const std::string& call : c.calls) {
            tasks.push_back(spawn(executor, call == "pause" ? controller->pause({media})
                                                            : controller->resume({media})));
        }
        ASSERT_TRUE(waitFor([&] {
            return std::all_of(tasks.begin(), tasks.end(), [](const auto& t) { return t.done(); });
        }));
        for (const TaskHandle& task : tasks) EXPECT_EQ(task.error(), nullptr);
        settle();
        EXPECT_EQ(status(media),
                  c.endsPaused ? ReconnectStatus::paused() : ReconnectStatus::mounted());
        EXPECT_EQ(intents->stored().contains(media.id), c.endsPaused);
        // One save for each call: the two are carried out in order, and not merged even though the
        // second undoes the first.
        EXPECT_EQ(intents->saves(), 2);
    }
}

TEST_F(ReconnectionControllerTest, AFailedSaveKeepsThePauseAndReportsIt) {
    const Share media = controllerShare("Media");
    mounts->setTable({mountedRecord(media)});
    start({media});
    intents->failSaves(true);

    // The pause takes effect although its save fails, so the error says that it will not be
    // remembered, not that the share goes on reconnecting.
    const std::exception_ptr error = run(controller->pause({media}));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(describeError(error), "The disk is full.");
    EXPECT_EQ(*controller->storageWarning,
              "Reconnection pause state could not be saved. Shares remain paused for this "
              "session. The disk is full.");
    EXPECT_EQ(status(media), ReconnectStatus::paused());

    // Resuming fails the same way and resumes nothing.
    EXPECT_NE(run(controller->resume({media})), nullptr);
    EXPECT_EQ(status(media), ReconnectStatus::paused());

    intents->failSaves(false);
    EXPECT_EQ(run(controller->resume({media})), nullptr);
    EXPECT_EQ(status(media), ReconnectStatus::mounted());
    EXPECT_EQ(*controller->storageWarning, std::nullopt);
    EXPECT_TRUE(intents->stored().empty());
}

TEST_F(ReconnectionControllerTest, ALibraryWithoutAPausedShareDropsItsPauseState) {
    const Share media = controllerShare("Media");
    const Share photos = controllerShare("Photos");
    intents = std::make_shared<MemoryIntentStore>(std::set<Uuid>{media.id, photos.id});
    controller = ReconnectionController::make(
        executor, {mounts, operations, intents, events, clock}, [] { return 0.5; });
    start({media, photos});
    const int saves = intents->saves();

    EXPECT_EQ(run(controller->libraryCommitted(library)), nullptr);
    EXPECT_EQ(intents->saves(), saves);  // nothing left the library: nothing to save

    // Media leaves the library while paused. Its id is taken out of the store and its status is no
    // longer listed, while the pause of Photos stays.
    EXPECT_EQ(run(controller->libraryCommitted(LibraryDocument({photos}, {}))), nullptr);
    EXPECT_EQ(intents->stored(), std::set<Uuid>{photos.id});
    EXPECT_FALSE(controller->statuses->contains(media.id));

    // Photos is still in the stored set, so committing an empty library needs a save, and that
    // save fails. The commit still ends without an exception; the trouble is reported through
    // storageWarning, with the text of the failed save.
    intents->failLoads(true);
    intents->failSaves(true);
    EXPECT_EQ(run(controller->libraryCommitted(LibraryDocument({}, {}))), nullptr);
    EXPECT_EQ(*controller->storageWarning,
              "Library changes were saved, but old reconnection pause state could not be "
              "removed. The disk is full.");
}

TEST_F(ReconnectionControllerTest, StatusChangesRecordTheirEventsOncePerRetryDate) {
    const Share media = controllerShare("Media");
    const Share photos = controllerShare("Photos", "other");
    // Photos starts out paused, which records "reconnectionPaused" in the first place.
    intents = std::make_shared<MemoryIntentStore>(std::set<Uuid>{photos.id});
    controller = ReconnectionController::make(
        executor, {mounts, operations, intents, events, clock}, [] { return 0.5; });
    start({media, photos});
    networkReturns(media);

    // waiting(t), then the table unknown for a moment, then waiting(t) again: one event.
    controller->handle(ReconnectInput::wake());
    ASSERT_TRUE(statusIs(media, ReconnectStatus::waiting(wallStart + 2.0)));
    // Stopping takes Photos out of the paused status, and that change is what records
    // "reconnectionResumed"; nobody called resume. Together with the one retry of Media this makes
    // 3 events.
    controller->stop();
    ASSERT_TRUE(waitFor([&] { return events->count() == 3; }));
    EXPECT_EQ(events->kinds(media.id), std::vector<std::string>{"retryScheduled"});
    EXPECT_EQ(events->kinds(photos.id),
              (std::vector<std::string>{"reconnectionPaused", "reconnectionResumed"}));
}

TEST_F(ReconnectionControllerTest, OnlyTheLastArmedTimerDeliversItsDeadline) {
    const Share media = controllerShare("Media");
    // A mounted share has no retry to wait for, so the machine arms no timer of its own and the
    // count below depends on the two armed here.
    mounts->setTable({mountedRecord(media)});
    start({media});

    int before = changes;
    ReconnectionControllerAccess::armTimer(*controller, 5.0);
    ReconnectionControllerAccess::armTimer(*controller, 3.0);
    executor.advance(3.0);
    EXPECT_EQ(changes, before + 1);  // the deadline input's publish
    // Moves the clock from 3 s to 8 s, past the 5.0 of the first timer, which must stay silent
    // because the second one replaced it.
    executor.advance(5.0);
    EXPECT_EQ(changes, before + 1);

    // A timer of a run that was stopped delivers nothing, also in the next run.
    ReconnectionControllerAccess::armTimer(*controller, 10.0);
    controller->stop();
    start({media});
    before = changes;
    executor.advance(5.0);
    EXPECT_EQ(changes, before);
    // Checks the queue itself: the stopped run has left no timer behind that could still fire
    // later.
    EXPECT_EQ(executor.pendingTimerCount(), 0u);
}

TEST_F(ReconnectionControllerTest, InputsBeforeStartAndRepeatedStartsAndStopsDoNothing) {
    const Share media = controllerShare("Media");
    controller->handle(ReconnectInput::networkAvailable(true));
    controller->stop();
    settle();
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(mounts->reads(), 0);

    start({media});
    const int reads = mounts->reads();
    // The controller is already running, so this start must not replace the library with the empty
    // one, read the table or load the pause state again.
    EXPECT_EQ(run(controller->start(LibraryDocument({}, {}))), nullptr);
    EXPECT_EQ(mounts->reads(), reads);
    EXPECT_TRUE(controller->statuses->contains(media.id));
    EXPECT_EQ(intents->loads(), 1);
}

TEST_F(ReconnectionControllerTest, TheGateTakesRefusedSharesOutOfReconnection) {
    const Share media = controllerShare("Media");
    start({media});
    networkReturns(media);
    bool installing = false;
    // Captures the flag by reference, so the test opens and closes the gate later without setting
    // the function again.
    controller->canMountShare = [&](const Share&) { return !installing; };
    installing = true;

    // The share was accepted as waiting while the gate was open. The refusal shows when the retry
    // comes due: the status turns to off and the mount service is not called.
    executor.advance(2.0);
    ASSERT_TRUE(statusIs(media, ReconnectStatus::off()));
    EXPECT_EQ(mounts->mountCalls(), 0);
    // The refusal lives in the gated copy alone; the document keeps the user's setting, so opening
    // the gate can bring the share back.
    EXPECT_FALSE(controller->gatedDocument().shares.at(0).autoReconnect);
    EXPECT_TRUE(controller->document().shares.at(0).autoReconnect);

    // A share the gate refuses is not resumed.
    EXPECT_EQ(run(controller->resume({media})), nullptr);
    EXPECT_EQ(intents->saves(), 0);

    installing = false;
    // Opening the gate changes nothing by itself. The gated document, in which the share now
    // reconnects automatically again, has to be handed in as a commit; the share is then mounted
    // within the next 2 s.
    controller->handle(ReconnectInput::libraryCommitted(controller->gatedDocument()));
    executor.advance(2.0);
    ASSERT_TRUE(statusIs(media, ReconnectStatus::mounted()));
}

TEST(ReconnectionJitter, DrawsFromZeroToOneInclusive) {
    // The two start at the opposite ends of the range, so the first draw already replaces them
    // with real values.
    double low = 1;
    double high = 0;
    for (int i = 0; i < 2000; ++i) {
        const double jitter = ReconnectionController::randomJitter();
        ASSERT_GE(jitter, 0.0);
        ASSERT_LE(jitter, 1.0);
        // A multiple of 2^-53.
        ASSERT_EQ(std::ldexp(jitter, 53), std::floor(std::ldexp(jitter, 53)));
        low = std::min(low, jitter);
        high = std::max(high, jitter);
    }
    // With even draws, the chance that none of 2000 falls below 0.01 is 0.99^2000, about 2 in a
    // billion, so this check and the next do not fail by bad luck in practice.
    EXPECT_LT(low, 0.01);
    EXPECT_GT(high, 0.99);
}

}  // namespace
}  // namespace drivlet
