#pragma once
// The binary form of a property list ("bplist00"): an object table, a table of the objects'
// offsets and a trailer of 32 bytes giving the widths of offsets and references, the number of
// objects, the top one and where the offsets start. Each reference is followed where it is
// met, so a shared object is copied (and counted) once for each reference to it.

#include <string_view>

#include "base/json.hpp"
#include "platform/plist/property_list_copy.hpp"

namespace drivlet::platform {

inline constexpr std::string_view kBinaryPropertyListMagic = "bplist00";

// The top object; stops with `malformed` when the tables do not hold together (an offset or a
// reference outside them, a width other than 1 to 8 bytes, a count past the end, a container
// that holds itself, a key that is not text).
json::Json readBinaryPropertyList(std::string_view bytes, PropertyListCopy& copy);

}  // namespace drivlet::platform
