/*
 * Runs a credential store against an in-memory keychain and checks both what the store returns or
 * throws and which keychain operations it issued. The fixture owns the keychain and builds stores
 * over it, so a test can plant items, script the status of a coming operation, call the store, and
 * then read the recorded calls. Two policies are compared: the modern one prefers modern items and
 * may migrate legacy ones, the legacy one keeps to legacy items. Interactive calls fail with a
 * PondrixError text, unattended reads with a MountFailure that carries a reason. The last part
 * plants a thousand shares and checks that one listing gives the same set as asking share by
 * share.
 */
#include "library/keychain_credential_store.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "library/mount_failure.hpp"
#include "library/pondrix_error.hpp"
#include "library/share.hpp"
#include "platform/keychain/keychain_in_memory.hpp"
#include "support/mount_failure_thrown.hpp"

namespace drivlet {
namespace {

using platform::InMemoryKeychain;
using platform::KeychainKey;
using platform::KeychainOperation;
using Policy = KeychainCredentialStore::Policy;
using testing::mountFailure;

// Planted items and the store under test both use this service, so an item under another one
// counts as foreign.
const std::string service = "local.pondrix.Pondrix";

// GoogleTest builds a new fixture object for each test, so items, scripted statuses and recorded
// calls do not leak from one test to the next.
class KeychainCredentialStoreTest : public ::testing::Test {
  protected:
    // The store reaches the same keychain by two ways, through the item client and directly. Tests
    // that replace `keychain` call this again afterwards, so that the store and the assertions
    // look at the same object.
    KeychainCredentialStore store(Policy policy) {
        return KeychainCredentialStore(
            service, policy, std::make_shared<SystemKeychainItemClient>(keychain), keychain);
    }

    // Plants an item past the store, with no label. The insert is not recorded in calls(), which
    // the tests that compare the whole operation list after planting depend on.
    void putItem(bool modern, std::string bytes) {
        keychain->insert({service, shareID.text(), modern, SecretString(std::move(bytes)), ""});
    }

    // The item's bytes, or "<none>"; fails the test when the identity is held twice.
    std::string itemData(bool modern) const {
        // Every match is collected instead of returning at the first one, so that a duplicate
        // identity shows up in the count below.
        std::vector<std::string> found;
        for (const auto& item : keychain->items()) {
            if (item.service == service && item.account == shareID.text() &&
                item.modern == modern) {
                found.push_back(item.data.reveal());
            }
        }
        // EXPECT and not ASSERT: a fatal assertion returns void and cannot stand in a function
        // with a result. After a duplicate the failure is recorded and the first match is still
        // returned.
        EXPECT_LE(found.size(), 1u);
        return found.empty() ? "<none>" : found.front();
    }

    // Keeps only the kind of each call, in order, so that a whole sequence can be compared with
    // one vector. Calls that ended in a scripted failure are in it too.
    std::vector<KeychainOperation> operations() const {
        std::vector<KeychainOperation> result;
        for (const auto& call : keychain->calls()) result.push_back(call.operation);
        return result;
    }

    // Covers the calls recorded since the last clearCalls, whatever their operation.
    bool anyPrompt() const {
        for (const auto& call : keychain->calls()) {
            if (call.prompted) return true;
        }
        return false;
    }

