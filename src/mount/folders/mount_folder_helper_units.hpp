#pragma once
// How an administrator names the mount-folder daemon's systemd units (the socket and the service
// it starts), for the sentences that send one to them.

#include <string>

namespace drivlet {

// "<label>.socket <label>.service".
std::string mountFolderHelperUnitNames();

// Where an administrator sees why the daemon does not serve: "An administrator can see why
// with:\nsystemctl status <units>".
std::string mountFolderHelperStatusHint();

}  // namespace drivlet
