#pragma once
// Small files the system and the desktop keep (os-release, the firmware's facts, desktop
// entries): read whole up to a limit, links followed, since the system often keeps them behind
// links. None when the file cannot be read.

#include <cstddef>
#include <optional>
#include <string>

namespace drivlet::platform {

std::optional<std::string> readSystemFile(const std::string& path, std::size_t limit = 64 * 1024);

}  // namespace drivlet::platform
