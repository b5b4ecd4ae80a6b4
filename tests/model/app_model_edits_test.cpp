// The library edits as library transactions: refusals in their order, the identities each edit
// holds while the repository works, reconnection suspended until the edit ends, the credentials
// reported afterwards, and what each edit clears or keeps when it fails.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "model/edits_fixture.hpp"
#include "transfer/import_test_support.hpp"
#include "transfer/portable_import.hpp"

namespace drivlet::testing {
namespace {

// These are the three refusals an edit can meet before it opens a transaction, listed in the order
// in which they are checked.
const std::string kUpdateBlocksEdit = "Wait for the app update to finish.";
const std::string kInFlight = "Wait for the current library change to finish.";
const std::string kBusy = "Wait for this share’s current operation before editing it.";

// With this failure a share that reconnects automatically stays unmounted after its first attempt,
// so a further attempt can be traced to new credentials.
MountFailure authenticationFailure() {
    return MountFailure(ConnectionEventReason::authentication, "Authentication failed.");
}

// Runs six edits against three states, eighteen combinations. After each one the stored bytes, the
// in-flight flag, the suspension count and the foreign lease must be just as they were before the
// edit.
TEST_F(EditsTest, RefusalsComeInCheckOrderAndChangeNothing) {
    const Share media = makeShare("Media");
    // `home` contains the share, so saving or deleting it touches the leased identity. `spare` is
    // empty and serves as the target for adding the share.
    const ShareGroup home{Uuid::random(), "Home", {media.id}};
    const ShareGroup spare{Uuid::random(), "Spare", {}};
    load({media}, {home, spare}, {media});
    // Comparing the raw bytes also catches a rewrite that would decode to the same library.
    const std::string stored = *file->contents;
    Share renamed = media;
    renamed.name = "Films";
    ShareGroup office = home;
    office.name = "Office";
    // The file holds a share that is new to the library. The import is still refused while "Media"
    // is in use, because an import holds the library's existing shares as well.
    const std::string importFile = portableFile(1, {fileShare("Music")});

    // The two deletions never throw; they show the refusal in the notice.
    const auto shown = [&](Task<> task) {
        // Cleared first, so a text left over from an earlier deletion cannot pass for this one's
        // refusal.
        model->notice.set(std::nullopt);
        EXPECT_EQ(errorOf(std::move(task)), "(no error)");
        return model->notice->value_or("(no notice)");
    };
    // The edits are stored as functions because a task is used up by running it; each combination
    // needs a new one, created after its state has been set.
    const std::vector<std::pair<std::string, std::function<std::string()>>> edits = {
        {"save share", [&] { return errorOf(model->saveShare(renamed, std::nullopt, {})); }},
        {"save group", [&] { return errorOf(model->saveGroup(office)); }},
        {"add to group", [&] { return errorOf(model->addShareToGroup(media.id, spare.id)); }},
        {"import",
         [&] {
             return errorOf(
                 model->applyImport(PortableLibrary::preview(importFile, model->library.value())));
         }},
        {"delete share", [&] { return shown(model->deleteShare(media)); }},
        {"delete group", [&] { return shown(model->deleteGroup(home)); }},
    };
    // The text is held by reference, which works because it refers to constants at namespace scope
    // that outlive the test.
    struct Refusal {
        const char* label;
        bool update;
        bool inFlight;
        bool busy;
        const std::string& text;
    };
    // Each row drops the condition that won in the row before. With all three set the update's
    // text must appear, with two left the open change's, and with one left the share's own.
    const Refusal refusals[] = {
        {"the update comes first", true, true, true, kUpdateBlocksEdit},
        {"then the open change", false, true, true, kInFlight},
        {"then the share's operation", false, false, true, kBusy},
    };
    for (const Refusal& refusal : refusals) {
        for (const auto& [name, edit] : edits) {
            SCOPED_TRACE(std::string(refusal.label) + ": " + name);
            std::optional<MountOperationLease> busy;
            if (refusal.busy)
                busy = model->operationCoordinator->acquire({MountOperationKey(media)},
                                                            MountOperationKind::manualMount);
            model->isInstallingUpdate.set(refusal.update);
            // The flag is set directly, without opening a transaction, so no lease or suspension
            // comes with it and the counts below start from zero.
            model->transactionInFlight = refusal.inFlight;

            EXPECT_EQ(edit(), refusal.text);
            EXPECT_EQ(*file->contents, stored);
            // A refused edit must leave the flag alone: clearing it would end a transaction that
            // belongs to someone else.
            EXPECT_EQ(model->transactionInFlight, refusal.inFlight);
            EXPECT_EQ(model->reconnection->suspensions, 0);
            // The lease must still be there and still be a manual mount, so the refused edit
            // neither released it nor took it over.
            EXPECT_EQ(model->operationCoordinator->kind(MountOperationKey(media)),
                      busy ? std::optional(MountOperationKind::manualMount) : std::nullopt);

            // Undone within the loop, because the model is shared and a leftover lease or flag
            // would decide the next combination.
            if (busy) model->operationCoordinator->release(*busy);
            model->isInstallingUpdate.set(false);
            model->transactionInFlight = false;
        }
    }
    EXPECT_EQ(model->library->shares, std::vector<Share>{media});
}

TEST_F(EditsTest, SavingAShareHoldsItsOldAndNewIdentityUntilTheEditEnds) {
    const Share media = makeShare("Media");
    load({media}, {}, {media});
    Share moved = media;
    moved.server = "nas2";

    // The save stays stopped until held->letGo(), so the checks up to there see the transaction
    // while it is open.
    const TaskHandle saving = startHeld(model->saveShare(moved, SecretString("fresh"), {}));
    EXPECT_TRUE(isLeased(media));
    EXPECT_TRUE(isLeased(moved));
    EXPECT_TRUE(model->transactionInFlight);
    EXPECT_EQ(model->reconnection->suspensions, 1);
    EXPECT_EQ(model->activeIdentities->size(), 1u);  // only the saved share is in the library
    // This share has an identity of its own that nobody holds, so the refusal comes from the open
    // transaction and not from a lease.
    EXPECT_EQ(errorOf(model->saveShare(makeShare("Other"), SecretString("pw"), {})), kInFlight);

    held->letGo();
    ASSERT_TRUE(waitFor([&] { return saving.done(); }));
    expectAtRest();
    EXPECT_FALSE(isLeased(moved));
    EXPECT_TRUE(model->activeIdentities->empty());
    // The edit has to arrive in three places: the model's library, the stored file and the copy
    // that reconnection works from. A stale copy there would keep mounting the old server.
    EXPECT_EQ(model->library->shares, std::vector<Share>{moved});
    EXPECT_EQ(onDisk().shares, std::vector<Share>{moved});
    EXPECT_EQ(model->reconnection->document().shares, std::vector<Share>{moved});
    // Passwords are stored under the share's ID, which a change of server leaves alone.
    EXPECT_EQ(credentials->passwords[media.id], "fresh");

    // Either identity in use refuses the save.
    Share back = moved;
    // Going back to the first server makes `moved` the stored identity and `back` the edited one,
    // so the loop tries a lease on either side.
    back.server = "nas";
    for (const Share& owner : {moved, back}) {
        SCOPED_TRACE(owner.server);
        const auto lease = model->operationCoordinator->acquire({MountOperationKey(owner)},
                                                                MountOperationKind::manualMount);
        ASSERT_TRUE(lease);
        EXPECT_EQ(errorOf(model->saveShare(back, SecretString("again"), {})), kBusy);
        model->operationCoordinator->release(*lease);
    }
    EXPECT_EQ(onDisk().shares, std::vector<Share>{moved});
}

TEST_F(EditsTest, AutomaticReconnectionWaitsUntilTheTransactionEnds) {
    const Share media = makeShare("Media", "nas", "alice", true);
    // The file and the password are written by hand instead of through load, because the
    // transaction has to be open before the model starts.
    file->contents = LibraryDocumentCodec::encode(LibraryDocument({media}, {}));
    credentials->passwords[media.id] = "saved";

    // Over no shares: no lease, but the suspension all the same.
    const std::optional<MountOperationLease> lease = model->beginLibraryTransaction({});
    EXPECT_FALSE(lease);
    EXPECT_TRUE(model->transactionInFlight);
    EXPECT_EQ(model->reconnection->suspensions, 1);
    model->start();
    // Waiting until the library is loaded and the mounts have been observed leaves the suspension
    // as the reason why no attempt follows.
    ASSERT_TRUE(waitFor([&] { return !model->isLoading.value() && model->hasObservedMounts; }));
    letAttemptsStart();
    EXPECT_EQ(mounts->mountCalls(), 0);

    // Ending the transaction is enough to let the waiting attempt go; nothing else happens between
    // here and the mount.
    model->endLibraryTransaction(lease);
    EXPECT_FALSE(model->transactionInFlight);
    EXPECT_EQ(model->reconnection->suspensions, 0);
    ASSERT_TRUE(waitFor([&] { return mounts->mountCalls() == 1; }));

    // An end at 0 stays at 0.
    model->endLibraryTransaction(std::nullopt);
    EXPECT_EQ(model->reconnection->suspensions, 0);
}

TEST_F(EditsTest, DeletingAnEmptyGroupSuspendsWithoutALease) {
    const Share media = makeShare("Media");
    const ShareGroup spare{Uuid::random(), "Spare", {}};
    load({media}, {spare}, {media});

    const TaskHandle deleting = startHeld(model->deleteGroup(spare));
    // The flag is set even though no lease exists, so other edits are still refused while the
    // group is being deleted.
    EXPECT_TRUE(model->transactionInFlight);
    EXPECT_EQ(model->reconnection->suspensions, 1);
    // No identity is held: a mount of the library's share could start meanwhile.
    EXPECT_FALSE(model->operationCoordinator->isBusy(MountOperationKey(media)));

    held->letGo();
    ASSERT_TRUE(waitFor([&] { return deleting.done(); }));
    expectAtRest();
    EXPECT_TRUE(model->library->groups.empty());
    EXPECT_TRUE(model->reconnection->document().groups.empty());
    EXPECT_FALSE(model->notice->has_value());
}

// Each share reconnects automatically and its first attempt failed to authenticate, so only new
// credentials start another attempt before its retry time.
TEST_F(EditsTest, OnlyANewPasswordOfARegisteredUserShareReportsNewCredentials) {
    // `reported` says whether the save should lead to one more mount attempt.
    struct Case {
        const char* label;
        ShareConnectAs mode;
        std::optional<SecretString> password;
        bool reported;
    };
    // The first row meets the conditions and each later one breaks the rule in its own way: no
    // password, an empty one, or a guest connection. The order matters, since the code below picks
    // out shares by index.
    const std::vector<Case> cases = {
        {"a new password", ShareConnectAs::registeredUser, SecretString("fresh"), true},
        {"the saved password kept", ShareConnectAs::registeredUser, std::nullopt, false},
        {"an empty password", ShareConnectAs::registeredUser, SecretString(""), false},
        {"a guest share with a typed password", ShareConnectAs::guest, SecretString("typed"),
         false},
    };
    std::vector<Share> shares;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Each share gets its own server, nas0 to nas3, so their identities differ and a lease on
        // one cannot hold up another.
        Share share =
            makeShare("Share" + std::to_string(i), "nas" + std::to_string(i), "alice", true);
        share.connectAs = cases[i].mode;
        if (share.connectAs == ShareConnectAs::guest) share.username = "guest";
        shares.push_back(share);
    }
    mounts->failMounts(authenticationFailure());
    // The guest share at index 3 is left out of the saved passwords, which the last check of this
    // test relies on.
    load(shares, {}, {shares[0], shares[1], shares[2]});
    letAttemptsStart();
    ASSERT_TRUE(waitFor([&] { return mounts->mountCalls() == static_cast<int>(cases.size()); }));
    // The count is checked again after settling, so a late extra attempt would show up here and
    // not be credited to a save below.
    settle();
    ASSERT_EQ(mounts->mountCalls(), static_cast<int>(cases.size()));

    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.label);
        Share renamed = shares[i];
        // Changing the name gives the save something to store while server and account stay the
        // same, so a new attempt cannot come from a changed identity.
        renamed.name += " renamed";
        const int before = mounts->mountCalls();
        EXPECT_EQ(errorOf(model->saveShare(renamed, c.password, {})), "(no error)");
        // The rows that report nothing must still show no attempt after this step, so it has to
        // come before the counts are compared.
        passRetryDelay();
        if (c.reported) {
            EXPECT_TRUE(waitFor([&] { return mounts->mountCalls() == before + 1; }));
            EXPECT_EQ(credentials->passwords[renamed.id], "fresh");
        } else {
            EXPECT_EQ(mounts->mountCalls(), before);
        }
        // The rows with no password or an empty one keep the password saved at load, so the three
        // registered shares stay in the set whether or not a new password was reported.
        EXPECT_EQ(model->passwordIDs->contains(renamed.id),
                  renamed.connectAs == ShareConnectAs::registeredUser);
        EXPECT_EQ(model->library->shares[i].name, renamed.name);
        expectAtRest();
    }
    // The guest share never got a password.
    EXPECT_FALSE(credentials->passwords.contains(shares[3].id));
}

