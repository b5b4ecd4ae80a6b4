#pragma once
// The read call of the Keychain layer (the stand-in for copying matching items). Reads stay
// apart from the writer interface so that a store can take its writes from elsewhere.

#include <optional>

#include "base/secret_string.hpp"
#include "platform/keychain/keychain_dictionary.hpp"
#include "platform/keychain/keychain_status.hpp"

namespace drivlet::platform {

struct KeychainReadResult {
    OSStatus status = errSecSuccess;
    // The item's bytes when the query asked for them and an item was found.
    std::optional<SecretString> data;
};

class KeychainItemReading {
  public:
    virtual ~KeychainItemReading() = default;

    // Looks for one item matching the query (class, service, account, store). With returnData
    // the item's bytes come back; with an authentication context that forbids interaction the
    // read never prompts. Blocks; never call it on the main thread.
    virtual KeychainReadResult copyMatching(const KeychainDictionary& query) = 0;
};

}  // namespace drivlet::platform
