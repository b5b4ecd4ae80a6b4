// The share status queries: mount records through the prepared indexes, mounts elsewhere and the
// conflict text, what may be unmounted, the update gate, pings by current server, and the
// operation runner with pause and resume.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/model_fixture.hpp"

namespace drivlet::testing {
namespace {

using Kind = MountOperationKind;

// Both helpers hand the model its inputs directly, the library as a document and the mount table
// as an observation. Most tests therefore need no stored library and no start, and only the last
// one writes a library and loads it.
class QueriesTest : public ModelTest {
  protected:
    // Replaces the whole library, so a test that changes one share must pass the others again.
    void setLibrary(std::vector<Share> shares, std::vector<ShareGroup> groups = {}) {
        model->library.set(LibraryDocument(std::move(shares), std::move(groups)));
    }
    // Delivers the records as a successful read. They take the place of the earlier ones, which
    // the conflict test relies on when it narrows the table to one record.
    void setRecords(std::vector<MountRecord> records) {
        model->applyMountObservation(MountTableObservation::success(std::move(records)));
    }
};

TEST_F(QueriesTest, MountRecordsAndTheMenuBarSymbolFollowLibraryAndRecords) {
    const Share media = makeShare("Media");
    const Share photos = makeShare("Photos");
    setLibrary({media, photos});
    EXPECT_EQ(model->countSharesWithMounts(), 0u);
    EXPECT_EQ(model->menuBarSymbolName(), "externaldrive");

    setRecords({recordOf(media)});
    EXPECT_TRUE(model->hasMountRecord(media));
    EXPECT_FALSE(model->hasMountRecord(photos));
    EXPECT_EQ(model->countSharesWithMounts(), 1u);
    EXPECT_EQ(model->menuBarSymbolName(), "externaldrive.fill.badge.checkmark");

    // Busy wins over mounted for as long as any share is held.
    const auto lease =
        model->operationCoordinator->acquire({MountOperationKey(photos)}, Kind::connectionTest);
    ASSERT_TRUE(lease);
    // Media is still mounted and the lease is on Photos, so a busy share decides the symbol even
    // when a different share is the mounted one.
    EXPECT_EQ(model->menuBarSymbolName(), "externaldrive.badge.timemachine");
    model->operationCoordinator->release(*lease);

    // A new library is matched against the same records.
    Share moved = media;
    // Only the mount path changes, so a record must agree with the share's location as well as its
    // server, name and account. The records are not sent again, so setting the library has to
    // trigger the new match by itself.
    moved.mountAtPath = "/mnt/elsewhere";
    setLibrary({moved, photos});
    EXPECT_FALSE(model->hasMountRecord(moved));
    EXPECT_EQ(model->countSharesWithMounts(), 0u);
}

TEST_F(QueriesTest, SharesInGroupFollowMemberOrderAndSkipDeletedShares) {
    const Share a = makeShare("A");
    const Share b = makeShare("B");
    const Share c = makeShare("C");
    setLibrary({a, b, c});
    ShareGroup group;
    group.id = Uuid::random();
    group.name = "Group";
    // The library order is A, B, C while the group lists C, an unknown id and A. The result C, A
    // shows that the group's order wins and that the unknown id leaves no gap.
    group.memberIDs = {c.id, Uuid::random(), a.id};
    const std::vector<Share> members = model->sharesInGroup(group);
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0].id, c.id);
    EXPECT_EQ(members[1].id, a.id);
    // The count the sidebar shows agrees, unknown members left out, with no copies made.
    EXPECT_EQ(model->countSharesInGroup(group), 2u);
    group.memberIDs = {Uuid::random()};
    EXPECT_EQ(model->countSharesInGroup(group), 0u);
    group.memberIDs = {b.id, a.id, c.id};
    EXPECT_EQ(model->countSharesInGroup(group), 3u);
}