TEST_F(EditsTest, ASavedShareClearsItsErrorAndMayJoinANewGroup) {
    const Share media = makeShare("Media");
    const Share other = makeShare("Other");
    load({media, other}, {}, {media, other});
    // Both shares start with an error and a reason, so the checks can tell clearing one share's
    // entries from clearing the whole map.
    model->operationErrors.set({{media.id, "Mount failed."}, {other.id, "Mount failed."}});
    model->operationFailureReasons = {{media.id, ConnectionEventReason::timedOut},
                                      {other.id, ConnectionEventReason::timedOut}};

    // The last argument names a group to create along with the save, and the saved share becomes
    // its sole member.
    EXPECT_EQ(
        errorOf(model->saveShare(media, std::nullopt, std::set<Uuid>{}, std::string("Family"))),
        "(no error)");
    ASSERT_EQ(model->library->groups.size(), 1u);
    EXPECT_EQ(model->library->groups[0].name, "Family");
    EXPECT_EQ(model->library->groups[0].memberIDs, std::vector<Uuid>{media.id});
    EXPECT_EQ(model->operationErrors->size(), 1u);
    EXPECT_TRUE(model->operationErrors->contains(other.id));
    EXPECT_EQ(model->operationFailureReasons.size(), 1u);
    EXPECT_TRUE(model->operationFailureReasons.contains(other.id));

    // The repository's refusal passes through with the transaction ended.
    EXPECT_EQ(
        errorOf(model->saveShare(other, std::nullopt, std::set<Uuid>{}, std::string("family"))),
        "A group with this name already exists.");
    EXPECT_EQ(errorOf(model->saveShare(makeShare("New"), std::nullopt, {})),
              "A new share needs a password.");
    expectAtRest();
    EXPECT_EQ(model->library->shares.size(), 2u);
    // A refused save keeps the share's earlier error, since nothing about the share has changed.
    EXPECT_TRUE(model->operationErrors->contains(other.id));
}

