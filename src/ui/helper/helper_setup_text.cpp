#include "ui/helper/helper_setup_text.hpp"

#include "platform/service/mount_folder_helper_endpoint.hpp"

namespace drivlet {

namespace {

std::string unitNames() {
    return std::string(platform::kMountFolderHelperSocketUnit) + " " +
           std::string(platform::kMountFolderHelperServiceUnit);
}

}  // namespace

std::string helperBlockedByAdministratorText() {
    return "An administrator has masked the mount folder helper's systemd units, which keeps it "
           "from starting. To allow it, an administrator runs:\nsudo systemctl unmask " +
           unitNames() + "\nThen turn Mount folder helper on.";
}

std::string helperUnitStatusHint() {
    return "An administrator can see why with:\nsystemctl status " + unitNames();
}

}  // namespace drivlet
