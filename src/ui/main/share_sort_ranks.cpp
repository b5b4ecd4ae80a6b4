/*
 * Sorts shares by comparing integers that stand for the places of their texts in the library.
 * Preparing for a library drops the tables of the previous one, and each field's table is then
 * filled on first use and kept for later sorts. Rows given as shares are matched to the library by
 * identifier and text, and one row without a match sends the whole sort to text comparison; a
 * selection from the library's own list goes straight by position. Both routes yield a permutation
 * whose k-th entry is the index of the row that belongs at place k. Sorting changes the cached
 * state and takes no lock, so calls on one object must not overlap.
 */
#include "ui/main/share_sort_ranks.hpp"

#include <algorithm>
#include <numeric>

#include "base/text.hpp"

namespace drivlet::ui {

namespace {

// How ShareScope::sortedShares reads a comparator's field: the name, or else the server.
bool comparesNames(const ShareComparator& comparator) {
    return comparator.field == ShareComparator::Field::name;
}

const std::string& fieldOf(const Share& share, bool byName) {
    return byName ? share.name : share.server;
}

}  // namespace

// Needs prepare to have run, since it reads library_. Ranks are dense: if positions 0 to 3 hold
// "b", "c", "a", "b", the sorted order is 2, 0, 3, 1 (or 2, 3, 0, 1) and byPosition becomes 1, 2,
// 0, 1. The reference stays good until prepare switches to another library.
const ShareSortRanks::FieldRanks& ShareSortRanks::ranks(bool byName) {
    auto& slot = byName ? names_ : servers_;
    if (slot) return *slot;
    const auto& shares = library_->shares();
    std::vector<std::size_t> order(shares.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // An unstable sort is enough here: texts that compare equal get the same rank below, so their
    // order among themselves leaves no trace.
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return text::localizedStandardCompare(fieldOf(shares[a], byName),
                                              fieldOf(shares[b], byName)) < 0;
    });
    FieldRanks made;
    made.byPosition.resize(shares.size());
    std::uint32_t rank = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
        // Equality is judged by the same comparison that sorted the texts, not by ==. Texts that
        // compare as 0 must share a rank, or the next comparator and the stable order would lose
        // their say.
        if (i > 0 && text::localizedStandardCompare(fieldOf(shares[order[i - 1]], byName),
                                                    fieldOf(shares[order[i]], byName)) != 0)
            ++rank;
        made.byPosition[order[i]] = rank;
    }
    slot = std::move(made);
    return *slot;
}

// Checks just the requested field: a share with an edited name has no name rank but can still have
// a server rank.
std::optional<std::uint32_t> ShareSortRanks::rankOf(const Share& share, bool byName) {
    const auto position = positions_.find(share.id);
    if (position == positions_.end()) return std::nullopt;
    // Only the library's own text has a rank; an edited copy does not.
    if (fieldOf(library_->shares()[position->second], byName) != fieldOf(share, byName))
        return std::nullopt;
    return ranks(byName).byPosition[position->second];
}

void ShareSortRanks::prepare(const std::shared_ptr<const ShareSearchIndex>& library) {
    // Compares pointers, not contents, so an equal but separate index is prepared afresh. Holding
    // the shared pointer keeps the old index alive, so a new one cannot turn up at the same
    // address and pass for it.
    if (library == library_) return;
    library_ = library;
    names_.reset();
    servers_.reset();
    positions_.clear();
    positions_.reserve(library->shares().size());
    // try_emplace keeps the first position when an identifier occurs twice.
    for (std::size_t i = 0; i < library->shares().size(); ++i)
        positions_.try_emplace(library->shares()[i].id, i);
}

