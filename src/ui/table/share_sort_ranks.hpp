#pragma once
// The share table's sort without collating on every keystroke: each distinct name and server
// text of the library gets its rank in the file-name order once (per library), and the visible
// shares are then sorted by those ranks. Gives exactly ShareScope::sortedShares.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "library/share.hpp"
#include "library/share_scope.hpp"

namespace drivlet {

class ShareSortRanks {
  public:
    // `library` is the library's shares; ranks are rebuilt only when another list is given.
    std::vector<Share> sorted(const std::shared_ptr<const std::vector<Share>>& library,
                              std::vector<Share> visible,
                              const std::vector<ShareComparator>& comparators);

  private:
    using Ranks = std::unordered_map<std::string, std::uint32_t>;
    const Ranks& ranks(ShareComparator::Field field);

    std::shared_ptr<const std::vector<Share>> library_;
    Ranks names_;
    Ranks servers_;
    bool namesReady_ = false;
    bool serversReady_ = false;
};

}  // namespace drivlet