TEST_F(EditsTest, AFailedPasswordRefreshOnlySetsTheNotice) {
    const Share media = makeShare("Media");
    load({media}, {}, {media});
    const Share added = makeShare("Added");
    // Fails a lookup of password status, not the storing of a password, so the save itself goes
    // through and the refresh after it is what breaks.
    credentials->failNext(InMemoryCredentialStore::Call::hasPassword);

    // No error is thrown, because the change is already stored; reporting a failure would invite
    // the user to repeat a save that worked.
    EXPECT_EQ(errorOf(model->saveShare(added, SecretString("pw"), {})), "(no error)");
    ASSERT_TRUE(model->notice->has_value());
    // rfind with position 0 can match at the very start alone, so a result of 0 means that the
    // notice begins with this text.
    EXPECT_EQ(model->notice->value().rfind(
                  "Changes were saved, but password status could not be refreshed. ", 0),
              0u);
    // The notice has to be longer than the fixed sentence, so the reason for the failure is
    // appended to it.
    EXPECT_GT(
        model->notice->value().size(),
        std::string("Changes were saved, but password status could not be refreshed. ").size());
    EXPECT_EQ(model->library->shares.size(), 2u);
    // The new password was recorded before the refresh.
    EXPECT_EQ(model->passwordIDs.value(), (std::set<Uuid>{media.id, added.id}));
    expectAtRest();
}

