#pragma once
// The saved library as a whole: version (4 is the only one written), shares and groups.

#include <set>
#include <vector>

#include "library/share.hpp"
#include "library/share_group.hpp"

namespace drivlet {

struct LibraryDocument {
    static constexpr int currentVersion = 4;

    int version = currentVersion;
    std::vector<Share> shares;
    std::vector<ShareGroup> groups;

    LibraryDocument() = default;
    LibraryDocument(std::vector<Share> shares, std::vector<ShareGroup> groups)
        : shares(std::move(shares)), groups(std::move(groups)) {}

    // The identifiers of the groups whose member lists contain the share.
    std::set<Uuid> groupIDs(const Uuid& shareID) const;

    friend bool operator==(const LibraryDocument&, const LibraryDocument&) = default;
};

}  // namespace drivlet
