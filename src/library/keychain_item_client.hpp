#pragma once
// The three Keychain calls through which the credential store changes items (add, update,
// delete — named remove here), each returning the status unchanged. Reads do not go through
// this interface. SystemKeychainItemClient hands the calls to the platform Keychain layer.

#include <memory>

#include "platform/keychain/keychain_dictionary.hpp"
#include "platform/keychain/keychain_items.hpp"
#include "platform/keychain/keychain_secret_service.hpp"
#include "platform/keychain/keychain_status.hpp"

namespace drivlet {

class KeychainItemClient {
  public:
    virtual ~KeychainItemClient() = default;

    // Adds an item without asking for a result.
    virtual platform::OSStatus add(const platform::KeychainDictionary& attributes) = 0;
    virtual platform::OSStatus update(const platform::KeychainDictionary& query,
                                      const platform::KeychainDictionary& attributesToUpdate) = 0;
    virtual platform::OSStatus remove(const platform::KeychainDictionary& query) = 0;
};

// The system Keychain client: every call goes to the live layer (or the layer it is given).
class SystemKeychainItemClient final : public KeychainItemClient {
  public:
    explicit SystemKeychainItemClient(
        std::shared_ptr<platform::KeychainItems> keychain = platform::systemKeychain())
        : keychain_(std::move(keychain)) {}

    platform::OSStatus add(const platform::KeychainDictionary& attributes) override {
        return keychain_->add(attributes);
    }
    platform::OSStatus update(const platform::KeychainDictionary& query,
                              const platform::KeychainDictionary& attributesToUpdate) override {
        return keychain_->update(query, attributesToUpdate);
    }
    platform::OSStatus remove(const platform::KeychainDictionary& query) override {
        return keychain_->remove(query);
    }

  private:
    std::shared_ptr<platform::KeychainItems> keychain_;
};

}  // namespace drivlet
