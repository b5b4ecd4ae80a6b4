/*
 * Sorts the visible shares by integer ranks instead of comparing localized texts each time. sorted
 * drops the cached ranks when it gets another library list, asks ranks for the table of each
 * comparator's field, and turns the shares into rows of integer keys. A table is built on first
 * use and kept for later calls, so sorting by name alone never ranks the servers. The cache
 * changes during a sort and has no lock, so one object must not be used from several threads at
 * once.
 */
#include "ui/table/share_sort_ranks.hpp"

#include <algorithm>
#include <numeric>

#include "base/text.hpp"

namespace drivlet {
namespace {

const std::string& fieldOf(const Share& share, ShareComparator::Field field) {
    return field == ShareComparator::Field::name ? share.name : share.server;
}

}  // namespace

const ShareSortRanks::Ranks& ShareSortRanks::ranks(ShareComparator::Field field) {
    Ranks& ranks = field == ShareComparator::Field::name ? names_ : servers_;
    bool& ready = field == ShareComparator::Field::name ? namesReady_ : serversReady_;
    if (ready) return ranks;
    std::vector<std::string> texts;
    texts.reserve(library_ ? library_->size() : 0);
    if (library_)
        for (const Share& share : *library_) texts.push_back(fieldOf(share, field));
    // Exact duplicates are removed by plain string order first, so the costlier localized
    // comparison runs once per distinct text at most in each pairing.
    std::sort(texts.begin(), texts.end());
    texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
    std::sort(texts.begin(), texts.end(), [](const std::string& a, const std::string& b) {
        return text::localizedStandardCompare(a, b) < 0;
    });
    ranks.clear();
    std::uint32_t rank = 0;
    // If the first two of three texts compare equal and the third comes later, the ranks are 0, 0,
    // 1.
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // Texts the order finds equal share a rank, so that the visible order decides.
        if (i > 0 && text::localizedStandardCompare(texts[i - 1], texts[i]) != 0) ++rank;
        ranks.emplace(texts[i], rank);
    }
    ready = true;
    return ranks;
}

std::vector<Share> ShareSortRanks::sorted(const std::shared_ptr<const std::vector<Share>>& library,
                                          std::vector<Share> visible,
                                          const std::vector<ShareComparator>& comparators) {
    if (comparators.empty()) return visible;
    // Lists are compared by pointer, not by content, so a changed library must arrive as a new
    // list. Holding the old list also keeps its address from being reused for a new one.
    if (library != library_) {
        library_ = library;
        namesReady_ = serversReady_ = false;
    }
    const std::size_t width = comparators.size();
    std::vector<std::int64_t> keys(visible.size() * width);
    for (std::size_t c = 0; c < width; ++c) {
        const Ranks& table = ranks(comparators[c].field);
        for (std::size_t i = 0; i < visible.size(); ++i) {
            const auto found = table.find(fieldOf(visible[i], comparators[c].field));
            // A share that is not in the given library is placed by collating them all.
            if (found == table.end())
                return ShareScope::sortedShares(std::move(visible), comparators);
            const auto key = static_cast<std::int64_t>(found->second);
            // Descending order negates the rank: 0, 1, 2 become 0, -1, -2, so the last text sorts
            // first. The signed 64-bit key holds any negated 32-bit rank.
            keys[i * width + c] = comparators[c].ascending ? key : -key;
        }
    }
    std::vector<std::size_t> order(visible.size());
    std::iota(order.begin(), order.end(), 0);
    // Indices are sorted rather than shares, and stability keeps shares with equal keys in their
    // visible order, also when descending.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        for (std::size_t c = 0; c < width; ++c) {
            const std::int64_t x = keys[a * width + c];
            const std::int64_t y = keys[b * width + c];
            if (x != y) return x < y;
        }
        return false;
    });
    std::vector<Share> result;
    result.reserve(visible.size());
    for (const std::size_t i : order) result.push_back(std::move(visible[i]));
    return result;
}

}  // namespace drivlet