    // Held by pointer so that a test can swap in an empty keychain halfway; planted items,
    // scripted statuses and calls of the old one are then out of the way.
    std::shared_ptr<InMemoryKeychain> keychain = std::make_shared<InMemoryKeychain>();
    // Parsed from lower case, while the account attribute is expected in upper case: the stored
    // key follows Uuid::text(), not the spelling that was read.
    Uuid shareID = *Uuid::parse("0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9");
};

// Returns the text of the PondrixError the call throws, and checks that its kind is `message`.
// Other exception types are not caught here and reach the test itself. When nothing is thrown the
// failure is recorded and an empty string returned, so a comparison with an expected sentence
// fails as well.
template <typename F>
std::string pondrixMessage(F&& call) {
    try {
        call();
    } catch (const PondrixError& error) {
        EXPECT_EQ(error.kind(), PondrixError::Kind::message);
        return error.description();
    }
    ADD_FAILURE() << "no PondrixError";
    return {};
}

// Pins the exact attributes of queries and new items. The sizes matter as much as the values,
// since an extra attribute in a query could stop it from matching items saved earlier.
TEST_F(KeychainCredentialStoreTest, ItemIdentityAndNewItemAttributes) {
    auto modernStore = store(Policy::modern);
    auto modern = modernStore.itemQuery(shareID, true);
    EXPECT_EQ(*modern.get<platform::KeychainItemClass>(KeychainKey::itemClass),
              platform::KeychainItemClass::genericPassword);
    EXPECT_EQ(*modern.get<std::string>(KeychainKey::service), service);
    EXPECT_EQ(*modern.get<std::string>(KeychainKey::account),
              "0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9");
    EXPECT_TRUE(*modern.get<bool>(KeychainKey::useDataProtectionKeychain));
    EXPECT_FALSE(*modern.get<bool>(KeychainKey::synchronizable));
    // Five entries: class, service, account, the data protection flag and the synchronizable flag.
    EXPECT_EQ(modern.size(), 5u);

    auto legacy = modernStore.itemQuery(shareID, false);
    EXPECT_FALSE(*legacy.get<bool>(KeychainKey::useDataProtectionKeychain));
    EXPECT_FALSE(legacy.contains(KeychainKey::synchronizable));
    // Four entries: the modern five less the synchronizable flag, which a legacy query must leave
    // out altogether and not merely set to false.
    EXPECT_EQ(legacy.size(), 4u);

    auto newModern = modernStore.addAttributes(shareID, SecretString("pw"), true);
    EXPECT_EQ(newModern.get<SecretString>(KeychainKey::valueData)->reveal(), "pw");
    EXPECT_EQ(*newModern.get<platform::KeychainAccessibility>(KeychainKey::accessible),
              platform::KeychainAccessibility::whenUnlockedThisDeviceOnly);
    // Seven entries: the five of the modern query, the password and the accessibility. No label is
    // among them; saveLabelled adds it separately.
    EXPECT_EQ(newModern.size(), 7u);

    auto newLegacy = modernStore.addAttributes(shareID, SecretString("pw"), false);
    EXPECT_FALSE(newLegacy.contains(KeychainKey::accessible));
    // Five entries: the four of the legacy query and the password, without an accessibility.
    EXPECT_EQ(newLegacy.size(), 5u);
}

// A read without a policy argument migrates: the modern query finds nothing, the legacy item is
// read, a modern copy is added and then read back for verification. The legacy item stays in
// place.
TEST_F(KeychainCredentialStoreTest, InteractiveReadMigratesALegacyItemAndKeepsIt) {
    putItem(false, "legacy secret");
    auto modern = store(Policy::modern);

    EXPECT_TRUE(modern.hasPassword(shareID));
    EXPECT_EQ(modern.password(shareID)->reveal(), "legacy secret");
    EXPECT_EQ(itemData(true), "legacy secret");
    EXPECT_EQ(itemData(false), "legacy secret");
    auto calls = keychain->calls();
    ASSERT_GE(calls.size(), 2u);
    // The read that verifies the new item comes last, so the add is the call before it.
    ASSERT_EQ(calls[calls.size() - 2].operation, KeychainOperation::add);
    // The migrated item gets the plain attributes of a new modern item, hence no label until a
    // labelled save gives it one.
    EXPECT_EQ(calls[calls.size() - 2].query,
              modern.addAttributes(shareID, SecretString("legacy secret"), true));

    // Once migrated, reads come from the modern item and add nothing.
    keychain->clearCalls();
    EXPECT_EQ(modern.password(shareID, CredentialAccessPolicy::interactive)->reveal(),
              "legacy secret");
    // A single query: with a modern item found, the legacy one is not asked for at all.
    EXPECT_EQ(operations(), std::vector{KeychainOperation::copyMatching});
}

// The one recorded query is the modern one. The legacy item is neither read nor migrated, and the
// answer is an absent password, not an error.
TEST_F(KeychainCredentialStoreTest, UnattendedReadIgnoresALegacyItem) {
    putItem(false, "legacy secret");
    EXPECT_EQ(store(Policy::modern).password(shareID, CredentialAccessPolicy::noninteractive),
              std::nullopt);
    EXPECT_EQ(itemData(true), "<none>");
    EXPECT_EQ(operations(), std::vector{KeychainOperation::copyMatching});
}

// With both items present the modern one answers under every access policy, and the differing
// legacy password is neither copied over it nor changed.
TEST_F(KeychainCredentialStoreTest, ModernItemShadowsADifferentLegacyItem) {
    putItem(false, "old");
    putItem(true, "new");
    auto modern = store(Policy::modern);
    EXPECT_EQ(modern.password(shareID)->reveal(), "new");
    EXPECT_EQ(modern.password(shareID, CredentialAccessPolicy::interactive)->reveal(), "new");
    EXPECT_EQ(modern.password(shareID, CredentialAccessPolicy::noninteractive)->reveal(), "new");
    EXPECT_EQ(itemData(false), "old");
    // Queries only: a modern item that is already there leaves nothing to migrate.
    for (auto operation : operations()) EXPECT_EQ(operation, KeychainOperation::copyMatching);
}

// Absence is an ordinary answer under both policies, given as false or nullopt without throwing,
// and asking must not leave an item behind.
TEST_F(KeychainCredentialStoreTest, NoItemsMeansNoPassword) {
    auto modern = store(Policy::modern);
    EXPECT_FALSE(modern.hasPassword(shareID));
    EXPECT_EQ(modern.password(shareID), std::nullopt);
    EXPECT_EQ(modern.password(shareID, CredentialAccessPolicy::noninteractive), std::nullopt);
    EXPECT_FALSE(store(Policy::legacyOnly).hasPassword(shareID));
    EXPECT_EQ(store(Policy::legacyOnly).password(shareID), std::nullopt);
    EXPECT_TRUE(keychain->items().empty());
}

// A save tries to add first and updates only when the add reports a duplicate. The calls are
// therefore add, add (duplicate), update for the two saves.
TEST_F(KeychainCredentialStoreTest, SavingTwiceUpdatesTheOneItem) {
    for (Policy policy : {Policy::modern, Policy::legacyOnly}) {
        SCOPED_TRACE(policy == Policy::modern ? "modern" : "legacy");
        // A new keychain for each policy, so that the item count and the call indexes below start
        // from zero. It has to be replaced before the store is made.
        keychain = std::make_shared<InMemoryKeychain>();
        auto s = store(policy);
        const bool modern = policy == Policy::modern;
        s.save(SecretString("first"), shareID);
        s.save(SecretString("second"), shareID);

        EXPECT_EQ(keychain->items().size(), 1u);
        EXPECT_EQ(itemData(modern), "second");
        EXPECT_EQ(s.password(shareID)->reveal(), "second");
        auto calls = keychain->calls();
        ASSERT_GE(calls.size(), 3u);
        EXPECT_EQ(calls[1].operation, KeychainOperation::add);
        EXPECT_EQ(calls[1].status, platform::errSecDuplicateItem);
        EXPECT_EQ(calls[2].operation, KeychainOperation::update);
        EXPECT_EQ(calls[2].query, s.itemQuery(shareID, modern));
        // The update carries the password alone; attributes it does not name, such as a label, are
        // left as they were.
        platform::KeychainDictionary onlyData;
        onlyData.set(KeychainKey::valueData, SecretString("second"));
        EXPECT_EQ(calls[2].attributes, onlyData);
    }
}

// A person looking at the keyring reads which share an item is for; the items are still found
// by service and share identifier, so an item saved without a label matches and is named when
// its password is next saved.
TEST_F(KeychainCredentialStoreTest, ItemsCarryALabelAPersonReadsAndAreStillFoundByIdentity) {
    for (Policy policy : {Policy::modern, Policy::legacyOnly}) {
        SCOPED_TRACE(policy == Policy::modern ? "modern" : "legacy");
        keychain = std::make_shared<InMemoryKeychain>();
        auto s = store(policy);
        const bool modern = policy == Policy::modern;
        // Expects exactly one item before reading its label, so a save that added a second item
        // instead of updating the first is noticed here.
        const auto labelOf = [&] {
            EXPECT_EQ(keychain->items().size(), 1u);
            return keychain->items().empty() ? "<none>" : keychain->items().front().label;
        };

        // An item of an earlier build: no label of its own.
        putItem(modern, "first");
        EXPECT_TRUE(s.hasPassword(shareID));
        EXPECT_EQ(s.password(shareID)->reveal(), "first");
        s.saveLabelled(SecretString("second"), shareID, "Drivlet: Media (alice on nas.local)");
        EXPECT_EQ(labelOf(), "Drivlet: Media (alice on nas.local)");
        EXPECT_EQ(itemData(modern), "second");
        // Password and label travel in one update, so there is no moment at which the item has one
        // without the other.
        platform::KeychainDictionary changes;
        changes.set(KeychainKey::valueData, SecretString("second"))
            .set(KeychainKey::label, std::string("Drivlet: Media (alice on nas.local)"));
        // labelOf and itemData look at the items directly and record no call, so the last call is
        // still the update.
        EXPECT_EQ(keychain->calls().back().operation, KeychainOperation::update);
        EXPECT_EQ(keychain->calls().back().query, s.itemQuery(shareID, modern));
        EXPECT_EQ(keychain->calls().back().attributes, changes);

        // A save without one keeps the label; a new item gets its label at once.
        s.save(SecretString("third"), shareID);
        // The unlabelled save updates only the password, so the label of the second save is still
        // on the item.
        EXPECT_EQ(labelOf(), "Drivlet: Media (alice on nas.local)");
        // Removing the item makes the next save take the add route, where the label has to be part
        // of the new item's attributes.
        s.remove(shareID);
        s.saveLabelled(SecretString("fourth"), shareID, "Drivlet: Docs (bob on files)");
        EXPECT_EQ(labelOf(), "Drivlet: Docs (bob on files)");
        // addAttributes knows nothing of labels, so the expected add is its result with the label
        // set on top.
        platform::KeychainDictionary added =
            s.addAttributes(shareID, SecretString("fourth"), modern);
        added.set(KeychainKey::label, std::string("Drivlet: Docs (bob on files)"));
        EXPECT_EQ(keychain->calls().back().query, added);
        EXPECT_EQ(s.password(shareID)->reveal(), "fourth");

        // A label the keyring cannot carry never costs the password.
        s.saveLabelled(SecretString("fifth"), shareID, std::string("bad \xff\0", 6));
        // The label was built with an explicit length of 6, counting the NUL after \xff; without
        // it the string would end before that NUL. The new password is stored and the label from
        // the save before remains.
        EXPECT_EQ(itemData(modern), "fifth");
        EXPECT_EQ(labelOf(), "Drivlet: Docs (bob on files)");
    }
}

// With an account the brackets hold "alice on nas.local"; with an empty one the " on " goes too
// and only "nas.local" is left.
TEST(CredentialLabelTest, NamesTheShareItsAccountAndItsServer) {
    Share share(Uuid::random(), "Media", "nas.local", "media", "alice", "Media", false);
    EXPECT_EQ(credentialLabel(share), "Drivlet: Media (alice on nas.local)");
    share.username.clear();
    // A name outside ASCII goes into the label unchanged.
    share.name = "M\u00e9dia";
    EXPECT_EQ(credentialLabel(share), "Drivlet: M\u00e9dia (nas.local)");
}

// Saving does not clean up the legacy item. Reads still give the new password because the modern
// item is looked up first.
TEST_F(KeychainCredentialStoreTest, ModernSaveLeavesTheLegacyItemShadowed) {
    putItem(false, "old");
    auto modern = store(Policy::modern);
    modern.save(SecretString("new"), shareID);
    EXPECT_EQ(itemData(false), "old");
    EXPECT_EQ(itemData(true), "new");
    EXPECT_EQ(modern.password(shareID)->reveal(), "new");
}

TEST_F(KeychainCredentialStoreTest, SaveFailures) {
    auto modern = store(Policy::modern);
    EXPECT_EQ(pondrixMessage([&] { modern.save(SecretString(""), shareID); }),
              "Password cannot be empty.");
    // The empty password is refused before the keychain is asked anything.
    EXPECT_TRUE(keychain->calls().empty());

    // A scripted status answers the next call of that operation in place of the real work, and is
    // used up by it.
    keychain->scriptStatus(KeychainOperation::add, platform::errSecInteractionNotAllowed);
    EXPECT_EQ(pondrixMessage([&] { modern.save(SecretString("pw"), shareID); }),
              KeychainCredentialStore::errorMessage(platform::errSecInteractionNotAllowed));

    // Statuses scripted for two operations work together: the duplicate sends the save on to its
    // update, and the update's own failure is what the caller sees, not the duplicate.
    keychain->scriptStatus(KeychainOperation::add, platform::errSecDuplicateItem);
    keychain->scriptStatus(KeychainOperation::update, platform::errSecAuthFailed);
    EXPECT_EQ(pondrixMessage([&] { modern.save(SecretString("pw"), shareID); }),
              KeychainCredentialStore::errorMessage(platform::errSecAuthFailed));

    // A duplicate whose item vanished before the update: the update's not-found fails.
    keychain->scriptStatus(KeychainOperation::add, platform::errSecDuplicateItem);
    EXPECT_EQ(pondrixMessage([&] { modern.save(SecretString("pw"), shareID); }),
              KeychainCredentialStore::errorMessage(platform::errSecItemNotFound));
    // A failed update is not followed by another add, so nothing is stored.
    EXPECT_TRUE(keychain->items().empty());
}

// Under the modern policy a removal deletes both items, the legacy one first. The order matters:
// were the modern item deleted first and the legacy delete then failed, reads would fall back to
// the old password it had shadowed.
TEST_F(KeychainCredentialStoreTest, DeleteRemovesLegacyThenModern) {
    auto modern = store(Policy::modern);
    modern.remove(shareID);  // nothing saved: success
    // Both deletes are made even when the first finds nothing, and a missing item counts as
    // removed.
    EXPECT_EQ(keychain->calls().size(), 2u);

    putItem(false, "old");
    putItem(true, "new");
    // Drops the two calls of the first removal, so that indexes 0 and 1 below belong to this one.
    keychain->clearCalls();
    modern.remove(shareID);
    EXPECT_TRUE(keychain->items().empty());
    auto calls = keychain->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].query, modern.itemQuery(shareID, false));
    EXPECT_EQ(calls[1].query, modern.itemQuery(shareID, true));
    EXPECT_FALSE(modern.hasPassword(shareID));

