/*
 * Finds the mount records that belong to a saved share. Records at its requested path come first;
 * matching mounts elsewhere are added only for a share in its default location whose identity no
 * other library entry has.
 */
#include "library/share_matching.hpp"

#include "base/text.hpp"
#include "library/library_validation.hpp"
#include "library/mount_identity.hpp"

namespace drivlet {
namespace {

// Ignores connectAs, so a guest and a registered share can count as the same identity.
bool sameIdentity(const Share& a, const Share& b) {
    return text::canonicallyEqual(MountIdentity::normalizedHost(a.server),
                                  MountIdentity::normalizedHost(b.server)) &&
           text::equalsIgnoringCase(a.shareName, b.shareName) &&
           text::canonicallyEqual(MountIdentity::foldedAccount(a.username),
                                  MountIdentity::foldedAccount(b.username));
}

}  // namespace

std::vector<MountRecord> matchingMountRecords(const Share& share, const std::vector<Share>& library,
                                              const std::vector<MountRecord>& records) {
    const auto requestedPath = LibraryValidation::requestedPath(share);
    // Points into records, which stays unchanged throughout the call.
    std::vector<const MountRecord*> candidates;
    std::vector<MountRecord> result;
    for (const auto& record : records) {
        if (!MountIdentity::matches(record, share)) continue;
        candidates.push_back(&record);
        if (text::canonicallyEqual(record.path, requestedPath)) result.push_back(record);
    }

    const bool defaultLocated =
        !share.mountAtPath && text::canonicallyEqual(share.mountFolderName, share.shareName);
    if (!defaultLocated) return result;

    // Another saved share of the same identity (or the share saved twice): mounts elsewhere
    // belong to none of them.
    std::vector<Uuid> mates;
    for (const auto& mate : library)
        if (sameIdentity(mate, share)) mates.push_back(mate.id);
    // A share missing from the library gives an empty list and passes. With A and B alike the list
    // is [A, B], and A saved twice gives [A, A]; both differ from [A] and stop here.
    if (!mates.empty() && mates != std::vector<Uuid>{share.id}) return result;

    const auto account = MountIdentity::foldedAccount(share.username);
    for (const auto* record : candidates) {
        // Records without a user name are left out, and the path test avoids adding a record
        // twice.
        if (record->username && !record->username->empty() &&
            !text::canonicallyEqual(record->path, requestedPath) &&
            text::canonicallyEqual(MountIdentity::foldedAccount(*record->username), account))
            result.push_back(*record);
    }
    return result;
}

}  // namespace drivlet
