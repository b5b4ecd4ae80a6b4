/*
 * Checks the dictionaries given to Keychain calls and turns them into selectors, read options or
 * pointers to new data. Input that breaks a rule gives errSecParam, and the outputs are written
 * only after every check has passed, so a failed call leaves the caller's variables as they were.
 * A new item goes through the query checks first and then stricter ones of its own.
 */
#include "platform/keychain/keychain_item_selector.hpp"

#include "base/text.hpp"

namespace drivlet::platform {

namespace {

// get returns null both for an absent key and for a value of another type, so contains tells them
// apart. Without this, a service stored as a bool would read as no service and widen the match.
template <typename T>
bool absentOrOfType(const KeychainDictionary& dictionary, KeychainKey key) {
    return !dictionary.contains(key) || dictionary.get<T>(key) != nullptr;
}

// Attribute texts travel as D-Bus strings: well-formed UTF-8 without NUL.
bool validAttributeText(const std::string* value) {
    // Null means the attribute is absent, which is allowed here; callers that need it test for
    // that themselves.
    return value == nullptr ||
           (text::isValidUtf8(*value) && value->find('\0') == std::string::npos);
}

}  // namespace

bool KeychainItemSelector::matches(std::string_view itemService, std::string_view itemAccount,
                                   bool itemModern) const {
    // An unset service or account matches anything, but the store is always compared, so one
    // selector never spans both stores.
    return itemModern == modern && (!service || *service == itemService) &&
           (!account || *account == itemAccount);
}

OSStatus KeychainItemSelector::fromQuery(const KeychainDictionary& query,
                                         KeychainItemSelector& selector) {
    const auto* itemClass = query.get<KeychainItemClass>(KeychainKey::itemClass);
    if (itemClass == nullptr || *itemClass != KeychainItemClass::genericPassword) {
        return errSecParam;
    }
    // Once these checks pass, a null from get below can only mean that the key is absent.
    if (!absentOrOfType<std::string>(query, KeychainKey::service) ||
        !absentOrOfType<std::string>(query, KeychainKey::account) ||
        !absentOrOfType<bool>(query, KeychainKey::useDataProtectionKeychain) ||
        !absentOrOfType<bool>(query, KeychainKey::synchronizable)) {
        return errSecParam;
    }
    // An explicit false is accepted like an absent key; only true is refused.
    if (const auto* sync = query.get<bool>(KeychainKey::synchronizable); sync && *sync) {
        return errSecParam;
    }
    if (!validAttributeText(query.get<std::string>(KeychainKey::service)) ||
        !validAttributeText(query.get<std::string>(KeychainKey::account))) {
        return errSecParam;
    }
    KeychainItemSelector result;
    if (const auto* service = query.get<std::string>(KeychainKey::service)) {
        result.service = *service;
    }
    if (const auto* account = query.get<std::string>(KeychainKey::account)) {
        result.account = *account;
    }
    if (const auto* modern = query.get<bool>(KeychainKey::useDataProtectionKeychain)) {
        result.modern = *modern;
    }
    selector = std::move(result);
    return errSecSuccess;
}

OSStatus KeychainItemSelector::fromNewItem(const KeychainDictionary& attributes,
                                           KeychainItemSelector& selector,
                                           const SecretString*& data, const std::string*& label) {
    KeychainItemSelector result;
    if (OSStatus status = fromQuery(attributes, result); status != errSecSuccess) return status;
    const auto* value = attributes.get<SecretString>(KeychainKey::valueData);
    // A query may leave out service or account, but a new item needs both, and its bytes. Empty
    // texts still pass, since only presence is tested.
    if (!result.service || !result.account || value == nullptr ||
        !absentOrOfType<KeychainAccessibility>(attributes, KeychainKey::accessible) ||
        !absentOrOfType<std::string>(attributes, KeychainKey::label) ||
        !validAttributeText(attributes.get<std::string>(KeychainKey::label))) {
        return errSecParam;
    }
    selector = std::move(result);
    // data and label point into the attributes, so they must not be used after that dictionary is
    // gone or these entries change. label is null when none was given.
    data = value;
    label = attributes.get<std::string>(KeychainKey::label);
    return errSecSuccess;
}

OSStatus KeychainItemSelector::updatedData(const KeychainDictionary& attributes,
                                           const SecretString*& data, const std::string*& label) {
    const auto* value = attributes.get<SecretString>(KeychainKey::valueData);
    const auto* newLabel = attributes.get<std::string>(KeychainKey::label);
    // The count refuses any further key: data with a service has size 2 where 1 is expected. A
    // label of the wrong type reads as null and fails the same way.
    const std::size_t expected = newLabel != nullptr ? 2 : 1;
    if (value == nullptr || attributes.size() != expected || !validAttributeText(newLabel))
        return errSecParam;
    data = value;
    label = newLabel;
    return errSecSuccess;
}

OSStatus KeychainReadOptions::fromQuery(const KeychainDictionary& query,
                                        KeychainReadOptions& options) {
    if (!absentOrOfType<bool>(query, KeychainKey::returnData) ||
        !absentOrOfType<KeychainMatchLimit>(query, KeychainKey::matchLimit) ||
        !absentOrOfType<KeychainAuthenticationContext>(query, KeychainKey::authenticationContext)) {
        return errSecParam;
    }
    // Keys the query leaves out keep the defaults of KeychainReadOptions.
    KeychainReadOptions result;
    if (const auto* returnData = query.get<bool>(KeychainKey::returnData)) {
        result.returnData = *returnData;
    }
    if (const auto* context =
            query.get<KeychainAuthenticationContext>(KeychainKey::authenticationContext)) {
        result.interactionNotAllowed = context->interactionNotAllowed;
    }
    options = result;
    return errSecSuccess;
}

}  // namespace drivlet::platform
