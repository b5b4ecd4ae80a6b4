/*
 * Derives bundle paths from text alone, without checking that the folders exist; only the lookup
 * of the running program asks the system, through its /proc link.
 */
#include "platform/bundle/bundle_location.hpp"

#include <filesystem>
#include <system_error>

namespace drivlet::platform {

std::string bundleFolderForExecutable(std::string_view executablePath) {
    const std::filesystem::path executable(executablePath);
    const std::filesystem::path folder = executable.parent_path();
    const std::filesystem::path contents = folder.parent_path();
    // "/opt/A/Contents/MacOS/a" gives "/opt/A", while "/usr/bin/a" gives "/usr/bin". A relative
    // "Contents/MacOS/a" has no folder above Contents and gives "Contents/MacOS".
    if (folder.filename() == "MacOS" && contents.filename() == "Contents" &&
        contents.has_parent_path() && contents.parent_path() != contents) {
        return contents.parent_path().string();
    }
    return folder.string();
}

std::optional<std::string> mainBundleFolder() {
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || !executable.is_absolute()) return std::nullopt;
    return bundleFolderForExecutable(executable.string());
}

std::string bundleHelperPath(std::string_view bundleFolder, std::string_view name) {
    std::string path(bundleFolder);
    if (path.empty() || path.back() != '/') path += '/';
    path += "Contents/Helpers/";
    path += name;
    return path;
}

}  // namespace drivlet::platform