// A reorder must name exactly the group's present members, once each. Anything else is taken as a
// sign that the group changed in the meantime.
TEST_F(EditsTest, ReorderingChecksTheMembersAndSavesOnlyANewOrder) {
    const Share a = makeShare("A");
    const Share b = makeShare("B");
    const Share c = makeShare("C");
    const ShareGroup group{Uuid::random(), "Home", {a.id, b.id, c.id}};
    load({a, b, c}, {group}, {a, b, c});
    const std::string stored = *file->contents;

    struct Case {
        const char* label;
        Uuid groupID;
        std::vector<Uuid> members;
        std::string error;
    };
    // The last two rows have the right length of three, so comparing sizes is not enough. In {a,
    // b, b} each ID is even a known member, so the check must also notice that c is missing.
    const std::vector<Case> refused = {
        {"a missing group", Uuid::random(), {a.id, b.id, c.id}, "This group no longer exists."},
        {"one member missing", group.id, {a.id, b.id}, "The group changed. Try reordering again."},
        {"one member added",
         group.id,
         {a.id, b.id, c.id, Uuid::random()},
         "The group changed. Try reordering again."},
        {"a member twice",
         group.id,
         {a.id, b.id, b.id},
         "The group changed. Try reordering again."},
        {"another member",
         group.id,
         {a.id, b.id, Uuid::random()},
         "The group changed. Try reordering again."},
    };
    for (const Case& r : refused) {
        SCOPED_TRACE(r.label);
        EXPECT_EQ(errorOf(model->reorderGroup(r.groupID, r.members)), r.error);
    }
    // The current order opens nothing, so not even an update refuses it.
    model->isInstallingUpdate.set(true);
    // The two calls differ in the order they ask for. Since the unchanged order succeeds during an
    // update and the new one does not, the comparison with the current order comes before the
    // transaction's own checks.
    EXPECT_EQ(errorOf(model->reorderGroup(group.id, {a.id, b.id, c.id})), "(no error)");
    EXPECT_EQ(errorOf(model->reorderGroup(group.id, {c.id, a.id, b.id})), kUpdateBlocksEdit);
    model->isInstallingUpdate.set(false);
    // Neither the refused orders nor the unchanged one may have written the file.
    EXPECT_EQ(*file->contents, stored);

    // The same order that was refused a moment ago is accepted once the update flag is cleared.
    EXPECT_EQ(errorOf(model->reorderGroup(group.id, {c.id, a.id, b.id})), "(no error)");
    EXPECT_EQ(model->library->groups[0].memberIDs, (std::vector<Uuid>{c.id, a.id, b.id}));
    EXPECT_EQ(onDisk().groups[0].memberIDs, (std::vector<Uuid>{c.id, a.id, b.id}));
    expectAtRest();
}