std::vector<std::size_t> ShareSortRanks::sortedPositions(
    const std::vector<Share>& shares, const std::vector<ShareComparator>& order,
    const std::shared_ptr<const ShareSearchIndex>& library) {
    std::vector<std::size_t> permutation(shares.size());
    std::iota(permutation.begin(), permutation.end(), std::size_t{0});
    if (order.empty()) return permutation;

    // One row of ranks per share, one column per comparator; none when a share has no rank.
    const std::size_t columns = order.size();
    // Empty keys double as the sign that ranks cannot be used, which the row loop and the fallback
    // below both test.
    std::vector<std::uint32_t> keys;
    if (library) {
        prepare(library);
        keys.resize(shares.size() * columns);
        for (std::size_t row = 0; row < shares.size() && !keys.empty(); ++row) {
            for (std::size_t column = 0; column < columns; ++column) {
                const auto rank = rankOf(shares[row], comparesNames(order[column]));
                // One row without a rank gives up ranks for all rows, because a rank cannot be
                // compared with a bare text.
                if (!rank) {
                    keys.clear();
                    break;
                }
                // Stored row by row: with two comparators, row 3 and column 1 land at index 7.
                keys[row * columns + column] = *rank;
            }
        }
    }
    // With no shares, keys are empty too, but there is nothing to compare and the rank sort below
    // simply does nothing.
    if (keys.empty() && !shares.empty()) {
        // The plain comparison, as ShareScope::sortedShares makes it.
        std::stable_sort(permutation.begin(), permutation.end(), [&](std::size_t a, std::size_t b) {
            for (const auto& comparator : order) {
                const bool byName = comparesNames(comparator);
                int result = text::localizedStandardCompare(fieldOf(shares[a], byName),
                                                            fieldOf(shares[b], byName));
                // Flipping the sign leaves 0 as it is, so ties pass to the next comparator and
                // finally keep their input order, even when descending.
                if (!comparator.ascending) result = -result;
                if (result != 0) return result < 0;
            }
            return false;
        });
        return permutation;
    }
    sortByRanks(permutation, order,
                [&](std::size_t row, std::size_t column) { return keys[row * columns + column]; });
    return permutation;
}

template <typename RankOf>
void ShareSortRanks::sortByRanks(std::vector<std::size_t>& permutation,
                                 const std::vector<ShareComparator>& order, RankOf rankOf) {
    std::stable_sort(permutation.begin(), permutation.end(), [&](std::size_t a, std::size_t b) {
        for (std::size_t column = 0; column < order.size(); ++column) {
            const auto left = rankOf(a, column);
            const auto right = rankOf(b, column);
            // Descending swaps the comparison instead of reversing the finished list, which would
            // also reverse the ties.
            if (left != right) return order[column].ascending ? left < right : left > right;
        }
        return false;
    });
}

std::vector<std::size_t> ShareSortRanks::sortedPositions(
    const ShareSelection& shares, const std::vector<ShareComparator>& order,
    const std::shared_ptr<const ShareSearchIndex>& library) {
    // The selection's positions can index the rank tables only if they refer to the very list the
    // tables are built from; otherwise the shares are copied and matched one by one.
    if (order.empty() || !library || shares.library() != library->sharedShares())
        return sortedPositions(shares.copies(), order, library);
    prepare(library);
    // Drawn from the library's own list: every share is exactly as the library holds it.
    std::vector<const std::vector<std::uint32_t>*> columns;
    // The pointers stay valid while this loop fills the other field's table, because each table
    // sits in its own member and prepare is not called again before the sort ends.
    for (const auto& comparator : order)
        columns.push_back(&ranks(comparesNames(comparator)).byPosition);
    const auto& positions = shares.positions();
    std::vector<std::size_t> permutation(shares.size());
    std::iota(permutation.begin(), permutation.end(), std::size_t{0});
    // Two steps from row to rank: with positions {4, 1}, row 0 reads the rank stored at library
    // position 4.
    sortByRanks(permutation, order, [&](std::size_t row, std::size_t column) {
        return (*columns[column])[positions[row]];
    });
    return permutation;
}

ShareSelection ShareSortRanks::sorted(const ShareSelection& shares,
                                      const std::vector<ShareComparator>& order,
                                      const std::shared_ptr<const ShareSearchIndex>& library) {
    if (order.empty()) return shares;
    return shares.reordered(sortedPositions(shares, order, library));
}

std::vector<Share> ShareSortRanks::sorted(std::vector<Share> shares,
                                          const std::vector<ShareComparator>& order,
                                          const std::shared_ptr<const ShareSearchIndex>& library) {
    if (order.empty()) return shares;
    const auto permutation = sortedPositions(shares, order, library);
    std::vector<Share> result;
    result.reserve(shares.size());
    // Each index occurs once in the permutation, so no share is moved from twice. The order must
    // be complete before this loop, since sorting reads the texts that are moved away here.
    for (const auto index : permutation) result.push_back(std::move(shares[index]));
    return result;
}

}  // namespace drivlet::ui
