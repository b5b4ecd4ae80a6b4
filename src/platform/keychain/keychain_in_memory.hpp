#pragma once
// An in-memory Keychain that behaves like the live layer (identity by class, service, account
// and store; duplicate items refused; a locked keychain that prompts interactive calls and
// refuses unattended reads), with scriptable statuses and a log of every call. Used by unit
// tests and by the test-host mode. Thread-safe.

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/keychain/keychain_items.hpp"

namespace drivlet::platform {

enum class KeychainOperation { add, update, remove, copyMatching, listItems };

struct KeychainCall {
    KeychainOperation operation;
    KeychainDictionary query;       // the new item's attributes for add
    KeychainDictionary attributes;  // the attributes to change, for update
    OSStatus status;
    bool prompted;  // an unlock prompt was shown during the call
};

struct InMemoryKeychainItem {
    std::string service;
    std::string account;
    bool modern = false;
    SecretString data;
    std::string label;  // empty: none was given, the service names the item
};

class InMemoryKeychain final : public KeychainItems {
  public:
    OSStatus add(const KeychainDictionary& attributes) override;
    OSStatus update(const KeychainDictionary& query, const KeychainDictionary& attributes) override;
    OSStatus remove(const KeychainDictionary& query) override;
    KeychainReadResult copyMatching(const KeychainDictionary& query) override;
    // Logged with a query of the item class and the service.
    KeychainListResult listItems(const std::string& service) override;

    // The next call of the operation returns the status and changes nothing (first in, first
    // out when several are scripted).
    void scriptStatus(KeychainOperation operation, OSStatus status);
    // Runs the action at the start of the next call of the operation, before it looks at the
    // items (to stage another process's change). The action may call this keychain.
    void runBeforeNext(KeychainOperation operation, std::function<void()> action);

    // A locked keychain refuses unattended reads of item data with errSecInteractionNotAllowed;
    // other calls that need the data or change items show a prompt, which unlocks it when
    // prompts are accepted and otherwise fails with errSecUserCanceled.
    void setLocked(bool locked);
    bool isLocked() const;
    void setPromptsAccepted(bool accepted);

    // Places an item directly, bypassing the call log (any bytes, also ones that are not UTF-8).
    void insert(InMemoryKeychainItem item);
    std::vector<InMemoryKeychainItem> items() const;
    std::vector<KeychainCall> calls() const;
    void clearCalls();

  private:
    std::optional<OSStatus> takeScript(KeychainOperation operation);
    void runPendingAction(KeychainOperation operation);
    // Unlocks through a prompt; false when the prompt was refused. Requires mutex_.
    bool promptToUnlock(bool& prompted);
    void log(KeychainOperation operation, const KeychainDictionary& query,
             const KeychainDictionary& attributes, OSStatus status, bool prompted);

    mutable std::mutex mutex_;
    std::vector<InMemoryKeychainItem> items_;
    std::vector<KeychainCall> calls_;
    std::map<KeychainOperation, std::deque<OSStatus>> scripts_;
    std::map<KeychainOperation, std::deque<std::function<void()>>> actions_;
    bool locked_ = false;
    bool promptsAccepted_ = true;
};

}  // namespace drivlet::platform
