#pragma once
// Whether the control folder and the control socket's path can serve this user's running copy,
// checked before the copy starts anything: the folder must be a folder (not a link) of the
// user's own, and the socket's path must be free, or hold a socket that nothing answers on any
// more. Each refusal is one sentence that names the path and what is wrong with it, so that a
// copy never runs without its control socket and without saying why.

#include <optional>
#include <string>
#include <sys/types.h>

namespace drivlet {

// Makes the control folder when it is missing (mode 0700, with the folders above it), then
// checks both. None when the control server can start there; else the sentence that says why
// not. `uid` is the user the folder must belong to.
std::optional<std::string> prepareControlPlace(const std::string& controlFolder,
                                               const std::string& socketPath, uid_t uid);

}  // namespace drivlet
