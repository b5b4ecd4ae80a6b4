#pragma once
// The share table's sort order applied through ranks prepared once per library. Comparing two
// names with the localised standard order costs a collation each time, and a keystroke in the
// search field re-sorts thousands of rows; so each field's texts are put in order once, when a
// new library (a new search index) is first sorted, and each row then compares two integers.
// The result is exactly ShareScope::sortedShares: the same comparators in turn, the same
// stability, the same total order of texts.

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "base/uuid.hpp"
#include "library/share.hpp"
#include "library/share_scope.hpp"
#include "library/share_search_index.hpp"
#include "library/share_selection.hpp"

namespace drivlet::ui {

class ShareSortRanks {
  public:
    // ShareScope::sortedShares(shares, order) for shares of `library`'s index; when a share is
    // not exactly as the library holds it (or no library is given), all are compared the plain
    // way.
    std::vector<Share> sorted(std::vector<Share> shares, const std::vector<ShareComparator>& order,
                              const std::shared_ptr<const ShareSearchIndex>& library);
    // The same order as positions into `shares`, without copying a share.
    std::vector<std::size_t> sortedPositions(
        const std::vector<Share>& shares, const std::vector<ShareComparator>& order,
        const std::shared_ptr<const ShareSearchIndex>& library);
    // The same for a selection; one drawn from `library`'s own list is ranked by position.
    ShareSelection sorted(const ShareSelection& shares, const std::vector<ShareComparator>& order,
                          const std::shared_ptr<const ShareSearchIndex>& library);
    std::vector<std::size_t> sortedPositions(
        const ShareSelection& shares, const std::vector<ShareComparator>& order,
        const std::shared_ptr<const ShareSearchIndex>& library);

  private:
    // The rank of each library share's text in the field's order, by the share's position in
    // the library; equal texts share a rank.
    struct FieldRanks {
        std::vector<std::uint32_t> byPosition;
    };
    void prepare(const std::shared_ptr<const ShareSearchIndex>& library);
    const FieldRanks& ranks(bool byName);
    std::optional<std::uint32_t> rankOf(const Share& share, bool byName);
    // Sorts `permutation` (indexes into the rows) by the rows' ranks, `rankOf(row, column)`.
    template <typename RankOf>
    static void sortByRanks(std::vector<std::size_t>& permutation,
                            const std::vector<ShareComparator>& order, RankOf rankOf);

    std::shared_ptr<const ShareSearchIndex> library_;
    std::unordered_map<Uuid, std::size_t> positions_;
    std::optional<FieldRanks> names_;
    std::optional<FieldRanks> servers_;
};

}  // namespace drivlet::ui
