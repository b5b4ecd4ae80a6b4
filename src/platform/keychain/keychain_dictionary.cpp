/*
 * Keeps one typed value for each key; setting a key again replaces its value.
 */
#include "platform/keychain/keychain_dictionary.hpp"

namespace drivlet::platform {

KeychainDictionary& KeychainDictionary::set(KeychainKey key, KeychainValue value) {
    entries_.insert_or_assign(key, std::move(value));
    return *this;
}

std::vector<KeychainKey> KeychainDictionary::keys() const {
    std::vector<KeychainKey> result;
    result.reserve(entries_.size());
    // The map is ordered, so keys come in enum order, not insertion order.
    for (const auto& entry : entries_) result.push_back(entry.first);
    return result;
}

}  // namespace drivlet::platform
