#pragma once
// What the chooser says of volumes that do not answer (volume_masks.hpp): under the list, of the
// folder it shows; and when a path through such a volume is chosen, why it is not taken.

#include <optional>
#include <string>

#include "ui/chooser/program/volume_masks.hpp"

namespace drivlet::chooser {

// The line under the list while `folder` shows: it names the folders in it whose volumes do not
// answer (they are left out of the list), or says that the folder itself does not answer or has
// not answered yet; empty when there is nothing to say.
std::string wordUnderList(const std::string& folder, const VolumeGate& gate);

// Why `path` cannot be chosen (a volume on its way does not answer, or has not answered yet);
// none when it may be.
std::optional<std::string> whyNotChosen(const std::string& path, const VolumeGate& gate);

}  // namespace drivlet::chooser
