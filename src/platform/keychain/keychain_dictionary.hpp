#pragma once
// The query and attribute dictionaries of the Keychain item calls: a small map from a fixed set
// of keys to typed values. Password bytes are held as SecretString so that every copy is wiped.

#include <map>
#include <variant>
#include <vector>

#include "base/secret_string.hpp"

namespace drivlet::platform {

enum class KeychainKey {
    itemClass,                  // KeychainItemClass
    service,                    // std::string
    account,                    // std::string
    useDataProtectionKeychain,  // bool: modern items when true, legacy items when false or absent
    synchronizable,             // bool
    accessible,                 // KeychainAccessibility
    valueData,                  // SecretString: the item's bytes
    matchLimit,                 // KeychainMatchLimit
    returnData,                 // bool
    authenticationContext,      // KeychainAuthenticationContext
    label,                      // std::string: the item's name as a person reads it
};

enum class KeychainItemClass { genericPassword };
enum class KeychainAccessibility { whenUnlockedThisDeviceOnly };
enum class KeychainMatchLimit { one };

// Stands in for an authentication context; with interactionNotAllowed a read never prompts
// and a locked item reads as errSecInteractionNotAllowed.
struct KeychainAuthenticationContext {
    bool interactionNotAllowed = false;
    friend bool operator==(const KeychainAuthenticationContext&,
                           const KeychainAuthenticationContext&) = default;
};

using KeychainValue =
    std::variant<bool, std::string, SecretString, KeychainItemClass, KeychainAccessibility,
                 KeychainMatchLimit, KeychainAuthenticationContext>;

class KeychainDictionary {
  public:
    KeychainDictionary& set(KeychainKey key, KeychainValue value);
    bool contains(KeychainKey key) const { return entries_.count(key) != 0; }
    std::size_t size() const { return entries_.size(); }
    std::vector<KeychainKey> keys() const;

    // The value of a key when present and of type T; null otherwise.
    template <typename T>
    const T* get(KeychainKey key) const {
        auto found = entries_.find(key);
        return found == entries_.end() ? nullptr : std::get_if<T>(&found->second);
    }

    friend bool operator==(const KeychainDictionary&, const KeychainDictionary&) = default;

  private:
    std::map<KeychainKey, KeychainValue> entries_;
};

}  // namespace drivlet::platform