    // The legacy policy never touches modern items.
    putItem(false, "old");
    putItem(true, "new");
    store(Policy::legacyOnly).remove(shareID);
    EXPECT_EQ(itemData(false), "<none>");
    EXPECT_EQ(itemData(true), "new");
}

// A legacy delete that fails ends the removal with its message. The modern item, the one that
// answers reads, is then still whole.
TEST_F(KeychainCredentialStoreTest, FailedLegacyDeleteStopsBeforeTheModernItem) {
    putItem(true, "new");
    keychain->scriptStatus(KeychainOperation::remove, platform::errSecUserCanceled);
    auto modern = store(Policy::modern);
    EXPECT_EQ(pondrixMessage([&] { modern.remove(shareID); }),
              KeychainCredentialStore::errorMessage(platform::errSecUserCanceled));
    EXPECT_EQ(operations(), std::vector{KeychainOperation::remove});
    EXPECT_EQ(itemData(true), "new");

    // Statuses scripted for the same operation are consumed in order: the legacy delete gets the
    // success, the modern delete the failure, which is reported the same way.
    keychain->scriptStatus(KeychainOperation::remove, platform::errSecSuccess);
    keychain->scriptStatus(KeychainOperation::remove, platform::errSecAuthFailed);
    EXPECT_EQ(pondrixMessage([&] { modern.remove(shareID); }),
              KeychainCredentialStore::errorMessage(platform::errSecAuthFailed));
}

