#pragma once
// A bundle's information property list ("<bundle>/Contents/Info.plist", XML or binary) as a
// JSON object: strings, booleans, integers, reals, arrays and dictionaries keep their type;
// dates, data and other kinds are left out.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json.hpp"

namespace drivlet::platform {

// Arrays and dictionaries nest at most this many levels deep, the root dictionary included.
inline constexpr std::size_t kPropertyListNestingLimit = 512;

class PropertyListError : public Error {
  public:
    PropertyListError() : Error("The property list could not be read.") {}
    explicit PropertyListError(std::string description) : Error(std::move(description)) {}
};

// None when no file exists at `path`. Throws PropertyListError when the file is not a regular
// file, is larger than 1 MiB, is not a property list whose root is a dictionary, nests deeper
// than kPropertyListNestingLimit, or (binary) refers to its objects so often that they would
// make more values than it has bytes.
std::optional<json::Json> readPropertyListDictionary(std::string_view path);

// The same from the file's bytes. Every string is text that JSON can carry: a NUL is kept,
// bytes that are not UTF-8 are replaced by U+FFFD, and an entry whose key holds a NUL is left
// out.
json::Json propertyListDictionaryFromBytes(std::string_view bytes);

std::string infoPropertyListPath(std::string_view bundlePath);

// The bundle's information dictionary; an empty object when it has none or it cannot be read.
json::Json bundleInfoDictionary(std::string_view bundlePath);

}  // namespace drivlet::platform
