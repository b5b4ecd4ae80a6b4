#include "mount/routes/finder_name_support.hpp"

#include "platform/system/sysctl.hpp"

namespace drivlet {
namespace {

constexpr const char* verifiedBuild = "25G83";
constexpr std::int32_t verifiedSMBFileSystemVersion = 600064;

// clang-format off
constexpr const char* availableExplanation = "Custom volume names are available on this computer. They take effect on the next mount.";
constexpr const char* experimentalExplanation = "Custom volume names are experimental on this version of the system. If a mount fails, turn the custom name off to mount normally, and please tell us what happened.";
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
    return forSystem(platform::sysctlString("kern.osversion"),
                     platform::sysctlInt32("net.smb.fs.version"));
}

}  // namespace drivlet
