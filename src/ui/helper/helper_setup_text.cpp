/*
 * Words the administrator's instructions around the unit names and the status hint, both taken
 * from the mount code.
 */
#include "ui/helper/helper_setup_text.hpp"

#include "mount/folders/mount_folder_helper_units.hpp"

namespace drivlet {

std::string helperBlockedByAdministratorText() {
    // The line breaks set the command apart from the sentences around it.
    return "An administrator has masked the mount folder helper's systemd units, which keeps it "
           "from starting. To allow it, an administrator runs:\nsudo systemctl unmask " +
           mountFolderHelperUnitNames() + "\nThen turn Mount folder helper on.";
}

std::string helperUnitStatusHint() {
    return mountFolderHelperStatusHint();
}

}  // namespace drivlet
