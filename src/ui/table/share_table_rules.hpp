#pragma once
// The share table's decisions that are not about one row: the group header's summary and
// "Mount All", the empty states, the header clicks' sort order, the primary action, duplicating
// a share, and moving one member of a group to the place of another. Pure.

#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/uuid.hpp"
#include "library/share.hpp"
#include "library/share_group.hpp"
#include "library/share_scope.hpp"
#include "ui/main/share_group_drag_item.hpp"

namespace drivlet {

// --- Group header ---------------------------------------------------------------------------

// One share of the group, in member order.
struct GroupMemberState {
    bool busy = false;
    bool mounted = false;
};

// "Status unknown" while mount status is unavailable, else "<mounted> of <count> mounted".
std::string groupSummary(bool statusUnknown, const std::vector<GroupMemberState>& members);
// True as soon as one member (in member order) is busy.
bool groupBusy(const std::vector<GroupMemberState>& members);
// Disabled for no shares, while busy, while status is unknown; else enabled once one share is
// not mounted.
bool mountAllEnabled(bool statusUnknown, const std::vector<GroupMemberState>& members);

// "Sorted by <column> · Drag is off."
std::string mountOrderNoticeText(std::string_view columnName);

// --- Empty states ---------------------------------------------------------------------------

enum class ShareTableEmptyState { searchResults, mounted, library };

// A search with something left after trimming white space wins; then the scope `mounted`;
// everything else shows the library's empty state. No scope counts as `all`.
ShareTableEmptyState shareTableEmptyState(std::string_view search,
                                          const std::optional<ShareScope>& scope);

enum class MountedEmptyStateAction { refreshStatus, showAllShares };

struct MountedEmptyState {
    std::string symbol;
    std::string label;
    std::string description;
    std::string actionTitle;
    MountedEmptyStateAction action;
};

MountedEmptyState mountedEmptyState(bool statusUnknown);

// --- Sorting --------------------------------------------------------------------------------

// The sort order after a click on the header of `field`: a column that already sorts first
// turns round; any other moves to the front, ascending, and the others follow.
std::vector<ShareComparator> sortOrderAfterHeaderClick(const std::vector<ShareComparator>& order,
                                                       ShareComparator::Field field);

// --- Opening, duplicating -------------------------------------------------------------------

// The share the table's primary action opens in the editor: exactly one identifier naming a
// library share that is not busy.
std::optional<Share> shareToOpen(const std::set<Uuid>& rowIDs, const std::vector<Share>& shares,
                                 const std::function<bool(const Share&)>& isBusy);

struct DuplicatedShare {
    Share copy;
    std::set<Uuid> initialGroupIDs;
};

// A copy under a new identifier with " Copy" on its name and "-copy" on its folders, and the
// groups the original belongs to. Nothing is saved.
DuplicatedShare duplicateShare(const Share& share, const std::vector<ShareGroup>& groups,
                               Uuid newID = Uuid::random());

// --- Reordering a group ---------------------------------------------------------------------

// Moves the elements at `offsets` to `destination` (an index of the list before the move).
std::vector<Uuid> moveMembers(std::vector<Uuid> members, const std::set<std::size_t>& offsets,
                              std::size_t destination);

// The members with `dragged` moved to the former index of `target`.
std::vector<Uuid> reorderedMembers(const std::vector<Uuid>& members, const Uuid& dragged,
                                   const Uuid& target);

struct RowDropContext {
    bool canReorderShares = false;
    std::optional<ShareGroup> selectedGroup;
    Uuid currentSessionID;
};

// The group's new member order for a drop on the row of `target`, or none when the drop is
// refused (silently) or changes nothing.
std::optional<std::vector<Uuid>> reorderForDrop(const RowDropContext& context,
                                                const std::vector<ui::ShareGroupDragItem>& items,
                                                const Share& target, bool targetBusy);

}  // namespace drivlet
