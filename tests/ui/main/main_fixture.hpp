#pragma once
// Small libraries for the main window's rules: shares named after letters on one server, each
// with the mount record it would have at its default place.

#include <string>
#include <vector>

#include "library/library_document.hpp"
#include "library/mount_record.hpp"
#include "library/share.hpp"
#include "library/share_group.hpp"
#include "ui/main/main_view_state.hpp"
#include "ui/main/plain_main_model.hpp"

namespace drivlet::testing {

inline Share makeLetterShare(const std::string& name, const std::string& server = "nas.local") {
    Share share;
    share.id = Uuid::random();
    share.name = name;
    share.server = server;
    share.shareName = name + "-data";
    share.username = "alice";
    share.mountFolderName = name + "-data";
    return share;
}

// The record of the share mounted where it asks to be.
inline MountRecord mountedAt(const Share& share) {
    return MountRecord{share.server, share.shareName, share.username, "/Volumes/" + share.name,
                       "1:" + share.name};
}

inline ShareGroup makeGroup(const std::string& name, const std::vector<Share>& members) {
    ShareGroup group;
    group.id = Uuid::random();
    group.name = name;
    for (const auto& share : members) group.memberIDs.push_back(share.id);
    return group;
}

inline std::vector<std::string> namesOf(const std::vector<Share>& shares) {
    std::vector<std::string> names;
    for (const auto& share : shares) names.push_back(share.name);
    return names;
}

}  // namespace drivlet::testing