TEST_F(KeychainCredentialStoreTest, UnattendedReadOfALockedKeychainNeverPrompts) {
    putItem(true, "secret");
    keychain->setLocked(true);
    auto failure = mountFailure(
        [&] { store(Policy::modern).password(shareID, CredentialAccessPolicy::noninteractive); });
    EXPECT_EQ(failure, MountFailure(ConnectionEventReason::keychainLocked,
                                    "Unlock the keyring, then reconnect manually."));
    // The failure holds only a reason and a sentence; none of the details that a mount attempt
    // could supply are filled in.
    EXPECT_FALSE(failure.smbStatus() || failure.posixErrno() || failure.commandOutput());
    EXPECT_FALSE(anyPrompt());
    EXPECT_TRUE(keychain->isLocked());
    auto calls = keychain->calls();
    // Fatal, since calls[0] is read next. One call also shows that the read gave up without a
    // second try.
    ASSERT_EQ(calls.size(), 1u);
    // The ban on prompting travels inside the query as an authentication context, so it is the
    // keychain that must refuse to ask.
    const auto* context = calls[0].query.get<platform::KeychainAuthenticationContext>(
        KeychainKey::authenticationContext);
    ASSERT_NE(context, nullptr);
    EXPECT_TRUE(context->interactionNotAllowed);

    // The interactive read may prompt, and reads once the keychain is unlocked.
    EXPECT_EQ(store(Policy::modern).password(shareID)->reveal(), "secret");
    // The unattended read was shown above to prompt for nothing, so this prompt comes from the
    // interactive read.
    EXPECT_TRUE(anyPrompt());
}

