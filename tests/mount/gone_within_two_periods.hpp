#pragma once
// Whether a share whose server died reads as gone by the status reads of the next two periods, as
// the app's polling makes them (its period is the watch's).

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "library/mount_record.hpp"
#include "platform/mounts/volume_watch.hpp"

namespace drivlet::testing {

inline bool lists(const std::vector<MountRecord>& mounts, const std::string& path) {
    for (const MountRecord& mount : mounts)
        if (mount.path == path) return true;
    return false;
}

// `service`'s mounts no longer list `folder` by the second status read after `died`.
template <typename Service>
bool goneWithinTwoPeriods(Service& service, const std::string& folder,
                          std::chrono::steady_clock::time_point died) {
    const auto period = std::chrono::duration<double>(platform::VolumeWatch::askAgainSeconds);
    bool gone = !lists(service.currentMounts({}), folder);
    for (int read = 1; read <= 2 && !gone; ++read) {
        std::this_thread::sleep_until(
            died + std::chrono::duration_cast<std::chrono::steady_clock::duration>(read * period));
        gone = !lists(service.currentMounts({}), folder);
    }
    return gone;
}

}  // namespace drivlet::testing
