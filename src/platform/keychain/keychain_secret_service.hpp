#pragma once
// The live Keychain layer on the Secret Service (libsecret). Items are generic passwords under
// our own schema with the attributes service, account and store ("modern" or "legacy").
// Secrets travel only over an encrypted session and are passed with their length. Interactive
// calls may unlock the keyring through its prompt; a read whose authentication context forbids
// interaction never unlocks, reports a locked item as errSecInteractionNotAllowed and gives up
// with errSecNoAnswerInTime once the keyring has answered nothing for a while (as does any call
// the bus times out): a keyring busy answering this process's other calls is waited for. Without a
// reachable Secret Service every call fails at once with errSecNotAvailable. Every call
// blocks; never make one on the main thread.

#include <chrono>
#include <memory>
#include <mutex>

#include "platform/keychain/keychain_items.hpp"

namespace drivlet::platform {

class SecretServiceKeychain final : public KeychainItems {
  public:
    // `unattendedSilence`: how long an unattended read waits while the keyring answers nothing.
    explicit SecretServiceKeychain(
        std::chrono::milliseconds unattendedSilence = std::chrono::seconds(5))
        : unattendedSilence_(unattendedSilence) {}

    OSStatus add(const KeychainDictionary& attributes) override;
    OSStatus update(const KeychainDictionary& query, const KeychainDictionary& attributes) override;
    OSStatus remove(const KeychainDictionary& query) override;
    KeychainReadResult copyMatching(const KeychainDictionary& query) override;
    KeychainListResult listItems(const std::string& service) override;

  private:
    std::chrono::milliseconds unattendedSilence_;
    // Changes run one at a time, so that the search for a duplicate and the creation that
    // follows it cannot interleave with another change made through this process.
    std::mutex changeMutex_;
};

// The process's live Keychain layer.
std::shared_ptr<KeychainItems> systemKeychain();

}  // namespace drivlet::platform