// Maps each status of an unattended read to the reason and the sentence it must give. Statuses
// without a reason of their own become `unknown`, and the last row stands for any status the store
// has no words for.
TEST_F(KeychainCredentialStoreTest, UnattendedReadStatusTable) {
    struct Case {
        platform::OSStatus status;
        ConnectionEventReason reason;
        const char* message;
    };
    const Case cases[] = {
        {-34018, ConnectionEventReason::authorizationRequired,
         "Automatic credential access requires the signed app."},
        {-25308, ConnectionEventReason::keychainLocked,
         "Unlock the keyring, then reconnect manually."},
        {-25293, ConnectionEventReason::authentication, "The saved password was rejected."},
        {platform::errSecNoAnswerInTime, ConnectionEventReason::timedOut,
         "Saved password could not be read: the keyring did not answer in time."},
        {-128, ConnectionEventReason::unknown,
         "Saved password could not be read: the keyring was not unlocked."},
        {-25291, ConnectionEventReason::unknown,
         "Saved password could not be read: the keyring service (Secret Service) is not "
         "available."},
        {12345, ConnectionEventReason::unknown,
         "Saved password could not be read: the keyring failed in an unexpected way."},
    };
    // The item is there and readable, so each failure below comes from the scripted status and not
    // from a missing password.
    putItem(true, "secret");
    auto modern = store(Policy::modern);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        // The read of this round uses the status up, so the next case starts with nothing left
        // over.
        keychain->scriptStatus(KeychainOperation::copyMatching, c.status);
        auto failure =
            mountFailure([&] { modern.password(shareID, CredentialAccessPolicy::noninteractive); });
        EXPECT_EQ(failure, MountFailure(c.reason, c.message));
    }
}

TEST_F(KeychainCredentialStoreTest, BuildWithoutEntitlementUsesLegacyItemsOnly) {
    auto legacy = store(Policy::legacyOnly);
    legacy.save(SecretString("pw"), shareID);
    EXPECT_EQ(itemData(false), "pw");
    EXPECT_EQ(itemData(true), "<none>");
    // The first call is the add made by the save; a legacy item must not carry the accessibility
    // attribute.
    EXPECT_FALSE(keychain->calls()[0].query.contains(KeychainKey::accessible));
    EXPECT_TRUE(legacy.hasPassword(shareID));
    EXPECT_EQ(legacy.password(shareID)->reveal(), "pw");
    EXPECT_EQ(itemData(true), "<none>");  // no migration under the legacy policy

    // Cleared so that the empty call list below proves the point: this policy refuses an
    // unattended read before asking the keychain, although a password is saved.
    keychain->clearCalls();
    auto failure =
        mountFailure([&] { legacy.password(shareID, CredentialAccessPolicy::noninteractive); });
    EXPECT_EQ(failure, MountFailure(ConnectionEventReason::authorizationRequired,
                                    "A signed build with a modern saved password is required for "
                                    "automatic connection."));
    EXPECT_TRUE(keychain->calls().empty());
}

