#pragma once
// The whole Keychain item layer: the read call plus adding, updating and deleting items, each
// returning a status code. The live layer sits on the Secret Service; InMemoryKeychain is the
// double. Every call blocks; never make one on the main thread.

#include "platform/keychain/keychain_item_reading.hpp"

namespace drivlet::platform {

class KeychainItems : public KeychainItemReading {
  public:
    // Creates an item from class, service, account, store and data; errSecDuplicateItem when
    // an item with the same identity exists.
    virtual OSStatus add(const KeychainDictionary& attributes) = 0;
    // Replaces the data of every item matching the query; errSecItemNotFound when none does.
    virtual OSStatus update(const KeychainDictionary& query,
                            const KeychainDictionary& attributes) = 0;
    // Deletes every item matching the query; errSecItemNotFound when none does.
    virtual OSStatus remove(const KeychainDictionary& query) = 0;
};

}  // namespace drivlet::platform