TEST_F(EditsTest, SavingAGroupHoldsItsOldAndNewMembers) {
    const Share a = makeShare("A");
    const Share b = makeShare("B");
    const Share c = makeShare("C");
    const ShareGroup group{Uuid::random(), "Home", {a.id}};
    load({a, b, c}, {group}, {a, b, c});

    ShareGroup changed = group;
    // The edit swaps a for b. The leaving member is held as well as the joining one, while c,
    // which is in neither list, stays free.
    changed.memberIDs = {b.id};
    const TaskHandle saving = startHeld(model->saveGroup(changed));
    EXPECT_TRUE(isLeased(a));
    EXPECT_TRUE(isLeased(b));
    EXPECT_FALSE(isLeased(c));
    held->letGo();
    ASSERT_TRUE(waitFor([&] { return saving.done(); }));
    expectAtRest();
    EXPECT_EQ(model->library->groups, std::vector<ShareGroup>{changed});
    EXPECT_EQ(model->reconnection->document().groups, std::vector<ShareGroup>{changed});

    // The repository's refusal passes through with the transaction ended.
    ShareGroup broken = changed;
    // The repeated member is turned down by the repository, after the transaction has opened, so
    // this also covers the way out through a failure.
    broken.memberIDs = {b.id, b.id};
    EXPECT_EQ(errorOf(model->saveGroup(broken)), "Group members must be unique saved shares.");
    expectAtRest();
    EXPECT_EQ(model->library->groups, std::vector<ShareGroup>{changed});
}

