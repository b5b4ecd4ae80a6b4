/*
 * Answers searches over a library from texts folded in advance. The constructor turns the groups'
 * member lists around, so that each share's entry points to the groups listing it, and records
 * where each identifier first occurs. A search collects the positions of the scope, then folds the
 * needle, tests the group names once and erases the positions that do not match. Positions are
 * carried through to the end, and shares are copied only when a caller asks for a plain list.
 */
#include "library/share_search_index.hpp"

#include "base/text.hpp"
#include "library/share_mount_index.hpp"

namespace drivlet {

ShareSearchIndex::ShareSearchIndex(std::shared_ptr<const std::vector<Share>> shares,
                                   std::shared_ptr<const std::vector<ShareGroup>> groups)
    : shares_(shares ? std::move(shares) : std::make_shared<const std::vector<Share>>()),
      groups_(groups ? std::move(groups) : std::make_shared<const std::vector<ShareGroup>>()) {
    // One walk over the member lists: member identifier -> the groups listing it, in group
    // order, each group once even when it lists the identifier twice.
    std::unordered_map<Uuid, std::vector<std::uint32_t>> listing;
    groupNames_.reserve(groups_->size());
    for (std::uint32_t g = 0; g < groups_->size(); ++g) {
        const auto& group = (*groups_)[g];
        groupNames_.push_back(text::searchFolded(group.name));
        // The first group with an identifier answers the group scope. A later one with the same
        // identifier still counts in searches, because the listing refers to positions.
        groupPositions_.try_emplace(group.id, g);
        for (const auto& memberID : group.memberIDs) {
            auto& listed = listing[memberID];
            // Groups are walked in ascending order, so if g is already listed it is the last
            // element, and checking the back is enough.
            if (listed.empty() || listed.back() != g) listed.push_back(g);
        }
    }

    entries_.reserve(shares_->size());
    for (std::size_t i = 0; i < shares_->size(); ++i) {
        const auto& share = (*shares_)[i];
        sharePositions_.try_emplace(share.id, i);
        Entry entry{text::searchFolded(share.name), text::searchFolded(share.server),
                    text::searchFolded(share.shareName)};
        // If share 0 is in groups 0 and 2 and share 1 is in group 1, memberGroups_ becomes 0, 2,
        // 1. Share 0 then has start 0 and count 2, share 1 start 2 and count 1. The start must be
        // read before the insertion; a share in no group keeps a count of 0.
        if (const auto found = listing.find(share.id); found != listing.end()) {
            entry.firstGroup = static_cast<std::uint32_t>(memberGroups_.size());
            entry.groupCount = static_cast<std::uint32_t>(found->second.size());
            memberGroups_.insert(memberGroups_.end(), found->second.begin(), found->second.end());
        }
        entries_.push_back(std::move(entry));
    }
}

ShareSelection::Positions ShareSearchIndex::scopePositions(const ShareScope& scope,
                                                           const ShareMountIndex& mounts,
                                                           bool statusAvailable) const {
    ShareSelection::Positions positions;
    switch (scope.kind()) {
        case ShareScope::Kind::all:
            positions.reserve(shares_->size());
            for (std::uint32_t i = 0; i < shares_->size(); ++i) positions.push_back(i);
            break;
        case ShareScope::Kind::mounted: {
            if (!statusAvailable) break;
            // Built from the same library, the mount index answers by position.
            const bool sameLibrary = mounts.sharedShares() == shares_;
            // Sameness is judged by the list's pointer, not its contents. A position means the
            // same share only in the same list, so for another list each share is looked up by its
            // fields.
            for (std::uint32_t i = 0; i < shares_->size(); ++i) {
                const bool mounted =
                    sameLibrary ? mounts.hasMountRecordAt(i) : mounts.hasMountRecord((*shares_)[i]);
                if (mounted) positions.push_back(i);
            }
            break;
        }
        case ShareScope::Kind::group: {
            const auto group = groupPositions_.find(scope.groupID());
            if (group == groupPositions_.end()) break;
            // Keeps member order and repeats: an identifier listed twice gives its position twice,
            // and one without a share gives none.
            for (const auto& memberID : (*groups_)[group->second].memberIDs)
                if (const auto share = sharePositions_.find(memberID);
                    share != sharePositions_.end())
                    positions.push_back(static_cast<std::uint32_t>(share->second));
            break;
        }
    }
    return positions;
}

// The needle must already be folded like the entries, since this is a plain byte search.
// groupMatches needs one element per group, as it is indexed by group position.
bool ShareSearchIndex::matches(std::size_t position, std::string_view needle,
                               const std::vector<char>& groupMatches) const {
    const auto& entry = entries_[position];
    const auto contains = [&](const std::string& haystack) {
        return haystack.find(needle) != std::string::npos;
    };
    if (contains(entry.name) || contains(entry.server) || contains(entry.shareName)) return true;
    for (std::uint32_t k = 0; k < entry.groupCount; ++k)
        if (groupMatches[memberGroups_[entry.firstGroup + k]]) return true;
    return false;
}

ShareSelection selectShares(const ShareSearchIndex& index, const ShareScope& scope,
                            std::string_view search, const ShareMountIndex& mounts,
                            bool statusAvailable) {
    auto positions = index.scopePositions(scope, mounts, statusAvailable);
    const auto trimmed = text::trimmed(search);
    if (!trimmed.empty()) {
        // Folded with the same function as the stored texts; otherwise equal words could differ in
        // bytes.
        const auto needle = text::searchFolded(trimmed);
        // Each group name is tested once per search, not once per member.
        std::vector<char> groupMatches(index.groupNames_.size());
        for (std::size_t g = 0; g < groupMatches.size(); ++g)
            groupMatches[g] = index.groupNames_[g].find(needle) != std::string::npos;
        // Erasing keeps the remaining positions in scope order, so no sorting is needed
        // afterwards.
        std::erase_if(positions, [&](std::uint32_t position) {
            return !index.matches(position, needle, groupMatches);
        });
    }
    // The selection shares ownership of the list, so it remains usable after the index is gone.
    return ShareSelection(index.shares_, std::move(positions));
}

std::vector<Share> filteredShares(const ShareSearchIndex& index, const ShareScope& scope,
                                  std::string_view search, const ShareMountIndex& mounts,
                                  bool statusAvailable) {
    return selectShares(index, scope, search, mounts, statusAvailable).copies();
}

}  // namespace drivlet
