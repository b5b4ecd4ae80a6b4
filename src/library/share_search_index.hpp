#pragma once
// The library's shares and groups prepared for the main window's search. Every searched text is
// folded once when the index is built, and each share knows the groups that list it, so a
// search is one pass over prepared keys instead of folding and walking every group per share.
// An index is immutable: a changed library gets a new one.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/uuid.hpp"
#include "library/share.hpp"
#include "library/share_group.hpp"
#include "library/share_scope.hpp"
#include "library/share_selection.hpp"

namespace drivlet {

class ShareMountIndex;

class ShareSearchIndex {
  public:
    ShareSearchIndex(std::shared_ptr<const std::vector<Share>> shares,
                     std::shared_ptr<const std::vector<ShareGroup>> groups);

    const std::vector<Share>& shares() const { return *shares_; }
    const std::vector<ShareGroup>& groups() const { return *groups_; }
    const std::shared_ptr<const std::vector<Share>>& sharedShares() const { return shares_; }

    // What ShareScope::filteredShares returns for the index's library, in the same order. The
    // mounted scope asks `mounts`, which may have been built from other shares.
    friend std::vector<Share> filteredShares(const ShareSearchIndex& index, const ShareScope& scope,
                                             std::string_view search, const ShareMountIndex& mounts,
                                             bool statusAvailable);
    // The same shares as positions into shares(), none of them copied.
    friend ShareSelection selectShares(const ShareSearchIndex& index, const ShareScope& scope,
                                       std::string_view search, const ShareMountIndex& mounts,
                                       bool statusAvailable);

  private:
    struct Entry {
        std::string name;
        std::string server;
        std::string shareName;
        // This share's run in memberGroups_: the positions of the groups listing it.
        std::uint32_t firstGroup = 0;
        std::uint32_t groupCount = 0;
    };

    ShareSelection::Positions scopePositions(const ShareScope& scope, const ShareMountIndex& mounts,
                                             bool statusAvailable) const;
    bool matches(std::size_t position, std::string_view needle,
                 const std::vector<char>& groupMatches) const;

    std::shared_ptr<const std::vector<Share>> shares_;
    std::shared_ptr<const std::vector<ShareGroup>> groups_;
    std::vector<Entry> entries_;
    std::vector<std::uint32_t> memberGroups_;
    std::vector<std::string> groupNames_;
    // The first share and the first group with each identifier, as the scope rules look them up.
    std::unordered_map<Uuid, std::size_t> sharePositions_;
    std::unordered_map<Uuid, std::size_t> groupPositions_;
};

std::vector<Share> filteredShares(const ShareSearchIndex& index, const ShareScope& scope,
                                  std::string_view search, const ShareMountIndex& mounts,
                                  bool statusAvailable);
ShareSelection selectShares(const ShareSearchIndex& index, const ShareScope& scope,
                            std::string_view search, const ShareMountIndex& mounts,
                            bool statusAvailable);

}  // namespace drivlet
