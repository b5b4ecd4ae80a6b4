#include "mount/routes/finder_name_support.hpp"

namespace drivlet {
namespace {

constexpr const char* verifiedBuild = "25G83";
constexpr std::int32_t verifiedSMBFileSystemVersion = 600064;

// clang-format off
constexpr const char* availableExplanation = "Custom volume names are available on this computer. They take effect on the next mount.";
constexpr const char* experimentalExplanation = "Custom volume names are experimental on this version of the system. If a mount fails, turn the custom name off to mount normally, and please tell us what happened.";
// The mount of an SMB share here is a FUSE volume, whose name the file manager takes from its
// folder; no SMB file system exists that the helper's labelled mount call could reach.
constexpr const char* notSupportedExplanation = "A custom volume name is the name a mounted share shows in the file manager. This system cannot set a volume name for SMB mounts, so a share with one cannot be mounted. Turn the custom volume name off to mount the share normally.";
// clang-format on

}  // namespace

FinderNameSupport FinderNameSupport::forSystem(const std::optional<std::string>& buildVersion,
                                               std::optional<std::int32_t> smbFileSystemVersion) {
    if (buildVersion == verifiedBuild && smbFileSystemVersion == verifiedSMBFileSystemVersion) {
        return {true, true, availableExplanation};
    }
    return {true, false, experimentalExplanation};
}

FinderNameSupport FinderNameSupport::current() {
    return {false, false, notSupportedExplanation};
}

}  // namespace drivlet
