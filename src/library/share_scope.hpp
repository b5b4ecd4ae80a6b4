#pragma once
// The main window's choice of shares: one group, all shares, or the mounted shares; the shares
// of a scope narrowed by the search text; the share table's stable sort; and the stored values
// of the table's row spacing.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/uuid.hpp"
#include "library/mount_record.hpp"
#include "library/share.hpp"
#include "library/share_group.hpp"

namespace drivlet {

// One column of the share table's sort order: the field compared (with the file-name order:
// case ignored, embedded numbers by value) and the direction.
struct ShareComparator {
    enum class Field { name, server };
    Field field = Field::name;
    bool ascending = true;

    friend bool operator==(const ShareComparator&, const ShareComparator&) = default;
};

class ShareScope {
  public:
    enum class Kind { group, all, mounted };

    static ShareScope group(Uuid id) { return ShareScope(Kind::group, id); }
    static ShareScope all() { return ShareScope(Kind::all, {}); }
    static ShareScope mounted() { return ShareScope(Kind::mounted, {}); }

    Kind kind() const { return kind_; }
    // The group's identifier; the nil UUID for the other cases.
    const Uuid& groupID() const { return groupID_; }

    friend bool operator==(const ShareScope&, const ShareScope&) = default;

    // The shares to show, in library order (member order for a group), narrowed by the
    // trimmed search text over name, server, SMB share name and group names, ignoring case
    // and diacritics. `mounted` is empty while mount status is unavailable.
    static std::vector<Share> filteredShares(const std::vector<Share>& shares,
                                             const std::vector<ShareGroup>& groups,
                                             const ShareScope& scope, std::string_view search,
                                             const std::vector<MountRecord>& records,
                                             bool statusAvailable);

    // A stable sort by the comparators in order; no comparators keep the given order.
    static std::vector<Share> sortedShares(std::vector<Share> shares,
                                           const std::vector<ShareComparator>& comparators);

  private:
    ShareScope(Kind kind, Uuid id) : kind_(kind), groupID_(id) {}
    Kind kind_;
    Uuid groupID_;
};

// The share table's row spacing, stored as its raw value under "shareRowDensity".
enum class ShareRowDensity { automatic, compact, comfortable };

std::string_view rawValue(ShareRowDensity density);
// Exact, case-sensitive: "automatic", "compact", "comfortable"; any other text is none.
std::optional<ShareRowDensity> shareRowDensity(std::string_view raw);

}  // namespace drivlet

template <>
struct std::hash<drivlet::ShareScope> {
    std::size_t operator()(const drivlet::ShareScope& scope) const noexcept {
        const auto kind = static_cast<std::size_t>(scope.kind());
        return kind == 0 ? std::hash<drivlet::Uuid>()(scope.groupID()) ^ 0x9e3779b97f4a7c15ull
                         : kind;
    }
};
