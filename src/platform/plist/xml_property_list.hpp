#pragma once
// The XML form of a property list: an optional XML declaration, comments and a document type
// without an internal subset, then the value, in a <plist> element or alone. Values are
// <dict> (<key> and value pairs), <array>, <string>, <integer> (decimal or 0x hexadecimal),
// <real>, <true/>, <false/>, <date> and <data>; text may hold the five named entities,
// character references, CDATA sections and comments.

#include <string_view>

#include "base/json.hpp"
#include "platform/plist/property_list_copy.hpp"

namespace drivlet::platform {

// The value; stops with `malformed` on anything else (an element of another kind, an element
// left open, an attribute value whose quote never closes, text after the value).
json::Json readXmlPropertyList(std::string_view text, PropertyListCopy& copy);

}  // namespace drivlet::platform
