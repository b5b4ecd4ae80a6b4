/*
 * Works out how the running program stands to the installed bundle, and whether a bundle holds the
 * daemon's files. The executable link is read into a RunningProgramFile, and runningCopyOf decides
 * from that record plus a check of the executable now at the installed place. Files with a name
 * and removed files take separate routes there, because a removed file can be judged only by its
 * last path and its owner. The path helpers work on text alone; the disk is consulted through
 * readlink, stat, access and isRootProtected. Failures to read come back as empty strings or false
 * and do not throw.
 */
#include "mount/folders/installed_copy.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include "platform/service/installed_app.hpp"
#include "platform/service/protected_path.hpp"

namespace drivlet {

namespace {

// Both paths begin with a slash because they are appended to a bundle path that ends without one.
constexpr const char* kDaemonExecutable = "/Contents/Library/HelperTools/DrivletMountFolderHelper";
constexpr const char* kDaemonPlist =
    "/Contents/Library/LaunchDaemons/local.pondrix.Pondrix.MountFolderHelper.plist";
// The application's executable, relative to its bundle.
constexpr std::string_view kBundleExecutable = "/Contents/MacOS/Drivlet";
// What the executable link adds to the path of a file that has no name left.
constexpr std::string_view kRemovedMark = " (deleted)";

// "/a/b" gives "/a", while "/a" and "a" both give "", so climbing past the top ends in an empty
// string rather than in "/".
std::string parent(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

std::string lastComponent(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string readLink(const std::string& path) {
    std::array<char, 4096> buffer{};
    const ssize_t length = ::readlink(path.c_str(), buffer.data(), buffer.size());
    // readlink cuts a long target without an error, so a result that fills the buffer may be
    // incomplete and counts as unreadable.
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return {};
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

// The application's executable inside `bundle`, checked as the installed copy's.
bool isSoundCopyAt(const std::string& executablePath, std::string_view bundle) {
    if (bundlePathOfExecutable(executablePath) != bundle) return false;
    // The bundle test above leaves the executable's own name open; this comparison fixes it too.
    if (executablePath != std::string(bundle) + std::string(kBundleExecutable)) return false;
    return platform::isRootProtected(executablePath, platform::ProtectedKind::file);
}

// Whether `removedPath` is where the installed bundle's executable was when it was removed: its
// own place, or the same bundle set aside in a folder of its own beside it.
bool wasAtTheInstalledPlace(const std::string& removedPath, std::string_view installedBundle) {
    const std::string bundle(installedBundle);
    const std::string executable = bundle + std::string(kBundleExecutable);
    if (removedPath == executable) return true;
    const std::string folder = parent(bundle);
    const std::string setAside = "/" + lastComponent(bundle) + std::string(kBundleExecutable);
    // For a bundle at /Applications/Drivlet.app,
    // "/Applications/old/Drivlet.app/Contents/MacOS/Drivlet" passes both tests and leaves "old" as
    // the part between.
    if (folder.empty() || !removedPath.starts_with(folder + "/") ||
        !removedPath.ends_with(setAside))
        return false;
    // The installed path itself would pass both tests with one slash counted twice, and this
    // length would wrap below zero; the early return for it above prevents that.
    const std::string between = removedPath.substr(
        folder.size() + 1, removedPath.size() - folder.size() - 1 - setAside.size());
    // One real folder name is required: "a/b" would lie deeper than beside the bundle, and "." or
    // ".." would not be a folder of its own.
    return !between.empty() && between.find('/') == std::string::npos && between != "." &&
           between != "..";
}

}  // namespace

std::string runningExecutablePath() {
    return readLink("/proc/self/exe");
}

// Climbs by text: ".../Drivlet.app/Contents/MacOS/Drivlet" gives MacOS, then Contents, then the
// bundle. The executable's name is not examined.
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
    return isSoundCopyAt(executablePath, platform::kInstalledAppBundlePath);
}

// An unreadable link leaves `link` empty, which runningCopyOf turns into `other`. A failed stat
// leaves both flags false, so the file is then judged as one that still has a name.
RunningProgramFile runningProgramFile(const std::string& executableLink) {
    RunningProgramFile file;
    file.link = readLink(executableLink);
    struct stat status {};
    // The link leads to the file the program runs from, whether or not it still has a name.
    if (::stat(executableLink.c_str(), &status) == 0) {
        // A second hard link keeps the count above zero, and the file then does not count as
        // removed.
        file.removed = status.st_nlink == 0;
        // Mode 0755 passes and 0775 does not, since the group could write the file.
        file.rootsAlone = status.st_uid == 0 && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    }
    return file;
}

RunningCopy runningCopy() {
    return runningCopyOfProgram("/proc/self/exe", platform::kInstalledAppBundlePath);
}

RunningCopy runningCopyOfProgram(const std::string& executableLink,
                                 std::string_view installedBundle) {
    return runningCopyOf(runningProgramFile(executableLink), installedBundle,
                         [installedBundle](const std::string& path) {
                             return isSoundCopyAt(path, installedBundle);
                         });
}

RunningCopy runningCopyOf(const RunningProgramFile& file, std::string_view installedBundle,
                          const std::function<bool(const std::string&)>& isInstalledCopy) {
    const std::string executable = std::string(installedBundle) + std::string(kBundleExecutable);
    // The link must match first, so a program started from elsewhere is `other` even when a sound
    // installed copy exists.
    if (!file.removed)
        return file.link == executable && isInstalledCopy(executable) ? RunningCopy::installed
                                                                      : RunningCopy::other;
    // The mark is just text that a file name could also end in, so it counts only together with
    // the link count and the owner read from the file itself.
    if (!file.rootsAlone || !file.link.ends_with(kRemovedMark)) return RunningCopy::other;
    const std::string removedPath = file.link.substr(0, file.link.size() - kRemovedMark.size());
    // The second test looks at the file in place now: while no sound copy stands there, the answer
    // is `other`, not `replacedSinceStart`.
    return wasAtTheInstalledPlace(removedPath, installedBundle) && isInstalledCopy(executable)
               ? RunningCopy::replacedSinceStart
               : RunningCopy::other;
}

bool hasHelperPayload(const std::string& bundlePath) {
    struct stat st {};
    const std::string daemon = bundlePath + kDaemonExecutable;
    // access asks for the process's real user, while the mode test asks for an execute bit for
    // anyone; both must hold.
    if (::stat(daemon.c_str(), &st) != 0 || S_ISDIR(st.st_mode) ||
        ::access(daemon.c_str(), X_OK) != 0 || (st.st_mode & 0111) == 0)
        return false;
    const std::string plist = bundlePath + kDaemonPlist;
    return ::stat(plist.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace drivlet