TEST_F(EditsTest, AddingAShareToAGroupNeedsBothToExist) {
    const Share a = makeShare("A");
    const ShareGroup group{Uuid::random(), "Home", {}};
    load({a}, {group}, {a});

    // Each call pairs one unknown ID with one that exists, so the text shows which of the two was
    // missed.
    EXPECT_EQ(errorOf(model->addShareToGroup(Uuid::random(), group.id)), "Share no longer exists.");
    EXPECT_EQ(errorOf(model->addShareToGroup(a.id, Uuid::random())), "Group no longer exists.");
    expectAtRest();
    EXPECT_EQ(errorOf(model->addShareToGroup(a.id, group.id)), "(no error)");
    EXPECT_EQ(model->library->groups[0].memberIDs, std::vector<Uuid>{a.id});
    expectAtRest();
}

TEST_F(EditsTest, DeletingAShareClearsItsPasswordErrorAndReason) {
    const Share a = makeShare("A");
    const Share b = makeShare("B");
    const ShareGroup group{Uuid::random(), "Home", {a.id, b.id}};
    load({a, b}, {group}, {a, b});
    // Both shares get an error and a reason, so the checks below show that deleting a leaves the
    // entries of b in place.
    model->operationErrors.set({{a.id, "Mount failed."}, {b.id, "Mount failed."}});
    model->operationFailureReasons = {{a.id, ConnectionEventReason::timedOut},
                                      {b.id, ConnectionEventReason::timedOut}};

    EXPECT_EQ(errorOf(model->deleteShare(a)), "(no error)");
    EXPECT_FALSE(model->notice->has_value());
    EXPECT_EQ(model->library->shares, std::vector<Share>{b});
    // The deleted share also leaves its groups; otherwise the group would list a member that no
    // longer exists.
    EXPECT_EQ(model->library->groups[0].memberIDs, std::vector<Uuid>{b.id});
    EXPECT_EQ(model->passwordIDs.value(), std::set<Uuid>{b.id});
    EXPECT_EQ(model->operationErrors->size(), 1u);
    EXPECT_TRUE(model->operationErrors->contains(b.id));
    EXPECT_EQ(model->operationFailureReasons.size(), 1u);
    EXPECT_FALSE(credentials->passwords.contains(a.id));
    expectAtRest();

    // Deleting it again: the repository's failure is shown, the transaction ended first.
    EXPECT_EQ(errorOf(model->deleteShare(a)), "(no error)");
    EXPECT_EQ(model->notice.value(), "Share no longer exists.");
    expectAtRest();
    // Without this the text from the share's deletion would still be there, and the next check
    // could not tell whether the group's deletion had set it.
    model->notice.set(std::nullopt);
    EXPECT_EQ(errorOf(model->deleteGroup(ShareGroup{Uuid::random(), "Gone", {}})), "(no error)");
    EXPECT_EQ(model->notice.value(), "Group no longer exists.");
    expectAtRest();
}