// Undecodable bytes are an error, not an absent password. Both kinds of read give the same
// sentence, but the unattended one wraps it in a MountFailure with the reason `configuration`.
TEST_F(KeychainCredentialStoreTest, PasswordBytesThatAreNotUtf8) {
    // The bytes 0xff and 0xfe cannot occur anywhere in UTF-8.
    const std::string undecodable = "\xff\xfe secret";
    putItem(true, undecodable);
    auto modern = store(Policy::modern);
    EXPECT_EQ(pondrixMessage([&] { modern.password(shareID); }),
              "The saved password could not be decoded.");
    EXPECT_EQ(
        mountFailure([&] { modern.password(shareID, CredentialAccessPolicy::noninteractive); }),
        MountFailure(ConnectionEventReason::configuration,
                     "The saved password could not be decoded."));

    // Starts over without the modern item, which would otherwise shadow the legacy one planted
    // next.
    keychain = std::make_shared<InMemoryKeychain>();
    putItem(false, undecodable);
    EXPECT_EQ(pondrixMessage([&] { store(Policy::legacyOnly).password(shareID); }),
              "The saved password could not be decoded.");
    // Under the modern policy the undecodable legacy item is not migrated.
    EXPECT_EQ(pondrixMessage([&] { store(Policy::modern).password(shareID); }),
              "The saved password could not be decoded.");
    EXPECT_EQ(itemData(true), "<none>");
}

TEST_F(KeychainCredentialStoreTest, ReadErrorsCarryTheKeychainMessage) {
    auto modern = store(Policy::modern);
    // hasPassword answers false only for a missing item; another status is thrown, so a failing
    // keyring is not taken for a share without a password.
    keychain->scriptStatus(KeychainOperation::copyMatching, platform::errSecAuthFailed);
    EXPECT_EQ(pondrixMessage([&] { modern.hasPassword(shareID); }),
              KeychainCredentialStore::errorMessage(platform::errSecAuthFailed));

    // An error of the legacy query is thrown after the modern one found nothing.
    keychain->scriptStatus(KeychainOperation::copyMatching, platform::errSecItemNotFound);
    // The first scripted status goes to the modern query and this one to the legacy query that
    // follows it.
    keychain->scriptStatus(KeychainOperation::copyMatching, platform::errSecUserCanceled);
    EXPECT_EQ(pondrixMessage([&] { modern.password(shareID); }),
              KeychainCredentialStore::errorMessage(platform::errSecUserCanceled));

    putItem(true, "secret");
    keychain->setLocked(true);
    // No status is scripted here: the locked keychain prompts, the prompt is turned down, and that
    // ends as a cancelled read.
    keychain->setPromptsAccepted(false);
    EXPECT_EQ(pondrixMessage([&] { modern.password(shareID); }),
              KeychainCredentialStore::errorMessage(platform::errSecUserCanceled));
}

// Each step brings the migration to a different end between its add and the read back. The legacy
// item is there in each of them, so the modern query must come up empty before the add is tried.
TEST_F(KeychainCredentialStoreTest, MigrationOutcomes) {
    auto modern = store(Policy::modern);
    const std::string verifyFailure = "The migrated password could not be verified in the keyring.";

    // Added, but the modern item reads back absent.
    putItem(false, "legacy");
    // The scripted success answers the add without storing anything, so the verifying read finds
    // no modern item.
    keychain->scriptStatus(KeychainOperation::add, platform::errSecSuccess);
    EXPECT_EQ(pondrixMessage([&] { modern.password(shareID); }), verifyFailure);

    // Added, but the modern item reads back different.
    keychain->runBeforeNext(KeychainOperation::add, [&] { putItem(true, "other"); });
    // The hook plants `other` after the first modern query found nothing, and the scripted success
    // hides the collision. The read back then gives `other` where `legacy` was written, which must
    // not pass as a migration.
    keychain->scriptStatus(KeychainOperation::add, platform::errSecSuccess);
    EXPECT_EQ(pondrixMessage([&] { modern.password(shareID); }), verifyFailure);

    // Another reader migrated first (with a different password): its item wins.
    keychain = std::make_shared<InMemoryKeychain>();
    modern = store(Policy::modern);
    putItem(false, "legacy");
    // No status is scripted this time, so the add meets a real duplicate. The store then reads the
    // modern item and returns its password instead of the legacy one.
    keychain->runBeforeNext(KeychainOperation::add, [&] { putItem(true, "theirs"); });
    EXPECT_EQ(modern.password(shareID)->reveal(), "theirs");

    // A duplicate without a readable modern item.
    keychain = std::make_shared<InMemoryKeychain>();
    modern = store(Policy::modern);
    putItem(false, "legacy");
    // The keychain claims a duplicate, yet no modern item can be read. With nothing to return, the
    // duplicate status itself is reported.
    keychain->scriptStatus(KeychainOperation::add, platform::errSecDuplicateItem);
    EXPECT_EQ(pondrixMessage([&] { modern.password(shareID); }),
              KeychainCredentialStore::errorMessage(platform::errSecDuplicateItem));

    // An add that fails for another reason ends the read with that status's message; the legacy
    // password is not returned in its place.
    keychain->scriptStatus(KeychainOperation::add, platform::errSecMissingEntitlement);
    EXPECT_EQ(pondrixMessage([&] { modern.password(shareID); }),
              KeychainCredentialStore::errorMessage(platform::errSecMissingEntitlement));
    EXPECT_EQ(itemData(false), "legacy");
}

