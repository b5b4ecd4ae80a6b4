#pragma once
// A bundle's information property list ("<bundle>/Contents/Info.plist", XML or binary) as a
// JSON object: strings, booleans, integers, reals, arrays and dictionaries keep their type;
// dates, data and other kinds are left out.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json.hpp"

namespace drivlet::platform {

class PropertyListError : public Error {
  public:
    PropertyListError() : Error("The property list could not be read.") {}
};

// None when no file exists at `path`. Throws PropertyListError when the file is not a regular
// file, is larger than 1 MiB, or is not a property list whose root is a dictionary.
std::optional<json::Json> readPropertyListDictionary(std::string_view path);

// The same from the file's bytes. Every string is text that JSON can carry: a NUL is kept,
// bytes that are not UTF-8 are replaced by U+FFFD, and an entry whose key holds a NUL is left
// out.
json::Json propertyListDictionaryFromBytes(std::string_view bytes);

std::string infoPropertyListPath(std::string_view bundlePath);

// The bundle's information dictionary; an empty object when it has none or it cannot be read.
json::Json bundleInfoDictionary(std::string_view bundlePath);

}  // namespace drivlet::platform