// --- Import ---------------------------------------------------------------------------------

class ImportTest : public EditsTest {
  protected:
    // The preview is made against the library as it is at this moment, so it has to be taken after
    // load.
    ImportPreview previewOf(const std::string& bytes) {
        return PortableLibrary::preview(bytes, model->library.value());
    }
};

TEST_F(ImportTest, AnImportOfSkippedRowsStillHoldsTheWholeLibrary) {
    const Share a = makeShare("A");
    const Share b = makeShare("B");
    load({a, b}, {}, {a, b});
    ImportPreview preview = previewOf(portableFile(1, {fileShare("C")}));
    // With each row skipped the import changes nothing, so the leases below can come from the
    // existing shares alone.
    for (ImportRow& row : preview.rows) row.action = ImportAction::skip();

    const TaskHandle applying = startHeld(model->applyImport(preview));
    EXPECT_TRUE(isLeased(a));
    EXPECT_TRUE(isLeased(b));
    EXPECT_EQ(model->reconnection->suspensions, 1);
    // A skipped row's identity is not held.
    EXPECT_FALSE(model->operationCoordinator->isBusy(
        MountOperationKey(Share(Uuid::random(), "C", "nas", "C", "ann", "C", false))));
    held->letGo();
    ASSERT_TRUE(waitFor([&] { return applying.done(); }));
    expectAtRest();
    // The import still runs to its end, and neither the shares nor the known passwords may differ
    // afterwards.
    EXPECT_EQ(model->library->shares, (std::vector<Share>{a, b}));
    EXPECT_EQ(model->passwordIDs.value(), (std::set<Uuid>{a.id, b.id}));
}

TEST_F(ImportTest, AnIncomingIdentityInUseRefusesTheImport) {
    load({makeShare("A")});
    const std::string stored = *file->contents;
    const ImportPreview preview = previewOf(portableFile(1, {fileShare("C", "files", "bob")}));
    // The leased share differs from the file's row in ID, name and letter case: "FILES" against
    // "files", "Bob" against "bob", "c" against "C". It still counts as the same identity, so the
    // key leaves these differences out.
    const auto lease = model->operationCoordinator->acquire(
        {MountOperationKey(Share(Uuid::random(), "x", "FILES", "c", "Bob", "x", false))},
        MountOperationKind::manualMount);
    ASSERT_TRUE(lease);
    EXPECT_EQ(errorOf(model->applyImport(preview)), kBusy);
    EXPECT_EQ(*file->contents, stored);
    // A refusal before the transaction opens must not leave reconnection suspended.
    EXPECT_EQ(model->reconnection->suspensions, 0);
    model->operationCoordinator->release(*lease);
}

