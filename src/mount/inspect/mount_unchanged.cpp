/*
 * Reads the mount table again and throws unless the record still stands there, alone at its path.
 */
#include "mount/inspect/mount_unchanged.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "library/pondrix_error.hpp"

namespace drivlet {

void ensureMountUnchanged(const MountRecord& record, MountTableReading& table) {
    const std::vector<MountRecord> mounts = table.smbMounts();
    const auto atPath = std::count_if(mounts.begin(), mounts.end(), [&](const MountRecord& mount) {
        return text::canonicallyEqual(mount.path, record.path);
    });
    // Record equality compares all five fields exactly, texts under canonical equivalence.
    const auto same = std::count(mounts.begin(), mounts.end(), record);
    // Both counts matter: another share now mounted at the path leaves atPath at 1 but same at 0.
    if (atPath != 1 || same != 1) {
        throw PondrixError::message("This mount changed. Refresh its connection details.");
    }
}

}  // namespace drivlet