// Every status has words of its own, and no text shows a status number.
TEST_F(KeychainCredentialStoreTest, ErrorMessageGivesEveryStatusASentenceWithoutItsNumber) {
    EXPECT_EQ(KeychainCredentialStore::errorMessage(platform::errSecItemNotFound),
              "Keyring error: the item could not be found in the keyring.");
    const platform::OSStatus statuses[] = {
        platform::errSecUnimplemented,
        platform::errSecParam,
        platform::errSecAllocate,
        platform::errSecUserCanceled,
        platform::errSecInternalComponent,
        platform::errSecNotAvailable,
        platform::errSecNoAnswerInTime,
        platform::errSecAuthFailed,
        platform::errSecNoSuchKeychain,
        platform::errSecDuplicateItem,
        platform::errSecItemNotFound,
        platform::errSecInteractionNotAllowed,
        platform::errSecDecode,
        platform::errSecMissingEntitlement,
        -99999,
        42,
    };
    // Equal sentences collapse in the set, so its size counts the distinct ones: 16 statuses give
    // 15.
    std::set<std::string> sentences;
    for (const platform::OSStatus status : statuses) {
        SCOPED_TRACE(status);
        const std::string message = KeychainCredentialStore::errorMessage(status);
        EXPECT_EQ(message.find_first_of("0123456789"), std::string::npos) << message;
        EXPECT_TRUE(message.starts_with("Keyring error: ")) << message;
        sentences.insert(message);
    }
    // The statuses of the table each have their own sentence; the two unknown ones share one.
    EXPECT_EQ(sentences.size(), std::size(statuses) - 1);
}

// Only a non-empty string counts as an identifier. A null task, a missing entry, an empty string,
// a boolean and a number all answer false.
TEST(KeychainEntitlementTest, ApplicationIdentifierMustBeNonEmptyText) {
    using platform::EntitlementValue;
    using platform::FixedTaskEntitlements;
    using Values = std::map<std::string, EntitlementValue, std::less<>>;
    const std::string name(platform::applicationIdentifierEntitlement);
    EXPECT_FALSE(KeychainCredentialStore::hasApplicationIdentifierEntitlement(nullptr));
    FixedTaskEntitlements none{Values{}};
    EXPECT_FALSE(KeychainCredentialStore::hasApplicationIdentifierEntitlement(&none));
    const std::pair<EntitlementValue, bool> cases[] = {
        {std::string("TEAM.local.pondrix.Pondrix"), true},
        {std::string(""), false},
        {true, false},
        {1LL, false},
    };
    for (const auto& [value, expected] : cases) {
        FixedTaskEntitlements task{Values{{name, value}}};
        EXPECT_EQ(KeychainCredentialStore::hasApplicationIdentifierEntitlement(&task), expected);
    }
    // The installed build carries its identifier, so the application's store is modern.
    EXPECT_TRUE(KeychainCredentialStore::hasApplicationIdentifierEntitlement());
    // A store made without a policy takes it from the entitlement of the running process, so this
    // line depends on how the test program itself is built.
    EXPECT_EQ(KeychainCredentialStore(service).policy(), Policy::modern);
}

// The saved-password set of many shares: one listing of the service's items, answering as
// hasPassword of every share would. Shares of four kinds in turn: a modern item, a legacy item,
// both, none; items of another service, of another account spelling and of another store name
// stand beside them and count for nothing.
class SharesWithPasswordsTest : public KeychainCredentialStoreTest {
  protected:
    // A multiple of four, so each kind has 250 shares. The modern policy should then find 750 of
    // them and the legacy policy 500.
    static constexpr int shares = 1000;