TEST_F(ImportTest, EveryNonGuestRowWithAPasswordReportsItsShare) {
    // The replaced share reconnects automatically and failed to authenticate: the import's
    // credentials start its next attempt at once.
    const Share replaced = makeShare("Media", "nas", "ann", true);
    const Share untouched = makeShare("Other", "other", "ann", true);
    mounts->failMounts(authenticationFailure());
    load({replaced, untouched}, {}, {replaced, untouched});
    letAttemptsStart();
    // One failed attempt for each of the two shares; after settling, further attempts have to come
    // from the import.
    ASSERT_TRUE(waitFor([&] { return mounts->mountCalls() == 2; }));
    settle();

    // The password inside the file is used when no override is given. The guest entry has one too,
    // to show that it is dropped.
    const json::Json password{{"password", "from-file"}};
    const json::Json guest{{"connectAs", "guest"}, {"password", "ignored"}};
    // The five rows cover a typed password on a replaced share, one from the file, one typed for a
    // new share, none at all, and a guest with both kinds.
    ImportPreview preview = previewOf(portableFile(
        1, {fileShare("Media"), fileShare("Filed", "nas", "ann", password), fileShare("Overridden"),
            fileShare("Plain"), fileShare("Visitor", "nas", "guest", guest)}));
    ASSERT_EQ(preview.rows.size(), 5u);
    // Replacing keeps the ID of the existing share, so its automatic reconnection carries on under
    // the same ID.
    preview.rows[0].action = ImportAction::replace(replaced.id);
    preview.rows[0].passwordOverride = SecretString("typed");
    preview.rows[1].action = ImportAction::add("Filed", "Filed");
    preview.rows[2].action = ImportAction::add("Overridden", "Overridden");
    preview.rows[2].passwordOverride = SecretString("typed");
    preview.rows[3].action = ImportAction::add("Plain", "Plain");
    // An empty override on a row without a password in the file leaves the share with no password.
    preview.rows[3].passwordOverride = SecretString("");
    preview.rows[4].action = ImportAction::add("Visitor", "Visitor");
    preview.rows[4].passwordOverride = SecretString("typed");

    const int before = mounts->mountCalls();
    const std::string outcome = errorOf(model->applyImport(preview));
    ASSERT_EQ(outcome, "(no error)");
    expectAtRest();
    passRetryDelay();
    // Added shares get their IDs during the import, so they have to be looked up by name
    // afterwards.
    std::map<std::string, Uuid> ids;
    for (const Share& share : model->library->shares) ids[share.name] = share.id;
    // Two shares were there and four were added; the replaced one is not counted twice.
    ASSERT_EQ(ids.size(), 6u);
    EXPECT_EQ(ids["Media"], replaced.id);
    // "Plain" and "Visitor" are missing from the set because the one got no password and the other
    // connects as a guest.
    EXPECT_EQ(model->passwordIDs.value(),
              (std::set<Uuid>{replaced.id, untouched.id, ids["Filed"], ids["Overridden"]}));
    EXPECT_EQ(credentials->passwords[replaced.id], "typed");
    EXPECT_EQ(credentials->passwords[ids["Filed"]], "from-file");
    EXPECT_EQ(model->reconnection->document(), model->library.value());
    // Only the replaced share reconnects automatically among the credentialed ones.
    EXPECT_TRUE(waitFor([&] { return mounts->mountCalls() == before + 1; }));
    // "Other" failed in the same way and also reconnects automatically, but the import gave it no
    // credentials. Settling before the second count makes sure that it has not started an attempt
    // either.
    settle();
    EXPECT_EQ(mounts->mountCalls(), before + 1);
}

TEST_F(ImportTest, AFailedImportEndsTheTransactionAndKeepsTheLibrary) {
    const Share a = makeShare("A");
    load({a}, {}, {a});
    const std::string stored = *file->contents;
    const ImportPreview preview = previewOf(portableFile(1, {fileShare("C")}));
    // The write fails after the transaction has opened, so file and library must both stay as they
    // were and the leases must still be given back.
    file->failNextWrite();
    // Any error will do, since what matters here is the state left behind and not the wording.
    EXPECT_NE(errorOf(model->applyImport(preview)), "(no error)");
    EXPECT_EQ(*file->contents, stored);
    EXPECT_EQ(model->library->shares, std::vector<Share>{a});
    expectAtRest();
}

}  // namespace
}  // namespace drivlet::testing
