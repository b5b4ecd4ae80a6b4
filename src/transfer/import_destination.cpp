/*
 * Equality and hashing for import destinations, so that they can be kept in an unordered set. Two
 * destinations match only when both are library groups with the same ID or both are file groups
 * with canonically equal names.
 */
#include "transfer/import_destination.hpp"

#include "base/text.hpp"

namespace drivlet {

bool operator==(const ImportDestination& a, const ImportDestination& b) {
    if (a.value.index() != b.value.index()) return false;
    if (const auto* existing = a.existing()) return existing->groupID == b.existing()->groupID;
    return text::canonicallyEqual(a.source()->name, b.source()->name);
}

bool operator==(const ImportDestinationOption& a, const ImportDestinationOption& b) {
    return a.id == b.id && text::canonicallyEqual(a.name, b.name);
}

}  // namespace drivlet

std::size_t std::hash<drivlet::ImportDestination>::operator()(
    const drivlet::ImportDestination& destination) const noexcept {
    const std::size_t payload = destination.existing() != nullptr
                                    ? std::hash<drivlet::Uuid>{}(destination.existing()->groupID)
                                    : drivlet::text::canonicalHash(destination.source()->name);
    // Mixing in the alternative's index keeps the two kinds apart; index 0, a library group,
    // leaves the payload unchanged.
    return payload ^ (destination.value.index() * 0x9e3779b97f4a7c15ULL);
}
