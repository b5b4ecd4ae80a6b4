#pragma once
// A named group of shares; the member order is the group's mount order.

#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/uuid.hpp"

namespace drivlet {

struct ShareGroup {
    Uuid id;
    std::string name;
    std::vector<Uuid> memberIDs;

    friend bool operator==(const ShareGroup& a, const ShareGroup& b);

    json::Json toJson() const;
    static ShareGroup fromJson(const json::Json& object, std::string_view where = "");
};

}  // namespace drivlet

template <>
struct std::hash<drivlet::ShareGroup> {
    std::size_t operator()(const drivlet::ShareGroup& g) const noexcept;
};