TEST_F(QueriesTest, MountsElsewhereAndTheConflictMessage) {
    // The string holds a single backslash, while the records write the same account as
    // "office;alice". The match has to treat both separators alike and ignore case.
    const Share media = makeShare("Media", "nas.local", "Office\\Alice");
    setLibrary({media});
    // Sits at the selected location, so it is the share's own mount and never one elsewhere.
    const MountRecord own{"nas.local", "Media", std::string("office;alice"), "/Volumes/Media",
                          "1:1"};
    // Brackets, a trailing dot and capitals do not make this a different server, share or account,
    // so only the path sets it apart from the share's own mount.
    const MountRecord bracketed{"[NAS.local.]", "MEDIA", std::string("OFFICE;ALICE"), "/mnt/one",
                                "1:2"};
    const MountRecord otherAccount{"nas.local", "Media", std::string("bob"), "/mnt/bob", "1:3"};
    // A record without an account still counts as this share, unlike the record above that names a
    // different account.
    const MountRecord noAccount{"nas.local", "media", std::nullopt, "/mnt/guest", "1:4"};
    const MountRecord otherShare{"nas.local", "Photos", std::string("office;alice"), "/mnt/p",
                                 "1:5"};
    setRecords({own, bracketed, otherAccount, noAccount, otherShare});

    // Of five records, two remain in table order: the first is at the selected place, the third
    // has another account and the fifth another share name. The message joins the paths in the
    // same order.
    EXPECT_EQ(model->mountsElsewhere(media), (std::vector<MountRecord>{bracketed, noAccount}));
    EXPECT_EQ(model->locationConflictMessage(media),
              "This share is mounted at /mnt/one, /mnt/guest, while the selected location is "
              "/Volumes/Media. Existing mounts will stay connected.");

    setRecords({own});
    EXPECT_EQ(model->locationConflictMessage(media), std::nullopt);

    // After a failed read the last known records stay, so the mount elsewhere is still listed, but
    // the message is withheld because the latest read does not confirm them.
    setRecords({bracketed});
    model->applyMountObservation(MountTableObservation::failure(
        std::make_exception_ptr(PondrixError::message("Unable to read the system mount table."))));
    EXPECT_EQ(model->mountsElsewhere(media).size(), 1u);
    EXPECT_EQ(model->locationConflictMessage(media), std::nullopt);
}

// One row sets up a share: who holds its lease, if anyone, whether a barrier stands, and whether
// it is mounted or reconnects automatically. The name becomes part of the test name, so it must be
// unique and a valid identifier part.
struct UnmountCase {
    const char* name;
    std::optional<Kind> owner;
    bool barrier;
    bool mounted;
    bool autoReconnect;
    bool expected;
};

// Without a lease or barrier, being mounted or reconnecting is enough. The last two rows differ
// only in the owner: a barrier alone blocks the unmount, but not while an automatic mount holds
// the share.
const UnmountCase kUnmountCases[] = {
    {"NeitherMountedNorReconnecting", std::nullopt, false, false, false, false},
    {"ReconnectingAutomatically", std::nullopt, false, false, true, true},
    {"Mounted", std::nullopt, false, true, false, true},
    {"DuringAnAutomaticMount", Kind::automaticMount, false, true, false, true},
    {"DuringAManualMount", Kind::manualMount, false, true, false, false},
    {"DuringAConnectionTest", Kind::connectionTest, false, true, false, false},
    {"DuringAForceUnmount", Kind::forceUnmount, false, true, false, false},
    {"BehindAnUnmountBarrier", std::nullopt, true, true, false, false},
    {"AutomaticMountBehindABarrier", Kind::automaticMount, true, true, false, true},
};

// The fixture already brings in the gtest base class, so only the parameter interface is added.
// TestWithParam would bring in that base a second time.
class CanUnmountTest : public QueriesTest, public ::testing::WithParamInterface<UnmountCase> {};

TEST_P(CanUnmountTest, OffersTheUnmountOnlyWhenNothingButAnAutomaticMountHoldsTheShare) {
    const UnmountCase& c = GetParam();
    const Share share = makeShare("Media", "nas", "alice", c.autoReconnect);
    const Share idle = makeShare("Idle");
    setLibrary({share, idle});
    if (c.mounted) setRecords({recordOf(share)});
    const MountOperationKey key(share);
    // The lease is not released, so the share stays held while the query runs.
    if (c.owner) {
        ASSERT_TRUE(model->operationCoordinator->acquire({key}, *c.owner));
    }
    // Placed after the lease, so the row with both also needs a barrier to be accepted on a key
    // that is already held.
    if (c.barrier) {
        ASSERT_TRUE(model->operationCoordinator->placeBarrier({key}));
    }
    // The idle share comes first and has nothing to unmount, so one eligible share anywhere in the
    // list must be enough. An empty list gives false in every row.
    EXPECT_EQ(model->canUnmount({idle, share}), c.expected);
    EXPECT_FALSE(model->canUnmount({}));
}

