#pragma once
// The sentences of the mount-folder helper's settings and set-up sheet that name what to do on
// this system, where the helper is a pair of systemd units (a socket and the service it starts)
// that turning the helper on enables through the privilege prompt.

#include <string>

namespace drivlet {

// The helper's units are masked: only an administrator can allow it again, and how.
std::string helperBlockedByAdministratorText();

// For an administrator when the enabled helper does not answer: where to see why.
std::string helperUnitStatusHint();

}  // namespace drivlet
