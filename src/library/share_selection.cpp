/*
 * Builds selections of shares as positions into a shared list, and copies the shares out on
 * request.
 */
#include "library/share_selection.hpp"

#include <numeric>

namespace drivlet {

namespace {

// One empty list serves all selections without a library, so library_ is not null after
// construction and two default selections compare equal.
const std::shared_ptr<const std::vector<Share>>& noShares() {
    static const auto empty = std::make_shared<const std::vector<Share>>();
    return empty;
}

}  // namespace

ShareSelection::ShareSelection() : library_(noShares()) {}

ShareSelection::ShareSelection(std::shared_ptr<const std::vector<Share>> library,
                               Positions positions)
    : library_(library ? std::move(library) : noShares()), positions_(std::move(positions)) {}

ShareSelection ShareSelection::of(std::vector<Share> shares) {
    Positions positions(shares.size());
    std::iota(positions.begin(), positions.end(), std::uint32_t{0});
    return ShareSelection(std::make_shared<const std::vector<Share>>(std::move(shares)),
                          std::move(positions));
}

ShareSelection ShareSelection::reordered(const std::vector<std::size_t>& order) const {
    Positions positions;
    positions.reserve(order.size());
    // Positions 4, 7, 9 with order 2, 0 become 9, 4. An index past the end throws
    // std::out_of_range.
    for (const auto index : order) positions.push_back(positions_.at(index));
    return ShareSelection(library_, std::move(positions));
}

std::vector<Share> ShareSelection::copies() const {
    return std::vector<Share>(begin(), end());
}

}  // namespace drivlet
