#pragma once
// The Keychain credential store: one generic-password item per saved share, keyed by the
// store's service and the share identifier. Modern items (data-protection keychain, this
// device only, readable while unlocked) are used by builds that carry an application
// identifier; legacy items are moved to modern ones on their first interactive read.
// Every operation blocks for the Keychain calls (an interactive read may wait for the user at
// a prompt): call it from a worker or a serial service queue, never on the main thread.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/secret_string.hpp"
#include "base/uuid.hpp"
#include "library/credential_store.hpp"
#include "library/keychain_item_client.hpp"
#include "platform/keychain/keychain_dictionary.hpp"
#include "platform/keychain/keychain_entitlements.hpp"
#include "platform/keychain/keychain_item_reading.hpp"
#include "platform/keychain/keychain_status.hpp"

namespace drivlet {

// The Keychain service of the application's items (its bundle identifier).
inline constexpr std::string_view applicationKeychainService = "local.pondrix.Pondrix";

class KeychainCredentialStore final : public CredentialStore {
  public:
    enum class Policy { legacyOnly, modern };

    // The application's store: the policy is modern when this build carries an application
    // identifier, and items are written and read through the live Keychain layer.
    explicit KeychainCredentialStore(std::string service);
    // A store over given writer and reader (tests, the test-host mode).
    KeychainCredentialStore(std::string service, Policy policy,
                            std::shared_ptr<KeychainItemClient> client,
                            std::shared_ptr<platform::KeychainItemReading> reader);

    const std::string& service() const { return service_; }
    Policy policy() const { return policy_; }

    bool hasPassword(const Uuid& shareID) override;
    // One listing of the service's items of both stores instead of one or two queries per
    // share; none when the listing cannot be trusted (a locked keyring).
    std::optional<std::set<std::string>> savedAccounts() override;
    std::optional<SecretString> password(const Uuid& shareID) override;
    // Noninteractive reads never show user interface; their failures are MountFailure values.
    std::optional<SecretString> password(const Uuid& shareID,
                                         CredentialAccessPolicy access) override;
    void save(const SecretString& password, const Uuid& shareID) override;
    // The label names a new item, and an existing item is given it with its new password.
    void saveLabelled(const SecretString& password, const Uuid& shareID,
                      const std::string& label) override;
    void remove(const Uuid& shareID) override;

    static bool hasApplicationIdentifierEntitlement();
    static bool hasApplicationIdentifierEntitlement(const platform::TaskEntitlements* task);

    // The identity of a share's item, and the attributes of a new item.
    platform::KeychainDictionary itemQuery(const Uuid& shareID, bool modern) const;
    platform::KeychainDictionary addAttributes(const Uuid& shareID, const SecretString& password,
                                               bool modern) const;
    // "Keyring error: " + the status's sentence + ".".
    static std::string errorMessage(platform::OSStatus status);

  private:
    bool itemExists(const Uuid& shareID, bool modern) const;
    std::optional<SecretString> readItem(const Uuid& shareID, bool modern) const;
    std::optional<SecretString> migrateLegacyItem(const Uuid& shareID) const;
    std::optional<SecretString> unattendedPassword(const Uuid& shareID) const;
    void deleteItem(const Uuid& shareID, bool modern) const;
    // Adds the item, or changes the password (and label, when given) of the one there.
    void saveItem(const SecretString& password, const Uuid& shareID, const std::string* label);

    std::string service_;
    Policy policy_;
    std::shared_ptr<KeychainItemClient> client_;
    std::shared_ptr<platform::KeychainItemReading> reader_;
};

}  // namespace drivlet
