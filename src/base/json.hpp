#pragma once
// Strict JSON over nlohmann::json: typed reads with no coercion between types, "absent or
// null" only where the caller asks for it, range-checked integers, and errors that say where
// the problem is but never echo the input (a file may hold a password).
//
// Json objects use std::map, so their keys are written sorted; OrderedJson keeps the order in
// which the keys were inserted, for formats whose writer does not sort.

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace drivlet::json {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// A document that does not have the expected shape. The text names the key path
// (e.g. "shares[2].id"), never a value.
class JsonError : public Error {
public:
    using Error::Error;
};

// Parses bytes as one JSON value. Fails with JsonError "The data couldn't be read because it
// isn't in the correct format (byte N)." without quoting any of the input.
Json parse(std::string_view bytes);

// Serialises with keys sorted; pretty = two-space indentation. Integral doubles are written
// without a fraction (4.0 -> 4); NaN and infinities fail with JsonError.
std::string dump(const Json& value, bool pretty = false);
// The same number rules, keys in insertion order. (A template, so that a braced list still
// means a sorted Json.)
template <std::same_as<OrderedJson> J>
std::string dump(const J& value, bool pretty = false);
extern template std::string dump<OrderedJson>(const OrderedJson& value, bool pretty);

// Reads of a member of an object. `where` is the path of the object, used in error texts.
const Json& requireObject(const Json& value, std::string_view where = "");
const Json& requireArray(const Json& value, std::string_view where = "");
bool has(const Json& object, std::string_view key);  // present and not null

std::string requireString(const Json& object, std::string_view key, std::string_view where = "");
std::optional<std::string> optionalString(const Json& object, std::string_view key,
                                          std::string_view where = "");  // absent or null
bool requireBool(const Json& object, std::string_view key, std::string_view where = "");
std::optional<bool> optionalBool(const Json& object, std::string_view key,
                                 std::string_view where = "");
// An integer, or a number with no fraction (4.0), within [min, max]; 4.5 and "4" fail.
std::int64_t requireInteger(const Json& object, std::string_view key,
                            std::int64_t min = std::numeric_limits<std::int64_t>::min(),
                            std::int64_t max = std::numeric_limits<std::int64_t>::max(),
                            std::string_view where = "");
std::optional<std::int64_t> optionalInteger(
    const Json& object, std::string_view key,
    std::int64_t min = std::numeric_limits<std::int64_t>::min(),
    std::int64_t max = std::numeric_limits<std::int64_t>::max(), std::string_view where = "");
const Json& requireMember(const Json& object, std::string_view key, std::string_view where = "");

// Any JSON number as a double; a string, a boolean or an infinity fails.
double requireNumber(const Json& object, std::string_view key, std::string_view where = "");
std::optional<double> optionalNumber(const Json& object, std::string_view key,
                                     std::string_view where = "");

// Reads of a bare value (an array element, say).
std::string asString(const Json& value, std::string_view where = "");
double asNumber(const Json& value, std::string_view where = "");
bool asBool(const Json& value, std::string_view where = "");
std::int64_t asInteger(const Json& value, std::int64_t min, std::int64_t max,
                       std::string_view where = "");

// "where" joined with a key or an index: path("shares", 2) == "shares[2]".
std::string path(std::string_view where, std::string_view key);
std::string path(std::string_view where, std::size_t index);

}  // namespace drivlet::json
