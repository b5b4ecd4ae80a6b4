#pragma once
// The window state the share table reads and writes: the shares to show, the sort order, the
// selection, the row density, the selected group, and the window's sheets that the table's
// actions open. The main window holds all of it; the table stores none of it.

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/signal.hpp"
#include "base/uuid.hpp"
#include "library/share.hpp"
#include "library/share_group.hpp"
#include "library/share_scope.hpp"
#include "library/share_selection.hpp"

namespace drivlet {

class ShareTableHost {
  public:
    virtual ~ShareTableHost() = default;

    // The shares the scope and search show, unsorted (library or member order).
    virtual ShareSelection visibleShares() = 0;
    // What visibleShares depends on besides the library and, for `mounted`, mount status.
    virtual std::optional<ShareScope> scope() const = 0;
    virtual std::string search() const = 0;
    virtual std::vector<ShareComparator> sortOrder() const = 0;
    virtual void setSortOrder(std::vector<ShareComparator> order) = 0;
    virtual std::optional<Uuid> selectedShare() const = 0;
    virtual void setSelectedShare(std::optional<Uuid> id) = 0;
    // compact or comfortable, for that many visible shares.
    virtual ShareRowDensity rowDensity(std::size_t visibleCount) = 0;
    virtual std::optional<ShareGroup> selectedGroup() const = 0;
    virtual bool canReorderShares() const = 0;

    // The share editor on a share (`isNew` for a copy), the inspector on its Connection
    // section, and the delete confirmation.
    virtual void openShareEditor(const Share& share, bool isNew,
                                 std::optional<std::set<Uuid>> initialGroupIDs) = 0;
    virtual void showInspector(const Uuid& shareID) = 0;
    virtual void requestDeletion(const Share& share) = 0;

    // Sent after any of the values above changed.
    Signal<> changed;
};

}  // namespace drivlet