INSTANTIATE_TEST_SUITE_P(Cases, CanUnmountTest, ::testing::ValuesIn(kUnmountCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(QueriesTest, UpdatesWaitForEveryKindOfWork) {
    const Share share = makeShare("Media");
    setLibrary({share});
    const ForceUnmountRequest request{Uuid::random(), {recordOf(share)}};
    // Each entry can switch one condition on and off without touching the others. The lambdas
    // capture by reference, so they are only valid inside this test.
    const std::vector<std::pair<const char*, std::function<void(bool)>>> conditions = {
        {"installing", [&](bool on) { model->isInstallingUpdate.set(on); }},
        {"loading", [&](bool on) { model->isLoading.set(on); }},
        {"transaction", [&](bool on) { model->transactionInFlight = on; }},
        {"editor", [&](bool on) { model->editorOperationCount = on ? 1 : 0; }},
        {"active",
         [&](bool on) {
             // The identity belongs to no share in the library, so the gate must react to the set
             // being non-empty, not to what it holds.
             model->activeIdentities.set(on ? std::set<std::string>{"x"} : std::set<std::string>{});
         }},
        {"operation",
         [&](bool on) {
             if (on) {
                 // The handle is empty, so the entry in the map alone counts as work.
                 model->operationTasks[Uuid::random()] = TaskHandle();
             } else {
                 model->operationTasks.clear();
             }
         }},
        {"force",
         [&](bool on) { model->forceRequest.set(on ? std::optional(request) : std::nullopt); }},
        {"busy",
         [&](bool on) { model->busyRequest.set(on ? std::optional(request) : std::nullopt); }},
        {"confirmation", [&](bool on) { model->showForceConfirmation.set(on); }},
    };
    // Start from everything off and check that the gate is open. Otherwise a condition left on by
    // the setup would hide whether the single ones below have an effect.
    for (const auto& [name, set] : conditions) set(false);
    EXPECT_TRUE(model->isSafeToInstallUpdate());
    for (const auto& [name, set] : conditions) {
        set(true);
        EXPECT_FALSE(model->isSafeToInstallUpdate()) << name;
        set(false);
        // Checked after switching off as well, so that each round starts from an open gate and the
        // next refusal has one cause.
        EXPECT_TRUE(model->isSafeToInstallUpdate()) << name;
    }
}

TEST_F(QueriesTest, PingsGoOnlyToTheLibrarysServerAndStatesOfAnotherServerAreHidden) {
    Share share = makeShare("Media", "nas");
    setLibrary({share});
    // Keeps the id and changes the server while the library still says "nas". Looking up the id
    // alone would let this ping through.
    Share edited = share;
    edited.server = "edited-nas";
    model->pingShare(edited);
    model->pingShare(makeShare("Stranger"));
    EXPECT_TRUE(model->sharePings->states().empty());

    // Connected after the two refused pings, so the count covers only the accepted one.
    int announcements = 0;
    Connection connection = model->objectWillChange.connect([&] { ++announcements; });
    model->pingShare(share);
    // A state exists while the ping is still running, so the wait needs both a state and its end
    // before the result is read.
    ASSERT_TRUE(
        waitFor([&] { return model->pingState(share) && !model->pingState(share)->isRunning; }));
    EXPECT_GE(announcements, 2);  // the start and the result
    EXPECT_EQ(model->pingState(share)->result->message, "nas replied.");
    // The id is the same, but the stored state belongs to "nas", so asking with the edited share
    // finds nothing.
    EXPECT_EQ(model->pingState(edited), std::nullopt);

    // The library hook drops the state of a share whose server changed.
    setLibrary({edited});
    // Looks at the stored states themselves, because the query would hide a stale one even if it
    // were still kept.
    EXPECT_TRUE(model->sharePings->states().empty());
}

TEST_F(QueriesTest, RunOperationTracksATaskUntilItsOperationEnds) {
    auto gate = std::make_shared<bool>(false);
    // The lambda captures nothing and takes the gate and clock as parameters, which are copied
    // into the coroutine frame. Captures would stay in the lambda object instead and could be gone
    // when the coroutine resumes.
    auto waitForGate = [](std::shared_ptr<bool> open,
                          std::shared_ptr<const Clock> clock) -> Task<> {
        while (!*open) {
            auto pause = sleep(*clock, 1);
            co_await pause;
        }
    };
    model->runOperation(waitForGate(gate, model->continuousClock()));
    // The task is registered before the call returns, with no need to advance the clock first.
    ASSERT_EQ(model->operationTasks.size(), 1u);
    executor.advance(5);
    EXPECT_EQ(model->operationTasks.size(), 1u);
    *gate = true;
    // Opening the gate wakes nobody. The pending sleep ends with this advance, the loop then sees
    // the open gate, and the finished task is removed within the same step.
    executor.advance(1);
    EXPECT_TRUE(model->operationTasks.empty());
}

// The notice is good news only while it holds what was told as such; anything set after it,
// a warning or nothing, is not.
TEST_F(QueriesTest, OnlyTheNoticeToldAsGoodNewsIsGoodNews) {
    // The steps run in order on one model, so each starts from the notice the previous one left.
    // That is how a warning right after good news gets tested.
    const struct {
        const char* name;
        std::function<void()> change;
        bool goodNews;
    } steps[] = {
        {"nothing told", [] {}, false},
        {"a warning", [&] { model->notice.set("The disk is full."); }, false},
        {"good news", [&] { model->tellGoodNews("Export saved to /tmp/a.json."); }, true},
        {"a warning after it", [&] { model->notice.set("Could not open the folder."); }, false},
        {"good news again", [&] { model->tellGoodNews("Export saved to /tmp/b.json."); }, true},
        {"dismissed", [&] { model->notice.set(std::nullopt); }, false},
    };
    for (const auto& step : steps) {
        step.change();
        EXPECT_EQ(model->noticeIsGoodNews(), step.goodNews) << step.name;
    }
}

TEST_F(QueriesTest, PauseFailureBecomesTheNoticeAndResumeWaitsForNoOperation) {
    const Share share = makeShare("Media", "nas", "alice", true);
    writeLibrary({share});
    startAndLoad();

    // Makes the intent store refuse to save, so the pause fails and its error text has to reach
    // the notice.
    intents->failSaves(true);
    model->runOperation(model->pauseReconnection({share}));
    ASSERT_TRUE(
        waitFor([&] { return model->operationTasks.empty() && model->notice->has_value(); }));
    EXPECT_EQ(*model->notice.value(), "The disk is full.");

    intents->failSaves(false);
    // Cleared so that the check after the second pause can only see a notice from that pause.
    model->notice.set(std::nullopt);
    model->runOperation(model->pauseReconnection({share}));
    ASSERT_TRUE(
        waitFor([&] { return model->operationTasks.empty() && intents->stored().size() == 1; }));
    EXPECT_FALSE(model->notice->has_value());

    // While an automatic mount holds the share, resume does nothing at all.
    const auto lease =
        model->operationCoordinator->acquire({MountOperationKey(share)}, Kind::automaticMount);
    ASSERT_TRUE(lease);
    // The stored intents could look the same after a needless save, so the number of saves is
    // compared as well.
    const int saves = intents->saves();
    model->resumeReconnection({share});
    EXPECT_TRUE(model->operationTasks.empty());
    // Gives anything that was queued a chance to run before the count is compared.
    settle();
    EXPECT_EQ(intents->saves(), saves);
    model->operationCoordinator->release(*lease);

    // While an update installs, resume runs with no shares: nothing resumes.
    model->isInstallingUpdate.set(true);
    model->resumeReconnection({share});
    // Unlike with the held share above, a task is started here, so the stored intent is checked
    // only once that task has ended.
    EXPECT_EQ(model->operationTasks.size(), 1u);
    ASSERT_TRUE(waitFor([&] { return model->operationTasks.empty(); }));
    EXPECT_EQ(intents->stored().size(), 1u);
    model->isInstallingUpdate.set(false);

    // With no lease and no update, the same call now removes the stored intent, which shows that
    // the two conditions above were what held it back.
    model->resumeReconnection({share});
    ASSERT_TRUE(
        waitFor([&] { return model->operationTasks.empty() && intents->stored().empty(); }));
}

}  // namespace
}  // namespace drivlet::testing
