#pragma once
// The one installed location of the application, and the executable inside it that privileged
// peers trust in place of a code-signature requirement.

#include <string_view>

namespace drivlet::platform {

inline constexpr std::string_view kInstalledAppBundlePath = "/Applications/Drivlet.app";
inline constexpr std::string_view kInstalledAppExecutablePath =
    "/Applications/Drivlet.app/Contents/MacOS/Drivlet";

}  // namespace drivlet::platform
