/*
 * Picks the shares to show and puts them in order, working directly on plain lists. Filtering
 * first takes the shares of the scope, as copies, and then drops those that the trimmed search
 * text does not match. Sorting is a separate step that applies comparators one after another until
 * one tells two shares apart. The row density functions convert between the enum and its stored
 * text.
 */
#include "library/share_scope.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "library/share_matching.hpp"

namespace drivlet {
namespace {

std::vector<Share> sharesOfScope(const std::vector<Share>& shares,
                                 const std::vector<ShareGroup>& groups, const ShareScope& scope,
                                 const std::vector<MountRecord>& records, bool statusAvailable) {
    switch (scope.kind()) {
        case ShareScope::Kind::all:
            return shares;
        // The whole library is passed along with each share, because whether a mount at another
        // path counts depends on the other saved shares.
        case ShareScope::Kind::mounted: {
            std::vector<Share> mounted;
            if (!statusAvailable) return mounted;
            for (const auto& share : shares)
                if (!matchingMountRecords(share, shares, records).empty()) mounted.push_back(share);
            return mounted;
        }
        // Follows the member list, not the library order. A member identifier without a share is
        // skipped, and one listed twice yields its share twice.
        case ShareScope::Kind::group: {
            std::vector<Share> members;
            const auto group = std::find_if(groups.begin(), groups.end(),
                                            [&](const auto& g) { return g.id == scope.groupID(); });
            if (group == groups.end()) return members;
            for (const auto& memberID : group->memberIDs) {
                const auto share = std::find_if(shares.begin(), shares.end(),
                                                [&](const auto& s) { return s.id == memberID; });
                if (share != shares.end()) members.push_back(*share);
            }
            return members;
        }
    }
    return {};
}

// Tests the share's own texts before group names. The groups are the full list even inside a group
// scope, so a share is also found by the name of another group that lists it.
bool matchesSearch(const Share& share, const std::vector<ShareGroup>& groups,
                   std::string_view search) {
    const auto contains = [&](std::string_view haystack) {
        return text::containsIgnoringCaseAndDiacritics(haystack, search);
    };
    if (contains(share.name) || contains(share.server) || contains(share.shareName)) return true;
    for (const auto& group : groups) {
        const bool member = std::find(group.memberIDs.begin(), group.memberIDs.end(), share.id) !=
                            group.memberIDs.end();
        if (member && contains(group.name)) return true;
    }
    return false;
}

int compare(const Share& a, const Share& b, const ShareComparator& comparator) {
    const int order = comparator.field == ShareComparator::Field::name
                          ? text::localizedStandardCompare(a.name, b.name)
                          : text::localizedStandardCompare(a.server, b.server);
    // Negating reverses the direction but leaves 0 as 0, so a tie still passes to the next
    // comparator.
    return comparator.ascending ? order : -order;
}

}  // namespace

std::vector<Share> ShareScope::filteredShares(const std::vector<Share>& shares,
                                              const std::vector<ShareGroup>& groups,
                                              const ShareScope& scope, std::string_view search,
                                              const std::vector<MountRecord>& records,
                                              bool statusAvailable) {
    auto scoped = sharesOfScope(shares, groups, scope, records, statusAvailable);
    const auto needle = text::trimmed(search);
    // Search text that trims to nothing leaves the scope as it is.
    if (needle.empty()) return scoped;
    std::vector<Share> found;
    // The scoped list holds copies of its own, so a match can be moved out without touching the
    // caller's shares.
    for (auto& share : scoped)
        if (matchesSearch(share, groups, needle)) found.push_back(std::move(share));
    return found;
}

std::vector<Share> ShareScope::sortedShares(std::vector<Share> shares,
                                            const std::vector<ShareComparator>& comparators) {
    if (comparators.empty()) return shares;
    std::stable_sort(shares.begin(), shares.end(), [&](const Share& a, const Share& b) {
        // With server ascending and then name descending, two shares on equal servers give 0
        // first, and the reversed name order decides.
        for (const auto& comparator : comparators) {
            const int order = compare(a, b, comparator);
            if (order != 0) return order < 0;
        }
        // Equal on every comparator must mean not less in both directions; the stable sort then
        // keeps their given order.
        return false;
    });
    return shares;
}

std::string_view rawValue(ShareRowDensity density) {
    switch (density) {
        case ShareRowDensity::automatic:
            return "automatic";
        case ShareRowDensity::compact:
            return "compact";
        case ShareRowDensity::comfortable:
            return "comfortable";
    }
    // Reached only by a value outside the enumerators, which is written as automatic.
    return "automatic";
}

// Compares with the output of rawValue, so both directions share one spelling: "compact" is found,
// "Compact" is not. A new enumerator must be added to this list as well, or its stored text reads
// back as none.
std::optional<ShareRowDensity> shareRowDensity(std::string_view raw) {
    for (const auto density :
         {ShareRowDensity::automatic, ShareRowDensity::compact, ShareRowDensity::comfortable})
        if (raw == rawValue(density)) return density;
    return std::nullopt;
}

}  // namespace drivlet
