/*
 * Holds the table's decisions as functions of their arguments, without stored state. They cover
 * the group header's summary and buttons, the empty states, header clicks, opening and duplicating
 * a share, and reordering by drag. A drop passes through three steps: reorderForDrop checks
 * whether it is allowed, reorderedMembers turns the two shares into positions, and moveMembers
 * rearranges the list. Inputs are not modified; a new list or value is returned, and an empty
 * optional means there is nothing to do.
 */
#include "ui/table/share_table_rules.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace drivlet {

std::string groupSummary(bool statusUnknown, const std::vector<GroupMemberState>& members) {
    if (statusUnknown) return "Status unknown";
    const auto mounted = std::count_if(members.begin(), members.end(),
                                       [](const GroupMemberState& m) { return m.mounted; });
    // With two of three members mounted this gives "2 of 3 mounted"; an empty group gives "0 of 0
    // mounted".
    return std::to_string(mounted) + " of " + std::to_string(members.size()) + " mounted";
}

bool groupBusy(const std::vector<GroupMemberState>& members) {
    return std::any_of(members.begin(), members.end(),
                       [](const GroupMemberState& m) { return m.busy; });
}

// One busy member blocks the whole group. Otherwise a single unmounted member is enough, so a
// partly mounted group can still be completed.
bool mountAllEnabled(bool statusUnknown, const std::vector<GroupMemberState>& members) {
    if (members.empty()) return false;
    if (groupBusy(members)) return false;
    if (statusUnknown) return false;
    return std::any_of(members.begin(), members.end(),
                       [](const GroupMemberState& m) { return !m.mounted; });
}

std::string mountOrderNoticeText(std::string_view columnName) {
    return "Sorted by " + std::string(columnName) + " · Drag is off.";
}

ShareTableEmptyState shareTableEmptyState(std::string_view search,
                                          const std::optional<ShareScope>& scope) {
    // A search takes precedence over the scope, so a fruitless search among mounted shares reports
    // missing results. A search of blanks alone counts as no search.
    if (!text::trimmed(search).empty()) return ShareTableEmptyState::searchResults;
    if (scope && scope->kind() == ShareScope::Kind::mounted) return ShareTableEmptyState::mounted;
    return ShareTableEmptyState::library;
}

MountedEmptyState mountedEmptyState(bool statusUnknown) {
    if (statusUnknown)
        return {"externaldrive", "Mount status unavailable",
                "Refresh mount status to see connected shares.", "Refresh Status",
                MountedEmptyStateAction::refreshStatus};
    return {"externaldrive", "No mounted shares", "Mount a saved share and it will appear here.",
            "Show All Shares", MountedEmptyStateAction::showAllShares};
}

std::vector<ShareComparator> sortOrderAfterHeaderClick(const std::vector<ShareComparator>& order,
                                                       ShareComparator::Field field) {
    std::vector<ShareComparator> result = order;
    // Only a click on the leading column flips its direction. From server, name (both ascending),
    // a click on name gives name, server; a second click makes name descending and leaves server
    // as it was.
    if (!result.empty() && result.front().field == field) {
        result.front().ascending = !result.front().ascending;
        return result;
    }
    // The field's older entry is removed before it goes to the front, so each field occurs once at
    // most. The other columns stay behind it as tie-breakers.
    std::erase_if(result, [&](const ShareComparator& c) { return c.field == field; });
    result.insert(result.begin(), ShareComparator{field, true});
    return result;
}

std::optional<Share> shareToOpen(const std::set<Uuid>& rowIDs, const std::vector<Share>& shares,
                                 const std::function<bool(const Share&)>& isBusy) {
    // Opening needs exactly one row, which also makes the begin() below valid to dereference.
    if (rowIDs.size() != 1) return std::nullopt;
    const auto found = std::find_if(shares.begin(), shares.end(),
                                    [&](const Share& s) { return s.id == *rowIDs.begin(); });
    // A row whose share has since left the list is treated like a busy one: nothing opens.
    if (found == shares.end() || isBusy(*found)) return std::nullopt;
    return *found;
}

