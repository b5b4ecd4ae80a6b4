/*
 * Stages one update in a private folder beside the installed bundle and swaps it in. The
 * constructor makes the folder, unpack() writes the archive, runs tar and inspects the result, and
 * install() renames the bundles. version_ is set only after the last check in unpack(), and
 * install() refuses to run without it. The destructor removes the folder after success and failure
 * alike, so the steps can throw without tidying up their files.
 */
#include "platform/update/staged_update.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/bundle/bundle_info.hpp"
#include "platform/service/system_command.hpp"
#include "platform/update/update_error.hpp"

namespace drivlet::platform {
namespace {

constexpr const char* kTar = "/usr/bin/tar";
constexpr double kUnpackTimeoutSeconds = 600;
constexpr const char* kExecutableName = "Drivlet";

[[noreturn]] void failUnpack(const std::string& reason) {
    throw ReleaseUpdateFailure(ReleaseUpdateFailure::Code::unpack,
                               "The update could not be unpacked: " + reason);
}

[[noreturn]] void failInstall(const std::string& reason) {
    throw ReleaseUpdateFailure(ReleaseUpdateFailure::Code::installation,
                               "The update could not be installed: " + reason);
}

// lstat describes a link itself, not its target, so a link in place of a folder or program fails
// the checks built on this.
std::optional<struct stat> lstatPath(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    return info;
}

bool isRealFolder(const std::string& path) {
    auto info = lstatPath(path);
    return info && S_ISDIR(info->st_mode);
}

void writeArchive(const std::string& path, std::string_view bytes) {
    // O_EXCL makes a file or link that already has this name an error, and 0600 keeps the archive
    // to the current user.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) failUnpack("the archive could not be saved.");
    std::size_t written = 0;
    // write() may take fewer bytes than asked: if 4 of 10 are taken, the next call starts at
    // offset 4 with 6 left. An interrupted call is repeated, but a result of 0 counts as failure,
    // as the loop might otherwise never end.
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            failUnpack("the archive could not be saved.");
        }
        written += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) failUnpack("the archive could not be saved.");
}

}  // namespace

// With a trailing slash filename() would be empty, so /opt/Drivlet/ is first cut to /opt/Drivlet,
// which gives the pattern /opt/.Drivlet.update-XXXXXX. mkdtemp writes the final name over the X's,
// hence the writable copy ending in a null character.
StagedUpdate::StagedUpdate(std::string bundlePath) : bundlePath_(std::move(bundlePath)) {
    while (bundlePath_.size() > 1 && bundlePath_.back() == '/') bundlePath_.pop_back();
    const std::filesystem::path bundle(bundlePath_);
    std::string pattern =
        (bundle.parent_path() / ("." + bundle.filename().string() + ".update-XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!::mkdtemp(name.data())) failUnpack("no staging folder could be made beside the app.");
    folder_ = name.data();
}

StagedUpdate::~StagedUpdate() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

void StagedUpdate::unpack(std::string_view archive, const std::string& version) {
    const std::string archivePath = folder_ + "/archive";
    const std::string staged = folder_ + "/bundle";
    writeArchive(archivePath, archive);
    if (::mkdir(staged.c_str(), 0700) != 0) failUnpack("the staging folder could not be made.");

    // GNU tar refuses members that climb out with ".." and delays links that could lead out
    // until every file is written; any failure shows in its exit status.
    const SystemCommandResult result = runSystemCommand(
        {kTar, "-x", "-f", archivePath, "-C", staged, "--no-same-owner"}, kUnpackTimeoutSeconds);
    if (!result.started) failUnpack("tar could not be run.");
    if (result.timedOut) failUnpack("tar took too long.");
    if (result.status != 0)
        failUnpack("tar ended with status " + std::to_string(result.status) + ".");

    // Contents is checked first, since lstat on the longer path would follow a link at Contents.
    if (!isRealFolder(staged + "/Contents") || !isRealFolder(staged + "/Contents/MacOS"))
        failUnpack("it holds no app.");
    const auto executable = lstatPath(staged + "/Contents/MacOS/" + kExecutableName);
    if (!executable || !S_ISREG(executable->st_mode) || (executable->st_mode & 0111) == 0)
        failUnpack("the app in it has no program.");
    // An unreadable property list leaves this empty and ends as a version mismatch below.
    std::optional<json::Json> info;
    try {
        info = readPropertyListDictionary(infoPropertyListPath(staged));
    } catch (const PropertyListError&) {
    }
    bool matches = false;
    if (info) {
        const auto found = info->find("CFBundleShortVersionString");
        matches =
            found != info->end() && found->is_string() && found->get<std::string>() == version;
    }
    // The versions are compared as text, so 1.2 in the app does not match 1.2.0 in the feed.
    if (!matches) failUnpack("the app in it is not the version the release feed names.");
    ::unlink(archivePath.c_str());
    version_ = version;
}

void StagedUpdate::install() {
    if (version_.empty() || installed_) failInstall("nothing is staged.");
    const std::string aside = folder_ + "/previous";
    const std::string staged = folder_ + "/bundle";
    if (::rename(bundlePath_.c_str(), aside.c_str()) != 0)
        failInstall("the current app could not be moved aside.");
    if (::rename(staged.c_str(), bundlePath_.c_str()) != 0) {
        ::rename(aside.c_str(), bundlePath_.c_str());
        failInstall("the new app could not be moved into place.");
    }
    // The swap is complete here, and the flag makes a second install() fail. Trouble deleting the
    // old bundle is therefore ignored; the destructor tries again with the whole folder.
    installed_ = true;
    std::error_code ignored;
    std::filesystem::remove_all(aside, ignored);
}

}  // namespace drivlet::platform
