#pragma once
// A bundle's information property list ("<bundle>/Contents/Info.plist", XML or binary) as a
// JSON object, read by the property list reader (property_list_reader.hpp): strings, booleans,
// integers, finite reals, arrays and dictionaries keep their type; dates, data and other kinds
// are left out, and so are keys that hold a NUL or are given twice.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json.hpp"
#include "platform/plist/property_list_reader.hpp"

namespace drivlet::platform {

inline constexpr std::size_t kPropertyListByteLimit = 1024 * 1024;
// Arrays and dictionaries nest at most this many levels deep, the root dictionary included.
inline constexpr std::size_t kPropertyListNestingLimit = 512;
inline constexpr PropertyListLimits kBundleInfoLimits{
    kPropertyListByteLimit, kPropertyListNestingLimit, kPropertyListValueLimit,
    kPropertyListCopyLimit};

class PropertyListError : public Error {
  public:
    PropertyListError() : Error("The property list could not be read.") {}
    explicit PropertyListError(std::string description) : Error(std::move(description)) {}
};

// None when no file exists at `path`. Throws PropertyListError when the file is not a regular
// file, is larger than kPropertyListByteLimit, is not a property list whose root is a
// dictionary, nests deeper than kPropertyListNestingLimit, or would copy more values or bytes
// than the limits above; the error says which limit.
std::optional<json::Json> readPropertyListDictionary(std::string_view path);

// The same from the file's bytes. Every string is text that JSON can carry: a NUL is kept and
// bytes that are not UTF-8 are replaced by U+FFFD.
json::Json propertyListDictionaryFromBytes(std::string_view bytes);

std::string infoPropertyListPath(std::string_view bundlePath);

// The bundle's information dictionary; an empty object when it has none or it cannot be read.
json::Json bundleInfoDictionary(std::string_view bundlePath);

}  // namespace drivlet::platform