    // The position of a share decides its kind: 0 modern, 1 legacy, 2 both, 3 only lookalikes.
    // Kind 3 gets an item under another service and one whose account differs in letter case.
    void SetUp() override {
        for (int i = 0; i < shares; ++i) {
            const Uuid id = Uuid::random();
            ids.push_back(id);
            const int kind = i % 4;
            if (kind == 0 || kind == 2)
                keychain->insert({service, id.text(), true, SecretString("m"), ""});
            if (kind == 1 || kind == 2)
                keychain->insert({service, id.text(), false, SecretString("l"), ""});
            if (kind == 3) {
                keychain->insert({"other.service", id.text(), true, SecretString("x"), ""});
                keychain->insert(
                    {service, text::lowercased(id.text()), true, SecretString("x"), ""});
            }
        }
    }

    // What the items above give, worked out from how they were placed.
    std::set<Uuid> placed(Policy policy) const {
        std::set<Uuid> result;
        for (int i = 0; i < shares; ++i) {
            const int kind = i % 4;
            // Kinds 1 and 2 have a legacy item, which both policies count. Kind 0 has only a
            // modern one, which the legacy policy must not see.
            if (kind == 1 || kind == 2 || (policy == Policy::modern && kind == 0)) {
                result.insert(ids[static_cast<std::size_t>(i)]);
            }
        }
        return result;
    }

    // In order of planting: `placed` works out a share's kind again from its index here.
    std::vector<Uuid> ids;
};

TEST_F(SharesWithPasswordsTest, OneListingGivesWhatEveryShareWouldAnswer) {
    for (const Policy policy : {Policy::modern, Policy::legacyOnly}) {
        SCOPED_TRACE(policy == Policy::modern ? "modern" : "legacy only");
        auto subject = store(policy);
        keychain->clearCalls();
        const std::set<Uuid> listed = subject.sharesWithPasswords(ids);
        // One listing and not a single query, however many shares are asked about.
        EXPECT_EQ(operations(), std::vector{KeychainOperation::listItems});

        keychain->clearCalls();
        // Passing nullopt as the second argument takes the share-by-share route, which serves as
        // the reference for the listing.
        const std::set<Uuid> oneByOne = subject.sharesWithPasswords(ids, std::nullopt);
        // A lower bound, since a share without a modern item may need a second query for its
        // legacy one.
        EXPECT_GE(operations().size(), static_cast<std::size_t>(shares));

        EXPECT_EQ(listed, oneByOne);
        // Compared with the planted set as well, so that two routes agreeing on a wrong answer
        // would still fail.
        EXPECT_EQ(listed, placed(policy));
    }
    keychain->clearCalls();
    // With no shares to ask about, not even the listing is made.
    EXPECT_EQ(store(Policy::modern).sharesWithPasswords({}), std::set<Uuid>{});
    EXPECT_TRUE(operations().empty());
}

TEST_F(SharesWithPasswordsTest, ALockedKeychainIsAskedShareByShareWithoutAPrompt) {
    keychain->setLocked(true);
    keychain->clearCalls();
    // The full set is expected although the keychain stays locked: whether an item exists can be
    // told without reading its password.
    EXPECT_EQ(store(Policy::modern).sharesWithPasswords(ids), placed(Policy::modern));
    const auto ops = operations();
    ASSERT_FALSE(ops.empty());
    // The listing is still tried first; the queries for single shares follow only because the lock
    // kept it from answering.
    EXPECT_EQ(ops.front(), KeychainOperation::listItems);
    EXPECT_FALSE(anyPrompt());
    EXPECT_TRUE(keychain->isLocked());
}

TEST_F(SharesWithPasswordsTest, AFailedListingFailsAsAWholeWithTheKeychainMessage) {
    for (const platform::OSStatus status :
         {platform::errSecNotAvailable, platform::errSecAuthFailed, platform::errSecParam}) {
        SCOPED_TRACE(status);
        keychain->scriptStatus(KeychainOperation::listItems, status);
        // The keychain is unlocked and its items are in place, so going on share by share would
        // have succeeded. The error shows that these statuses end the call and give no partial
        // set.
        EXPECT_EQ(pondrixMessage([&] { store(Policy::modern).sharesWithPasswords(ids); }),
                  KeychainCredentialStore::errorMessage(status));
        // The share-by-share answer fails with the very same text.
        keychain->scriptStatus(KeychainOperation::copyMatching, status);
        EXPECT_EQ(
            pondrixMessage([&] { store(Policy::modern).sharesWithPasswords(ids, std::nullopt); }),
            KeychainCredentialStore::errorMessage(status));
    }
    // A locked keychain whose share-by-share queries then fail ends in that failure too.
    keychain->setLocked(true);
    // The lock sends the store on to single queries, and the first of them takes this status. Its
    // message is the one thrown, not one about the lock.
    keychain->scriptStatus(KeychainOperation::copyMatching, platform::errSecNotAvailable);
    EXPECT_EQ(pondrixMessage([&] { store(Policy::modern).sharesWithPasswords(ids); }),
              KeychainCredentialStore::errorMessage(platform::errSecNotAvailable));
}

}  // namespace
}  // namespace drivlet
