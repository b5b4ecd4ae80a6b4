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

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.hpp"

namespace drivlet::platform {

struct PropertyListLimits {
    std::size_t size = 0;    // bytes of the file
    std::size_t depth = 0;   // arrays and dictionaries nested, the root dictionary level 1
    std::size_t values = 0;  // values and keys, counted once for each place they are copied to
    std::size_t bytes = 0;   // bytes of the texts copied (keys and strings)
};

// What one reading may copy whatever the list holds, as its users give it: with a file of at
// most 1 MiB, a reading stays well within 64 MiB and 1 s of processor time, the bounds the cost
// test (property_list_limits_test.cpp) and the fuzzing harness hold it to.
inline constexpr std::size_t kPropertyListValueLimit = 1 << 15;
inline constexpr std::size_t kPropertyListCopyLimit = 2 * 1024 * 1024;

enum class PropertyListRefusal {
    tooLarge,       // the file passes `size`
    malformed,      // not a property list of ours, or its root is not a dictionary
    tooDeep,        // `depth`
    tooManyValues,  // `values`
    tooManyBytes,   // `bytes`
};

// Text that is not well-formed UTF-8 (ASCII strings of a binary list may hold any byte, UTF-16
// strings a lone surrogate, XML character references a surrogate): its invalid sequences
// replaced by U+FFFD, or the value left out. Keys are always replaced.
enum class PropertyListText { replaced, leftOut };

struct PropertyListDictionary {
    json::Json entries = json::Json::object();
    std::vector<std::string> uncarried;  // keys whose values JSON does not carry, sorted
    std::vector<std::string> repeated;   // keys given more than once, sorted
    std::size_t nulKeys = 0;             // entries whose key holds a NUL
};

std::variant<PropertyListDictionary, PropertyListRefusal> readPropertyList(
    std::string_view bytes, const PropertyListLimits& limits, PropertyListText text);

}  // namespace drivlet::platform
