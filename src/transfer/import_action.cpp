/*
 * Compares and hashes import actions by the case they hold, then by its payload, so that equal
 * actions get equal hashes, as unordered containers require.
 */
#include "transfer/import_action.hpp"

#include "base/text.hpp"

namespace drivlet {

bool operator==(const ImportAction& a, const ImportAction& b) {
    if (a.value.index() != b.value.index()) return false;
    // Both hold the same case from here on, so b's pointer is not null when a's is not.
    if (const auto* replace = a.replacement())
        return replace->targetID == b.replacement()->targetID;
    if (const auto* add = a.addition()) {
        return text::canonicallyEqual(add->name, b.addition()->name) &&
               text::canonicallyEqual(add->mountFolderName, b.addition()->mountFolderName);
    }
    return true;
}

}  // namespace drivlet

std::size_t std::hash<drivlet::ImportAction>::operator()(
    const drivlet::ImportAction& action) const noexcept {
    // The index starts the seed, so Skip, which has nothing to mix in, hashes to 2.
    std::size_t seed = action.value.index();
    const auto mix = [&seed](std::size_t value) {
        seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    };
    if (const auto* replace = action.replacement()) {
        mix(std::hash<drivlet::Uuid>{}(replace->targetID));
    } else if (const auto* add = action.addition()) {
        mix(drivlet::text::canonicalHash(add->name));
        mix(drivlet::text::canonicalHash(add->mountFolderName));
    }
    return seed;
}
