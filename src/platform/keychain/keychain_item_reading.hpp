#pragma once
// The read call of the Keychain layer (the stand-in for copying matching items). Reads stay
// apart from the writer interface so that a store can take its writes from elsewhere.

#include <optional>
#include <string>
#include <vector>

#include "base/secret_string.hpp"
#include "platform/keychain/keychain_dictionary.hpp"
#include "platform/keychain/keychain_status.hpp"

namespace drivlet::platform {

struct KeychainReadResult {
    OSStatus status = errSecSuccess;
    // The item's bytes when the query asked for them and an item was found.
    std::optional<SecretString> data;
};

// One generic-password item as a listing shows it: whose it is and which store holds it.
struct KeychainItemIdentity {
    std::string account;
    bool modern = false;
    friend bool operator==(const KeychainItemIdentity&, const KeychainItemIdentity&) = default;
};

struct KeychainListResult {
    OSStatus status = errSecSuccess;
    std::vector<KeychainItemIdentity> items;
};

class KeychainItemReading {
  public:
    virtual ~KeychainItemReading() = default;

    // Looks for one item matching the query (class, service, account, store). With returnData
    // the item's bytes come back; with an authentication context that forbids interaction the
    // read never prompts. Blocks; never call it on the main thread.
    virtual KeychainReadResult copyMatching(const KeychainDictionary& query) = 0;

    // Every generic-password item of the service, of both stores, in one search that never
    // prompts and reads no item data. errSecInteractionNotAllowed when a matching item is
    // locked, since a locked item's attributes cannot be relied on: ask item by item then.
    virtual KeychainListResult listItems(const std::string& service) = 0;
};

}  // namespace drivlet::platform
