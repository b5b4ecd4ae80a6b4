#pragma once
// Reading a UUID text out of a JSON document with the strict helpers' error texts.

#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/uuid.hpp"

namespace drivlet {

// A UUID string in either case; anything else fails with json::JsonError naming `where`.
inline Uuid uuidFromJson(const json::Json& value, std::string_view where) {
    auto uuid = Uuid::parse(json::asString(value, where));
    if (!uuid) {
        throw json::JsonError("The data couldn't be read because the value at " +
                              (where.empty() ? std::string("the top level") : std::string(where)) +
                              " is not a UUID.");
    }
    return *uuid;
}

}  // namespace drivlet
