/*
 * Answers each query with no name, leaving the path unread.
 */
#include "mount/routes/finder_volume_name_reading.hpp"

namespace drivlet {

std::optional<std::string> SystemFinderVolumeName::volumeName(const std::string&) {
    return std::nullopt;
}

}  // namespace drivlet
