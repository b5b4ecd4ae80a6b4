// Group membership lookup over the saved library.

#include "library/library_document.hpp"

#include <algorithm>

namespace drivlet {

std::set<Uuid> LibraryDocument::groupIDs(const Uuid& shareID) const {
    std::set<Uuid> ids;
    for (const ShareGroup& group : groups) {
        if (std::find(group.memberIDs.begin(), group.memberIDs.end(), shareID) !=
            group.memberIDs.end())
            ids.insert(group.id);
    }
    return ids;
}

}  // namespace drivlet
