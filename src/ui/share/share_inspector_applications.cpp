/*
 * Turns a process identifier into the path of its application and asks the platform to open it.
 * Opening first compares the running program's launch date with the one noted earlier, then puts
 * the path through the extension test, so an identifier reused with another launch date opens
 * nothing.
 */
#include "ui/share/share_inspector_applications.hpp"

#include <filesystem>

namespace drivlet::ShareInspectorApplications {

std::optional<std::string> applicationURL(platform::RunningApplications& applications,
                                          std::int32_t pid) {
    const auto application = applications.lookup(pid);
    if (!application || !application->bundleURL) return std::nullopt;
    // A trailing slash would leave the extension empty, so "/opt/Foo.app/" is tested as
    // "/opt/Foo.app"; the returned value keeps its slash.
    std::string_view path = *application->bundleURL;
    while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
    const std::filesystem::path extension = std::filesystem::path(path).extension();
    if (extension != ".desktop" && extension != ".app") return std::nullopt;
    return application->bundleURL;
}

bool openApplication(platform::RunningApplications& applications, std::int32_t pid,
                     std::optional<double> notedLaunchDate) {
    if (!notedLaunchDate) return false;
    const auto application = applications.lookup(pid);
    if (!application) return false;
    if (!application->launchDate || *application->launchDate != *notedLaunchDate) return false;
    const auto url = applicationURL(applications, pid);
    if (!url) return false;
    // The program whose launch date was checked must still belong to that application.
    if (application->bundleURL != url) return false;
    applications.open(*url);
    return true;
}

}  // namespace drivlet::ShareInspectorApplications
