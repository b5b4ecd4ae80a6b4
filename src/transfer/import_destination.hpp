#pragma once
// Where an imported share lands: a group of the library, or a group of the file (by its exact
// name) that the import creates. Names compare and hash by canonical equivalence only, so two
// file groups whose names differ in letter case are two destinations.

#include <cstddef>
#include <string>
#include <unordered_set>
#include <variant>

#include "base/uuid.hpp"

namespace drivlet {

struct ImportDestination {
    struct ExistingGroup {
        Uuid groupID;
    };
    struct SourceGroup {
        std::string name;
    };

    std::variant<ExistingGroup, SourceGroup> value;

    static ImportDestination existingGroup(const Uuid& id) { return {ExistingGroup{id}}; }
    static ImportDestination sourceGroup(std::string name) {
        return {SourceGroup{std::move(name)}};
    }

    const ExistingGroup* existing() const { return std::get_if<ExistingGroup>(&value); }
    const SourceGroup* source() const { return std::get_if<SourceGroup>(&value); }

    friend bool operator==(const ImportDestination& a, const ImportDestination& b);
};

}  // namespace drivlet

template <>
struct std::hash<drivlet::ImportDestination> {
    std::size_t operator()(const drivlet::ImportDestination& destination) const noexcept;
};

namespace drivlet {

using ImportDestinationSet = std::unordered_set<ImportDestination>;

// One entry of the destination menu; `id` is also its identity in lists.
struct ImportDestinationOption {
    ImportDestination id;
    std::string name;

    friend bool operator==(const ImportDestinationOption& a, const ImportDestinationOption& b);
};

}  // namespace drivlet
