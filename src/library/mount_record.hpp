#pragma once
// One mounted SMB volume as seen in the system mount table. Its identity is its path.

#include <optional>
#include <string>

namespace drivlet {

struct MountRecord {
    std::string server;  // normalised host
    std::string shareName;
    std::optional<std::string> username;
    std::string path;
    std::string identifier;  // file-system identifier, two words joined by ":"

    friend bool operator==(const MountRecord& a, const MountRecord& b);
};

}  // namespace drivlet
