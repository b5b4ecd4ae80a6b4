#include "mount/folders/installed_copy.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include "platform/service/installed_app.hpp"
#include "platform/service/protected_path.hpp"

namespace drivlet {

namespace {

constexpr const char* kDaemonExecutable = "/Contents/Library/HelperTools/DrivletMountFolderHelper";
constexpr const char* kDaemonPlist =
    "/Contents/Library/LaunchDaemons/local.pondrix.Pondrix.MountFolderHelper.plist";

std::string parent(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

std::string lastComponent(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string runningExecutablePath() {
    std::array<char, 4096> buffer{};
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return {};
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

std::string bundlePathOfExecutable(const std::string& executablePath) {
    const std::string macos = parent(executablePath);
    const std::string contents = parent(macos);
    if (lastComponent(macos) != "MacOS" || lastComponent(contents) != "Contents") return {};
    return parent(contents);
}

bool isInstalledSignedCopy() {
    return isInstalledSignedCopy(runningExecutablePath());
}

bool isInstalledSignedCopy(const std::string& executablePath) {
    if (bundlePathOfExecutable(executablePath) != platform::kInstalledAppBundlePath) return false;
    if (executablePath != platform::kInstalledAppExecutablePath) return false;
    return platform::isRootProtected(executablePath, platform::ProtectedKind::file);
}

RunningCopy runningCopy() {
    struct stat st {};
    // The link leads to the file the program runs from, whether or not it still has a name.
    const bool removed = ::stat("/proc/self/exe", &st) == 0 && st.st_nlink == 0;
    return runningCopyOf(runningExecutablePath(), removed,
                         [](const std::string& path) { return isInstalledSignedCopy(path); });
}

RunningCopy runningCopyOf(const std::string& executableLink, bool removed,
                          const std::function<bool(const std::string&)>& isInstalledCopy) {
    constexpr std::string_view kRemoved = " (deleted)";
    if (removed && executableLink.ends_with(kRemoved)) {
        const std::string path = executableLink.substr(0, executableLink.size() - kRemoved.size());
        return path == platform::kInstalledAppExecutablePath && isInstalledCopy(path)
                   ? RunningCopy::replacedSinceStart
                   : RunningCopy::other;
    }
    return !removed && isInstalledCopy(executableLink) ? RunningCopy::installed
                                                       : RunningCopy::other;
}

bool hasHelperPayload(const std::string& bundlePath) {
    struct stat st {};
    const std::string daemon = bundlePath + kDaemonExecutable;
    if (::stat(daemon.c_str(), &st) != 0 || S_ISDIR(st.st_mode) ||
        ::access(daemon.c_str(), X_OK) != 0 || (st.st_mode & 0111) == 0)
        return false;
    const std::string plist = bundlePath + kDaemonPlist;
    return ::stat(plist.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace drivlet
