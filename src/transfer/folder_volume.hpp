#pragma once
// The volume a folder lies on, as the mount table names it: a source of a file-system type
// mounted at a place. The same volume mounted at its place again (its server restarted, the
// share reconnected) is the same volume, whatever device number the new mount got; another
// volume mounted there, or the folder beneath a mount point whose mount went, is not. What was
// written to a volume is looked for on that volume alone.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mounts/mountinfo_reader.hpp"

namespace drivlet {

struct FolderVolume {
    std::string mountPoint;
    std::string source;
    std::string type;

    friend bool operator==(const FolderVolume&, const FolderVolume&) = default;
};

// The volume whose device is `device` in `rows`; of several mounts of one device (bind mounts),
// the one whose mount point holds `folder` deepest, else the first. None when no row has it.
std::optional<FolderVolume> volumeOfDevice(const std::vector<platform::MountedFileSystem>& rows,
                                           dev_t device, std::string_view folder);

// Whether a folder found on `device` lies on `volume`: the table mounts that device at the
// volume's place, from its source, as its type.
bool isOnVolume(const std::vector<platform::MountedFileSystem>& rows, dev_t device,
                const FolderVolume& volume);

// Whether the table mounts `volume` at its place (on whatever device).
bool isMounted(const std::vector<platform::MountedFileSystem>& rows, const FolderVolume& volume);

}  // namespace drivlet
