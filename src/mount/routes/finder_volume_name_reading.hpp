#pragma once
// The name under which the file browser shows a mounted volume, read for the Finder-name
// check after a mount.

#include <optional>
#include <string>

namespace drivlet {

class FinderVolumeNameReading {
  public:
    virtual ~FinderVolumeNameReading() = default;

    // The volume name of the file system mounted at `path`; none when the system gives none.
    // Throws when the system cannot be asked.
    virtual std::optional<std::string> volumeName(const std::string& path) = 0;
};

// The system's reader. This system keeps no volume name apart from the mount point, so there
// is never a name to report, and a custom name can never be confirmed.
class SystemFinderVolumeName final : public FinderVolumeNameReading {
  public:
    std::optional<std::string> volumeName(const std::string& path) override;
};

}  // namespace drivlet
