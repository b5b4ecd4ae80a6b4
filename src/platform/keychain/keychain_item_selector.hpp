#pragma once
// How the Keychain layers read a dictionary: which items it names, and whether a new item or
// an update is complete. Shared by the live layer and the double so that both agree.

#include <optional>
#include <string>
#include <string_view>

#include "platform/keychain/keychain_dictionary.hpp"
#include "platform/keychain/keychain_status.hpp"

namespace drivlet::platform {

struct KeychainItemSelector {
    std::optional<std::string> service;  // none matches every service
    std::optional<std::string> account;  // none matches every account
    bool modern = false;                 // the item's store: modern or legacy

    bool matches(std::string_view itemService, std::string_view itemAccount, bool itemModern) const;

    // The items a query names; errSecParam for a malformed query (wrong class or value types,
    // or synchronised items, which this keychain never keeps).
    static OSStatus fromQuery(const KeychainDictionary& query, KeychainItemSelector& selector);
    // A new item needs service, account and data besides a valid identity; its label is
    // optional (null when absent).
    static OSStatus fromNewItem(const KeychainDictionary& attributes,
                                KeychainItemSelector& selector, const SecretString*& data,
                                const std::string*& label);
    // Only the data of an item and its label can change; the data always comes (label: null
    // when it stays as it is).
    static OSStatus updatedData(const KeychainDictionary& attributes, const SecretString*& data,
                                const std::string*& label);
};

// What a read asks for.
struct KeychainReadOptions {
    bool returnData = false;
    bool interactionNotAllowed = false;

    static OSStatus fromQuery(const KeychainDictionary& query, KeychainReadOptions& options);
};

}  // namespace drivlet::platform
