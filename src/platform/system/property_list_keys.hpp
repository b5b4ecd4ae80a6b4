#pragma once
// Reading a dictionary's keys from a libplist tree without letting libplist end the process:
// its copying getter asserts that a key holds no NUL byte, which a binary property list can
// hold. Iterate with plist_dict_next_item(dict, iterator, nullptr, &value) and read each key
// from plist_dict_item_get_key(value) here.

#include <plist/plist.h>

#include <optional>
#include <string>

namespace drivlet::platform {

// The key as text (bytes that are not UTF-8 become U+FFFD); none for a key that holds a NUL,
// which no reader could ask for.
std::optional<std::string> propertyListKeyText(plist_t key);

}  // namespace drivlet::platform
