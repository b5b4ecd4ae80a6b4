/*
 * Keeps share passwords in the keychain and turns each status into a value, an absence or an
 * exception. Lookups go through reader_ and changes through client_; both use the identity built
 * by itemQuery, so that what one call adds a later one can find. The policy decides which of the
 * two kinds of item is used: legacyOnly stays with legacy items, while modern prefers the modern
 * item and has an interactive read copy a legacy one over. An unattended read never migrates, and
 * reports its failures as MountFailure so that the caller gets a reason with the text.
 */
#include "library/keychain_credential_store.hpp"

#include "base/text.hpp"
#include "library/mount_failure.hpp"
#include "library/pondrix_error.hpp"
#include "platform/keychain/keychain_secret_service.hpp"

namespace drivlet {

using platform::KeychainDictionary;
using platform::KeychainKey;
using platform::OSStatus;

namespace {

// Shared by the interactive and the unattended read, which throw it in different exception types.
const char* const undecodablePassword = "The saved password could not be decoded.";

// Being noreturn lets callers such as itemExists and migrateLegacyItem end on it without a return
// value.
[[noreturn]] void fail(std::string message) {
    throw PondrixError::message(std::move(message));
}

// The unattended read's text for a status it has no row of its own for.
std::string unreadablePassword(OSStatus status) {
    return "Saved password could not be read: " + platform::keychainStatusMessage(status) + ".";
}

}  // namespace

// The policy is settled here for the store's lifetime: a process without an application identifier
// reads and writes legacy items only.
KeychainCredentialStore::KeychainCredentialStore(std::string service)
    : KeychainCredentialStore(
          std::move(service),
          hasApplicationIdentifierEntitlement() ? Policy::modern : Policy::legacyOnly,
          std::make_shared<SystemKeychainItemClient>(), platform::systemKeychain()) {}

KeychainCredentialStore::KeychainCredentialStore(
    std::string service, Policy policy, std::shared_ptr<KeychainItemClient> client,
    std::shared_ptr<platform::KeychainItemReading> reader)
    : service_(std::move(service)),
      policy_(policy),
      client_(std::move(client)),
      reader_(std::move(reader)) {}

bool KeychainCredentialStore::hasApplicationIdentifierEntitlement() {
    auto task = platform::currentTaskEntitlements();
    return hasApplicationIdentifierEntitlement(task.get());
}

bool KeychainCredentialStore::hasApplicationIdentifierEntitlement(
    const platform::TaskEntitlements* task) {
    // No task, no such entitlement, a value that is not a string and an empty string all count as
    // having no identifier, which leads to the legacy policy.
    if (task == nullptr) return false;
    auto value = task->value(platform::applicationIdentifierEntitlement);
    if (!value) return false;
    const auto* identifier = std::get_if<std::string>(&*value);
    return identifier != nullptr && !identifier->empty();
}

// Service and account together name the share's item. The data-protection flag is set for legacy
// items as well, as false, so each query says which kind it means.
KeychainDictionary KeychainCredentialStore::itemQuery(const Uuid& shareID, bool modern) const {
    KeychainDictionary query;
    query.set(KeychainKey::itemClass, platform::KeychainItemClass::genericPassword)
        .set(KeychainKey::service, service_)
        .set(KeychainKey::account, shareID.text())
        .set(KeychainKey::useDataProtectionKeychain, modern);
    // Keeps modern items out of synchronization, both when one is added and when it is looked up.
    if (modern) query.set(KeychainKey::synchronizable, false);
    return query;
}

KeychainDictionary KeychainCredentialStore::addAttributes(const Uuid& shareID,
                                                          const SecretString& password,
                                                          bool modern) const {
    // Building on the identity query ensures that the new item matches the queries later used to
    // read, update and delete it.
    KeychainDictionary attributes = itemQuery(shareID, modern);
    attributes.set(KeychainKey::valueData, password);
    // Accessibility belongs to the new item alone and is left out of itemQuery, so lookups do not
    // filter by it.
    if (modern) {
        attributes.set(KeychainKey::accessible,
                       platform::KeychainAccessibility::whenUnlockedThisDeviceOnly);
    }
    return attributes;
}

std::string KeychainCredentialStore::errorMessage(OSStatus status) {
    return "Keyring error: " + platform::keychainStatusMessage(status) + ".";
}

// Asks for a match without its data, so the password itself is not fetched. A status other than
// found or not found throws, so that a keychain failure is not taken for a missing password.
bool KeychainCredentialStore::itemExists(const Uuid& shareID, bool modern) const {
    KeychainDictionary query = itemQuery(shareID, modern);
    query.set(KeychainKey::matchLimit, platform::KeychainMatchLimit::one);
    OSStatus status = reader_->copyMatching(query).status;
    if (status == platform::errSecSuccess) return true;
    if (status == platform::errSecItemNotFound) return false;
    fail(errorMessage(status));
}

std::optional<SecretString> KeychainCredentialStore::readItem(const Uuid& shareID,
                                                              bool modern) const {
    KeychainDictionary query = itemQuery(shareID, modern);
    query.set(KeychainKey::matchLimit, platform::KeychainMatchLimit::one)
        .set(KeychainKey::returnData, true);
    platform::KeychainReadResult result = reader_->copyMatching(query);
    if (result.status == platform::errSecItemNotFound) return std::nullopt;
    if (result.status != platform::errSecSuccess) fail(errorMessage(result.status));
    // Success without data is treated like bytes that are not UTF-8: an error, not an absent
    // password.
    if (!result.data || !text::isValidUtf8(result.data->reveal())) fail(undecodablePassword);
    return std::move(result.data);
}

bool KeychainCredentialStore::hasPassword(const Uuid& shareID) {
    // A modern item settles the answer without a second query. Otherwise a legacy item still
    // counts under either policy, since an interactive read can use it.
    if (policy_ == Policy::modern && itemExists(shareID, true)) return true;
    return itemExists(shareID, false);
}

std::optional<std::set<std::string>> KeychainCredentialStore::savedAccounts() {
    platform::KeychainListResult listed = reader_->listItems(service_);
    // A locked keyring may show only digests of its items' attributes.
    if (listed.status == platform::errSecInteractionNotAllowed) return std::nullopt;
    if (listed.status != platform::errSecSuccess) fail(errorMessage(listed.status));
    // hasPassword looks at modern items only under the modern policy, at legacy ones always.
    std::set<std::string> accounts;
    // A migrated share has both a modern and a legacy item under one account; the set holds that
    // account once.
    for (const auto& item : listed.items) {
        if (!item.modern || policy_ == Policy::modern) accounts.insert(item.account);
    }
    return accounts;
}

std::optional<SecretString> KeychainCredentialStore::password(const Uuid& shareID) {
    if (policy_ == Policy::legacyOnly) return readItem(shareID, false);
    // Only a missing modern item leads to the legacy one. A failed modern read throws, so an older
    // legacy password is not returned in its place.
    if (auto modern = readItem(shareID, true)) return modern;
    return migrateLegacyItem(shareID);
}

// Copies a legacy item's password to a modern item and returns it once the modern item holds
// it. The legacy item stays until the share's password is deleted. When another reader
// migrated the item first, the add reports a duplicate and the modern item's password wins.
std::optional<SecretString> KeychainCredentialStore::migrateLegacyItem(const Uuid& shareID) const {
    std::optional<SecretString> legacy = readItem(shareID, false);
    if (!legacy) return std::nullopt;
    // Adding without looking first leaves it to the keychain to settle a race between two readers:
    // one add succeeds, the other gets the duplicate status handled below.
    OSStatus status = client_->add(addAttributes(shareID, *legacy, true));
    if (status == platform::errSecSuccess) {
        std::optional<SecretString> migrated = readItem(shareID, true);
        // Byte equality: the copy must hold exactly what the legacy item held.
        if (migrated && *migrated == *legacy) return migrated;
        fail("The migrated password could not be verified in the keyring.");
    }
    if (status == platform::errSecDuplicateItem) {
        // The duplicate may be gone again by the time it is read; the add's status is then
        // reported.
        if (auto modern = readItem(shareID, true)) return modern;
        fail(errorMessage(status));
    }
    fail(errorMessage(status));
}

std::optional<SecretString> KeychainCredentialStore::password(const Uuid& shareID,
                                                              CredentialAccessPolicy access) {
    if (access == CredentialAccessPolicy::interactive) return password(shareID);
    // Refused before the reader is asked, because an unattended read accepts modern items only and
    // this policy has none.
    if (policy_ == Policy::legacyOnly) {
        throw MountFailure(
            ConnectionEventReason::authorizationRequired,
            "A signed build with a modern saved password is required for automatic connection.");
    }
    return unattendedPassword(shareID);
}

// Reads only the modern item, with interaction forbidden: a legacy item that was never
// migrated counts as no password, and a locked keychain fails instead of prompting.
std::optional<SecretString> KeychainCredentialStore::unattendedPassword(const Uuid& shareID) const {
    KeychainDictionary query = itemQuery(shareID, true);
    query.set(KeychainKey::matchLimit, platform::KeychainMatchLimit::one)
        .set(KeychainKey::returnData, true)
        .set(KeychainKey::authenticationContext,
             platform::KeychainAuthenticationContext{.interactionNotAllowed = true});
    platform::KeychainReadResult result = reader_->copyMatching(query);
    // Each status gets the reason the caller acts on. Only a missing item is an ordinary empty
    // result; every other status but success throws.
    switch (result.status) {
        case platform::errSecSuccess:
            if (!result.data || !text::isValidUtf8(result.data->reveal())) {
                throw MountFailure(ConnectionEventReason::configuration, undecodablePassword);
            }
            return std::move(result.data);
        case platform::errSecItemNotFound:
            return std::nullopt;
        case platform::errSecMissingEntitlement:
            throw MountFailure(ConnectionEventReason::authorizationRequired,
                               "Automatic credential access requires the signed app.");
        case platform::errSecInteractionNotAllowed:
            throw MountFailure(ConnectionEventReason::keychainLocked,
                               "Unlock the keyring, then reconnect manually.");
        case platform::errSecAuthFailed:
            throw MountFailure(ConnectionEventReason::authentication,
                               "The saved password was rejected.");
        case platform::errSecNoAnswerInTime:
            // Nothing was read, so nothing may be sent: a later attempt may find the keyring
            // answering again.
            throw MountFailure(ConnectionEventReason::timedOut, unreadablePassword(result.status));
        // A status without its own case keeps its sentence in the message, under the reason
        // unknown.
        default:
            throw MountFailure(ConnectionEventReason::unknown, unreadablePassword(result.status));
    }
}

void KeychainCredentialStore::save(const SecretString& password, const Uuid& shareID) {
    saveItem(password, shareID, nullptr);
}

void KeychainCredentialStore::saveLabelled(const SecretString& password, const Uuid& shareID,
                                           const std::string& label) {
    saveItem(password, shareID, &label);
}

void KeychainCredentialStore::saveItem(const SecretString& password, const Uuid& shareID,
                                       const std::string* label) {
    // Checked before any keychain call, so an existing password survives an attempt to save an
    // empty one.
    if (password.empty()) fail("Password cannot be empty.");
    // A name the keyring cannot carry is left out rather than failing the password's save.
    if (label != nullptr && (!text::isValidUtf8(*label) || label->find('\0') != std::string::npos))
        label = nullptr;
    // Only the policy's own kind of item is written. Under modern, a legacy item keeps its old
    // password, which does no harm to reads because they try the modern item first.
    const bool modern = policy_ == Policy::modern;
    KeychainDictionary attributes = addAttributes(shareID, password, modern);
    if (label != nullptr) attributes.set(KeychainKey::label, *label);
    // Adds first and changes the item only when one is there already, which saves a separate
    // existence check.
    OSStatus status = client_->add(attributes);
    if (status == platform::errSecSuccess) return;
    if (status != platform::errSecDuplicateItem) fail(errorMessage(status));
    // Holds just what changes: the identity comes from the query, and without a label the existing
    // item keeps the name it has.
    KeychainDictionary changes;
    changes.set(KeychainKey::valueData, password);
    if (label != nullptr) changes.set(KeychainKey::label, *label);
    OSStatus updateStatus = client_->update(itemQuery(shareID, modern), changes);
    if (updateStatus != platform::errSecSuccess) fail(errorMessage(updateStatus));
}

void KeychainCredentialStore::remove(const Uuid& shareID) {
    // The legacy item goes first. If it were deleted last and that failed, it would remain alone,
    // and the next interactive read would migrate the removed password back.
    deleteItem(shareID, false);
    if (policy_ == Policy::modern) deleteItem(shareID, true);
}

void KeychainCredentialStore::deleteItem(const Uuid& shareID, bool modern) const {
    OSStatus status = client_->remove(itemQuery(shareID, modern));
    // An item that is not there counts as deleted, so remove works for a share that has only one
    // kind of item, or none.
    if (status != platform::errSecSuccess && status != platform::errSecItemNotFound) {
        fail(errorMessage(status));
    }
}

}  // namespace drivlet
