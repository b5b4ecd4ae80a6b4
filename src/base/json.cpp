// Strict JSON reads and writes. Error texts name the key path and the expected type only: the
// document may hold a password, so no value or input byte is ever quoted.

#include "base/json.hpp"

#include <cmath>

namespace drivlet::json {

namespace {

// Has no final full stop, because parse() ends it either with the byte position or with a plain
// stop.
const char* const parseFailure = "The data couldn't be read because it isn't in the correct format";

// An empty path means the document itself, which would otherwise leave a gap in the error text.
std::string describe(std::string_view where) {
    return where.empty() ? std::string("the top level") : std::string(where);
}

// Being noreturn, this lets callers dereference the looked-up pointer right after their null
// check.
[[noreturn]] void missing(std::string_view where) {
    throw JsonError("The data couldn't be read because the value at " + describe(where) +
                    " is missing.");
}

[[noreturn]] void wrongType(std::string_view where, std::string_view expected) {
    throw JsonError("The data couldn't be read because the value at " + describe(where) +
                    " is not " + std::string(expected) + ".");
}

[[noreturn]] void outOfRange(std::string_view where) {
    throw JsonError("The data couldn't be read because the number at " + describe(where) +
                    " is out of range.");
}

// Looks up a member; nullptr when absent or null. The container itself must be an object.
const Json* member(const Json& object, std::string_view key, std::string_view where) {
    // Checked first, so a container of the wrong type is reported at its own path and not as a
    // missing key. The pointer returned leads into `object` and is good only while that member
    // stays in place.
    requireObject(object, where);
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

// The value with integral doubles turned into integers, so they are written without ".0".
template <class J>
J prepared(const J& value) {
    // Rebuilds containers recursively, so a float at any depth is converted. Members are inserted
    // in iteration order, which keeps the key order of an OrderedJson.
    switch (value.type()) {
        case J::value_t::object: {
            J out = J::object();
            for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = prepared(*it);
            return out;
        }
        case J::value_t::array: {
            J out = J::array();
            for (const J& element : value) out.push_back(prepared(element));
            return out;
        }
        case J::value_t::number_float: {
            double d = value.template get<double>();
            // The library would write NaN or an infinity as null, silently changing the data, so
            // the write fails instead.
            if (!std::isfinite(d)) {
                throw JsonError(
                    "The data couldn't be written because it contains a number that isn't "
                    "finite.");
            }
            // 4.0 equals its truncation and becomes the integer 4; 4.5 does not and stays a
            // double.
            if (std::trunc(d) == d) {
                // The upper bound is exclusive because 2^63 is one more than the largest int64,
                // and casting it would be undefined. The lower bound, -2^63, fits exactly.
                if (d >= -9223372036854775808.0 && d < 9223372036854775808.0)
                    return J(static_cast<std::int64_t>(d));
                // Covers whole numbers from 2^63 up to but not including 2^64, such as 1e19.
                // Larger ones, such as 1e300, fit no integer type and stay doubles.
                if (d >= 0 && d < 18446744073709551616.0) return J(static_cast<std::uint64_t>(d));
            }
            return value;
        }
        default:
            return value;
    }
}

// Whether the value holds a floating-point number anywhere (only those need preparing).
template <class J>
bool holdsFloat(const J& value) {
    // Stops at the first float found. Iterating over an object yields its member values, so both
    // container kinds share one loop.
    switch (value.type()) {
        case J::value_t::object:
        case J::value_t::array:
            for (const J& element : value) {
                if (holdsFloat(element)) return true;
            }
            return false;
        case J::value_t::number_float:
            return true;
        default:
            return false;
    }
}

template <class J>
std::string dumped(const J& value, bool pretty) {
    // A JsonError from prepared() is not one of the library's exceptions, so it passes the catch
    // below with its own text.
    try {
        // Copying a large tree costs more than writing it; most trees hold no float.
        if (!holdsFloat(value)) return value.dump(pretty ? 2 : -1);
        return prepared(value).dump(pretty ? 2 : -1);
    } catch (const typename J::exception&) {
        // Text that is not valid UTF-8.
        throw JsonError("The data couldn't be written because it isn't in the correct format.");
    }
}

}  // namespace

// The whole input must be one value: empty input, or further text after the value, fails too.
Json parse(std::string_view bytes) {
    try {
        return Json::parse(bytes.begin(), bytes.end());
    } catch (const Json::parse_error& e) {
        // Only the position is taken from the library's exception, since its own message can quote
        // the input.
        throw JsonError(std::string(parseFailure) + " (byte " + std::to_string(e.byte) + ").");
    } catch (const Json::exception&) {
        // Reached for failures other than syntax, such as a number too large for a double (1e999),
        // which carry no byte position. The parse_error handler has to stay first, because this
        // base type would catch that as well.
        throw JsonError(std::string(parseFailure) + ".");
    }
}

std::string dump(const Json& value, bool pretty) {
    return dumped(value, pretty);
}

template <std::same_as<OrderedJson> J>
std::string dump(const J& value, bool pretty) {
    return dumped(value, pretty);
}
// Matches the extern template declaration in the header: the body is compiled here only, and other
// files link to it.
template std::string dump<OrderedJson>(const OrderedJson& value, bool pretty);

// Returns its own argument, so the result must not outlive `value`.
const Json& requireObject(const Json& value, std::string_view where) {
    if (!value.is_object()) wrongType(where, "an object");
    return value;
}

const Json& requireArray(const Json& value, std::string_view where) {
    if (!value.is_array()) wrongType(where, "an array");
    return value;
}

// Answers false for something that is not an object, where the typed reads below throw.
bool has(const Json& object, std::string_view key) {
    if (!object.is_object()) return false;
    auto it = object.find(key);
    return it != object.end() && !it->is_null();
}

// Absent and null both count as missing. With `where` "shares[2]" and key "id", the error names
// shares[2].id.
std::string requireString(const Json& object, std::string_view key, std::string_view where) {
    const Json* value = member(object, key, where);
    if (value == nullptr) missing(path(where, key));
    return asString(*value, path(where, key));
}

// Only an absent or null member gives nullopt; one of another type still throws, as in the other
// optional reads.
std::optional<std::string> optionalString(const Json& object, std::string_view key,
                                          std::string_view where) {
    const Json* value = member(object, key, where);
    if (value == nullptr) return std::nullopt;
    return asString(*value, path(where, key));
}

bool requireBool(const Json& object, std::string_view key, std::string_view where) {
    const Json* value = member(object, key, where);
    if (value == nullptr) missing(path(where, key));
    return asBool(*value, path(where, key));
}

std::optional<bool> optionalBool(const Json& object, std::string_view key, std::string_view where) {
    const Json* value = member(object, key, where);
    if (value == nullptr) return std::nullopt;
    return asBool(*value, path(where, key));
}

std::int64_t requireInteger(const Json& object, std::string_view key, std::int64_t min,
                            std::int64_t max, std::string_view where) {
    const Json* value = member(object, key, where);
    if (value == nullptr) missing(path(where, key));
    return asInteger(*value, min, max, path(where, key));
}

// The range applies to a value that is present; nullopt is returned without looking at it.
std::optional<std::int64_t> optionalInteger(const Json& object, std::string_view key,
                                            std::int64_t min, std::int64_t max,
                                            std::string_view where) {
    const Json* value = member(object, key, where);
    if (value == nullptr) return std::nullopt;
    return asInteger(*value, min, max, path(where, key));
}

// The reference points into `object` and never refers to a JSON null.
const Json& requireMember(const Json& object, std::string_view key, std::string_view where) {
    const Json* value = member(object, key, where);
    if (value == nullptr) missing(path(where, key));
    return *value;
}

double requireNumber(const Json& object, std::string_view key, std::string_view where) {
    const Json* value = member(object, key, where);
    if (value == nullptr) missing(path(where, key));
    return asNumber(*value, path(where, key));
}

std::optional<double> optionalNumber(const Json& object, std::string_view key,
                                     std::string_view where) {
    const Json* value = member(object, key, where);
    if (value == nullptr) return std::nullopt;
    return asNumber(*value, path(where, key));
}

// Integers are accepted too, but those beyond 2^53 may be rounded: 9007199254740993 reads as
// 9007199254740992.
double asNumber(const Json& value, std::string_view where) {
    if (!value.is_number()) wrongType(where, "a number");
    const double d = value.get<double>();
    // The parser refuses literals beyond the double range; a value built in code may not.
    if (!std::isfinite(d)) outOfRange(where);
    return d;
}

std::string asString(const Json& value, std::string_view where) {
    if (!value.is_string()) wrongType(where, "a string");
    return value.get<std::string>();
}

bool asBool(const Json& value, std::string_view where) {
    if (!value.is_boolean()) wrongType(where, "a boolean");
    return value.get<bool>();
}

std::int64_t asInteger(const Json& value, std::int64_t min, std::int64_t max,
                       std::string_view where) {
    std::int64_t result = 0;
    // Must come before the is_number_integer test, which is also true for unsigned values and
    // would send large ones through a signed read.
    if (value.is_number_unsigned()) {
        std::uint64_t u = value.get<std::uint64_t>();
        // Without this check, 9223372036854775808 would wrap to a negative number and could pass
        // the caller's range.
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            outOfRange(where);
        result = static_cast<std::int64_t>(u);
    } else if (value.is_number_integer()) {
        result = value.get<std::int64_t>();
    } else if (value.is_number_float()) {
        double d = value.get<double>();
        // A fraction is a type error, so 4.5 is "not an integer", while a whole number too large,
        // such as 1e300, is out of range on the next line.
        if (!std::isfinite(d) || std::trunc(d) != d) wrongType(where, "an integer");
        // Has to precede the cast, which is undefined for a double outside the int64 range. 2^63
        // itself is refused.
        if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) outOfRange(where);
        result = static_cast<std::int64_t>(d);
    } else {
        wrongType(where, "an integer");
    }
    // Both limits are inclusive, and all three number forms pass through this one check.
    if (result < min || result > max) outOfRange(where);
    return result;
}

// At the top level the key stands alone, giving "id" and not ".id".
std::string path(std::string_view where, std::string_view key) {
    if (where.empty()) return std::string(key);
    std::string out(where);
    out += '.';
    out += key;
    return out;
}

// An empty `where` gives just the index, such as "[2]", for an array that is the whole document.
std::string path(std::string_view where, std::size_t index) {
    return std::string(where) + "[" + std::to_string(index) + "]";
}

}  // namespace drivlet::json
