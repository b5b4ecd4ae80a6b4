#pragma once
// The settings an earlier build kept as a property list (XML or binary), converted to the
// settings file's JSON: Booleans, texts and numbers keep their value; a value of another kind
// (a date, data, an array, a dictionary), a text that is not UTF-8, a number that is not
// finite are left out and named, and so is a key given more than once, apart from them. An entry whose key holds a NUL
// byte is left out and counted, as it cannot be named. The property list reader counts what it
// copies as it reads (property_list_reader.hpp): a list nested too deep, or that would copy too
// many values or bytes of text, is refused with the limit it passed.

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.hpp"
#include "platform/plist/property_list_reader.hpp"

namespace drivlet::platform {

struct OldSettings {
    json::Json settings = json::Json::object();
    std::vector<std::string> leftOut;   // sorted
    std::vector<std::string> repeated;  // sorted: keys given more than once
    std::size_t unnamed = 0;           // entries left out whose key holds a NUL
};

// Why a property list was not converted: a sentence without any path, e.g. "it is not a
// property list of settings".
struct OldSettingsRefusal {
    std::string why;
};

inline constexpr std::size_t kOldSettingsByteLimit = 1024 * 1024;
inline constexpr std::size_t kOldSettingsDepthLimit = 64;
// The settings' values sit in the root dictionary, at level 2: the deepest of them at
// kOldSettingsDepthLimit is in a container at the level before.
inline constexpr PropertyListLimits kOldSettingsLimits{
    kOldSettingsByteLimit, kOldSettingsDepthLimit - 1, kPropertyListValueLimit,
    kPropertyListCopyLimit};

std::variant<OldSettings, OldSettingsRefusal> convertOldSettings(std::string_view bytes);

}  // namespace drivlet::platform
