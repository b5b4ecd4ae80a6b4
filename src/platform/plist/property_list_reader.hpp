#pragma once
// A property list whose root is a dictionary (XML or binary "bplist00"), read into JSON by a
// reader of our own that counts what it copies as it copies it: each value and dictionary key
// once for every place it is copied to (a binary list may refer to one object from many places),
// and each byte of text. The first count to pass its limit ends the reading, so no file costs
// more than its limits allow, whatever its encoding.
//
// Strings, integers, reals, Booleans, arrays and dictionaries become their JSON values. A date,
// data, a real that is not finite, an object of another kind (a set, a UID), and text that is not
// UTF-8 when `PropertyListText::leftOut` asks it, are values JSON does not carry: left out of
// their container. A key holding a NUL, and a key given more than once in a dictionary, are left
// out with their values. The root dictionary names what it left out.

#include <string_view>
#include <variant>

#include "platform/plist/property_list_types.hpp"

namespace drivlet::platform {

std::variant<PropertyListDictionary, PropertyListRefusal> readPropertyList(
    std::string_view bytes, const PropertyListLimits& limits, PropertyListText text);

}  // namespace drivlet::platform
