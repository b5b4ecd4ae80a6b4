/*
 * Decides which mount records belong to which shares by comparing folded keys. The shares are
 * folded first, into a part that several indexes can hold in common; the records are then folded
 * and bucketed by server and share name, and the first match of each saved share is stored.
 * Queries by position read that stored result. Queries by share first look for an unchanged saved
 * share, whose keys or result can be reused, and otherwise fold the given share and run the same
 * matching.
 */
#include "library/share_mount_index.hpp"

#include <functional>
#include <string_view>

#include "base/text.hpp"
#include "library/library_validation.hpp"
#include "library/mount_identity.hpp"

namespace drivlet {
namespace {

// The seed enters both the shifts and the final XOR, so the result depends on the order in which
// the parts are combined.
std::size_t combined(std::size_t seed, std::string_view text) {
    return seed ^ (std::hash<std::string_view>{}(text) + 0x9e3779b97f4a7c15ull + (seed << 6) +
                   (seed >> 2));
}

// Exactly the fields that the matching rules read; a share equal in these to the saved one
// matches as the saved one does.
bool sameForMatching(const Share& a, const Share& b) {
    return a.id == b.id && a.server == b.server && a.shareName == b.shareName &&
           a.username == b.username && a.name == b.name && a.mountFolderName == b.mountFolderName &&
           a.mountAtPath == b.mountAtPath;
}

}  // namespace

// Hashes the same two fields that Place's equality compares, so equal places land in the same
// bucket.
std::size_t ShareMountIndex::PlaceHash::operator()(const Place& place) const noexcept {
    return combined(combined(0, place.host), place.shareName);
}

std::size_t ShareMountIndex::IdentityHash::operator()(const Identity& identity) const noexcept {
    return combined(PlaceHash{}(identity.place), identity.account);
}

ShareMountIndex::ShareKeys ShareMountIndex::keysOf(const Share& share) {
    ShareKeys keys;
    keys.host = text::canonicalKey(MountIdentity::normalizedHost(share.server));
    keys.shareName = text::caselessKey(share.shareName);
    keys.account = text::canonicalKey(MountIdentity::foldedAccount(share.username));
    keys.path = text::canonicalKey(LibraryValidation::requestedPath(share));
    // A share named "Media" with the folder name "Media" and no mountAtPath is default-located;
    // setting mountAtPath or choosing the folder name "Films" ends that. The folder is compared
    // canonically, not through the caseless key used for the share name.
    keys.defaultLocated =
        !share.mountAtPath && text::canonicallyEqual(share.mountFolderName, share.shareName);
    return keys;
}

ShareMountIndex::PreparedShares::PreparedShares(std::shared_ptr<const std::vector<Share>> shares)
    : shares_(shares ? std::move(shares) : std::make_shared<const std::vector<Share>>()) {
    keys_.reserve(shares_->size());
    for (std::size_t i = 0; i < shares_->size(); ++i) {
        const auto& share = (*shares_)[i];
        keys_.push_back(keysOf(share));
        const auto& keys = keys_.back();
        // With a repeated identifier the first position stays. A later share with that identifier
        // but other fields then fails savedPosition and is folded on demand.
        positions_.try_emplace(share.id, i);
        Place place{keys.host, keys.shareName};
        auto& mates = identities_[Identity{place, keys.account}];
        // Only the first share of an identity leaves its identifier here. Two saved shares of one
        // identity give count 2, which makes soleOfIdentity false for both.
        if (mates.count++ == 0) mates.first = share.id;
        // The place is moved only here because the identity key above still had to copy it.
        byPlace_[std::move(place)].push_back(static_cast<std::uint32_t>(i));
    }
}

std::optional<std::size_t> ShareMountIndex::PreparedShares::savedPosition(
    const Share& share) const {
    const auto found = positions_.find(share.id);
    // An edited share keeps its identifier while its server, path or account may differ, so the
    // stored keys serve only when the matching fields are unchanged.
    if (found == positions_.end() || !sameForMatching((*shares_)[found->second], share))
        return std::nullopt;
    return found->second;
}

bool ShareMountIndex::PreparedShares::soleOfIdentity(const Share& share,
                                                     const ShareKeys& keys) const {
    const auto found = identities_.find(Identity{{keys.host, keys.shareName}, keys.account});
    if (found == identities_.end()) return true;
    // The identifier check matters for an unsaved share: if one saved share already has this
    // identity, count is 1 but the identifiers differ, and mounts elsewhere are not given to the
    // newcomer.
    return found->second.count == 1 && found->second.first == share.id;
}

ShareMountIndex::ShareMountIndex(std::shared_ptr<const std::vector<Share>> shares,
                                 std::shared_ptr<const std::vector<MountRecord>> records)
    : prepared_(std::make_shared<const PreparedShares>(std::move(shares))),
      records_(records ? std::move(records) : std::make_shared<const std::vector<MountRecord>>()) {
    prepareRecords();
}

ShareMountIndex::ShareMountIndex(const ShareMountIndex& previous,
                                 std::shared_ptr<const std::vector<MountRecord>> records)
    : prepared_(previous.prepared_),
      records_(records ? std::move(records) : std::make_shared<const std::vector<MountRecord>>()) {
    // Only the prepared shares are taken over. Keys, buckets and first matches start empty and are
    // built again for the new records.
    prepareRecords();
}

// Runs once per construction, after prepared_ and records_ are set. It appends to recordKeys_ and
// buckets_ and counts mountedCount_ up, so it relies on their starting empty.
void ShareMountIndex::prepareRecords() {
    recordKeys_.reserve(records_->size());
    for (std::uint32_t i = 0; i < records_->size(); ++i) {
        const auto& record = (*records_)[i];
        RecordKeys keys;
        // An empty user name is treated like a missing one: the key stays unset, and the record
        // can match a share of whatever account, though only at the share's own path.
        if (record.username && !record.username->empty())
            keys.account = text::canonicalKey(MountIdentity::foldedAccount(*record.username));
        keys.path = text::canonicalKey(record.path);
        recordKeys_.push_back(std::move(keys));
        buckets_[Place{text::canonicalKey(MountIdentity::normalizedHost(record.server)),
                       text::caselessKey(record.shareName)}]
            .push_back(i);
    }

    // Only the shares of a place that has records can have a mount.
    const auto& shares = prepared_->shares();
    // Shares whose place has no records are not visited below and keep this value. The loop calls
    // matching, so the buckets and record keys must be complete by now.
    firstRecords_.assign(shares.size(), kNoRecord);
    for (const auto& [place, _] : buckets_) {
        const auto sharesThere = prepared_->byPlace().find(place);
        if (sharesThere == prepared_->byPlace().end()) continue;
        for (const auto position : sharesThere->second) {
            const auto found = matching(shares[position], prepared_->keys(position));
            if (found.empty()) continue;
            // Matches at the requested path come first in the result, so the front is one of those
            // whenever there is one.
            firstRecords_[position] = found.front();
            ++mountedCount_;
        }
    }
}

std::vector<std::uint32_t> ShareMountIndex::matching(const Share& share,
                                                     const ShareKeys& keys) const {
    std::vector<std::uint32_t> atPath;
    const auto bucket = buckets_.find(Place{keys.host, keys.shareName});
    if (bucket == buckets_.end()) return atPath;
    // The bucket holds the records of the share's server and share name; a record naming an
    // account must name the share's.
    std::vector<std::uint32_t> elsewhere;
    // Positions were added in ascending order, so both lists keep record order.
    for (const auto position : bucket->second) {
        const auto& record = recordKeys_[position];
        if (record.account && *record.account != keys.account) continue;
        // For account "ann", take record 0 elsewhere as "ann", record 1 at the path without an
        // account, and record 2 elsewhere without an account. Record 1 goes to atPath, 0 to
        // elsewhere, and 2 is dropped; the joined result is 1, 0.
        if (record.path == keys.path)
            atPath.push_back(position);
        else if (record.account)
            elsewhere.push_back(position);
    }
    // Mounts elsewhere belong only to a default-located share that is the sole saved share of
    // its identity.
    if (!elsewhere.empty() && keys.defaultLocated && prepared_->soleOfIdentity(share, keys))
        atPath.insert(atPath.end(), elsewhere.begin(), elsewhere.end());
    return atPath;
}

std::vector<MountRecord> ShareMountIndex::records(const Share& share) const {
    const auto position = prepared_->savedPosition(share);
    const auto positions =
        position ? matching(share, prepared_->keys(*position)) : matching(share, keysOf(share));
    std::vector<MountRecord> result;
    result.reserve(positions.size());
    for (const auto i : positions) result.push_back((*records_)[i]);
    return result;
}

bool ShareMountIndex::hasMountRecord(const Share& share) const {
    // A saved share is answered from the stored first match, without running the matching again.
    if (const auto position = prepared_->savedPosition(share)) return hasMountRecordAt(*position);
    return !matching(share, keysOf(share)).empty();
}

}  // namespace drivlet
