#pragma once
// The sentence under the mount-folder helper's settings that explains its version state; none
// when there is nothing to say.

#include <optional>
#include <string>

#include "mount/folders/mount_folder_helper_state.hpp"

namespace drivlet {

std::optional<std::string> helperVersionDetail(const MountFolderHelperVersionState& version);

// What the sentence's bare number means, for its tooltip: none where the sentence says it.
std::optional<std::string> helperVersionDetailHelp(const MountFolderHelperVersionState& version);

}  // namespace drivlet
