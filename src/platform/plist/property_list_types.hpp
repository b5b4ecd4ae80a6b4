#pragma once
// What a reading of a property list is given and gives back (property_list_reader.hpp): its
// limits, why it refused, how it treats text that is not UTF-8, and the dictionary it read. The
// reader and the binary and XML parts it uses share them from here.

#include <cstddef>
#include <string>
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

}  // namespace drivlet::platform
