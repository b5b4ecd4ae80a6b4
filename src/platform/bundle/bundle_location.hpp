#pragma once
// The folder of the running program's bundle, found from its resolved executable path: a
// program at "<bundle>/Contents/MacOS/<name>" belongs to <bundle>; any other program's bundle
// folder is the folder that holds it.

#include <optional>
#include <string>
#include <string_view>

namespace drivlet::platform {

// The bundle folder for an absolute, resolved executable path.
std::string bundleFolderForExecutable(std::string_view executablePath);

// The bundle folder of this process (from /proc/self/exe); none when that cannot be resolved.
std::optional<std::string> mainBundleFolder();

// The path of the helper program `name` of the bundle at `bundleFolder` (in Contents/Helpers).
std::string bundleHelperPath(std::string_view bundleFolder, std::string_view name);

}  // namespace drivlet::platform
