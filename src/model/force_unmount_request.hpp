#pragma once
// The volumes of one force-unmount confirmation: the busy mounts the last unmount reported, at
// most one per path, in ascending order of path. A new identifier for every request shown, so
// that a view can tell two requests over the same volumes apart.

#include <vector>

#include "base/uuid.hpp"
#include "library/mount_record.hpp"

namespace drivlet {

struct ForceUnmountRequest {
    Uuid id;
    std::vector<MountRecord> records;

    friend bool operator==(const ForceUnmountRequest&, const ForceUnmountRequest&) = default;
};

}  // namespace drivlet
