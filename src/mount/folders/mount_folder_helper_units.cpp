/*
 * Builds the unit names and the systemctl hint from the endpoint's constants, so the sentences
 * shown follow the units' real names.
 */
#include "mount/folders/mount_folder_helper_units.hpp"

#include "platform/service/mount_folder_helper_endpoint.hpp"

namespace drivlet {

std::string mountFolderHelperUnitNames() {
    return std::string(platform::kMountFolderHelperSocketUnit) + " " +
           std::string(platform::kMountFolderHelperServiceUnit);
}

std::string mountFolderHelperStatusHint() {
    return "An administrator can see why with:\nsystemctl status " + mountFolderHelperUnitNames();
}

}  // namespace drivlet