DuplicatedShare duplicateShare(const Share& share, const std::vector<ShareGroup>& groups,
                               Uuid newID) {
    // The copy keeps every field not changed below. A share "Media" with folder "media" becomes
    // "Media Copy" with "media-copy", and a mount path gets the suffix only if it is set.
    DuplicatedShare result{share, {}};
    result.copy.id = newID;
    result.copy.name += " Copy";
    result.copy.mountFolderName += "-copy";
    if (result.copy.mountAtPath) *result.copy.mountAtPath += "-copy";
    // Membership is looked up by the original's id, as the new id is in no group yet. The groups
    // themselves are left alone; their ids are only returned as the initial choice.
    for (const ShareGroup& group : groups)
        if (std::find(group.memberIDs.begin(), group.memberIDs.end(), share.id) !=
            group.memberIDs.end())
            result.initialGroupIDs.insert(group.id);
    return result;
}

// The destination is a gap in the list before the move: 0 is the front and members.size() the end.
// Offsets outside the list are ignored, and the moved members keep their relative order.
std::vector<Uuid> moveMembers(std::vector<Uuid> members, const std::set<std::size_t>& offsets,
                              std::size_t destination) {
    std::vector<std::size_t> kept;
    for (const std::size_t offset : offsets)
        if (offset < members.size()) kept.push_back(offset);  // a set is ascending already
    if (kept.empty()) return members;
    std::vector<Uuid> moving;
    for (const std::size_t offset : kept) moving.push_back(members[offset]);
    // Removing members ahead of the destination shifts it left by their number. Moving offset 0 of
    // A, B, C, D to destination 3 leaves B, C, D and inserts at 3 - 1 = 2, giving B, C, A, D.
    const auto before = static_cast<std::size_t>(std::count_if(
        kept.begin(), kept.end(), [&](std::size_t offset) { return offset < destination; }));
    // Erasing from the highest offset down keeps the remaining, lower offsets valid.
    for (auto offset = kept.rbegin(); offset != kept.rend(); ++offset)
        members.erase(members.begin() + static_cast<std::ptrdiff_t>(*offset));
    const std::size_t insertAt =
        std::min(destination >= before ? destination - before : 0, members.size());
    members.insert(members.begin() + static_cast<std::ptrdiff_t>(insertAt), moving.begin(),
                   moving.end());
    return members;
}

std::vector<Uuid> reorderedMembers(const std::vector<Uuid>& members, const Uuid& dragged,
                                   const Uuid& target) {
    if (dragged == target) return members;
    const auto a = std::find(members.begin(), members.end(), dragged);
    const auto c = std::find(members.begin(), members.end(), target);
    if (a == members.end() || c == members.end()) return members;
    const auto from = static_cast<std::size_t>(a - members.begin());
    const auto to = static_cast<std::size_t>(c - members.begin());
    // The dragged share takes the target's place. Moving down, it must land after the target,
    // hence to + 1: A dropped on C in A, B, C gives B, C, A. Moving up, it lands before: C dropped
    // on A gives C, A, B.
    return moveMembers(members, {from}, from < to ? to + 1 : to);
}

std::optional<std::vector<Uuid>> reorderForDrop(const RowDropContext& context,
                                                const std::vector<ui::ShareGroupDragItem>& items,
                                                const Share& target, bool targetBusy) {
    if (!context.canReorderShares) return std::nullopt;
    if (!context.selectedGroup) return std::nullopt;
    const ShareGroup& group = *context.selectedGroup;
    // Exactly one item is accepted, and its session id must match the current one, so a drag begun
    // in another session is refused.
    if (items.size() != 1 || items.front().sessionID != context.currentSessionID)
        return std::nullopt;
    const Uuid& dragged = items.front().shareID;
    if (std::find(group.memberIDs.begin(), group.memberIDs.end(), dragged) == group.memberIDs.end())
        return std::nullopt;
    if (targetBusy) return std::nullopt;
    std::vector<Uuid> result = reorderedMembers(group.memberIDs, dragged, target.id);
    // A drop on itself, or on a share outside the group, leaves the order as it was, and the empty
    // result spares a pointless save.
    if (result == group.memberIDs) return std::nullopt;
    return result;
}

}  // namespace drivlet
