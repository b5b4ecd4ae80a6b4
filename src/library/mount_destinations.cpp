/*
 * Works out where shares are to be mounted and checks that the folders are fit for it. The path
 * rules look at text alone, while the folder checks read the disk through the probe.
 * checkVolumesDirectory, inspectMountFolder and checkMountAtFolder first go through lookedAt,
 * which returns either a plain copy or, where reading may wait, one whose probe is built from a
 * finished walk of the path; the matching AsRead method then runs on that result. A look that does
 * not finish ends in a MountFailure.
 */
#include "library/mount_destinations.hpp"

#include <cerrno>

#include "base/posix_error.hpp"
#include "base/text.hpp"
#include "library/mount_failure.hpp"
#include "library/pondrix_error.hpp"

namespace drivlet {
namespace {

// Mode 0755 passes; 0775 is refused for its group write bit and 0777 for both.
constexpr mode_t unsafeWriteBits = S_IWGRP | S_IWOTH;

// clang-format off
constexpr const char* unusableFolderMessage =
    "Mount folders must be unique single folder names without slashes or control characters.";
// clang-format on

std::string destinationKey(std::string_view destination) {
    // Composed and lowercased, so destinations that differ only in case or in how an accent is
    // encoded collide.
    return text::lowercased(text::nfc(destination));
}

bool isOccupied(const std::string& path, const OccupiedPaths& occupied) {
    if (occupied.count(path) != 0) return true;
    // The exact lookup misses a path whose accents are encoded differently, so the rest are
    // compared one by one.
    for (const auto& other : occupied)
        if (text::canonicallyEqual(other, path)) return true;
    return false;
}

void checkNotOccupied(const std::string& path, const OccupiedPaths& occupied) {
    if (isOccupied(path, occupied))
        throw PondrixError::message("A different volume already uses " + path + ".");
}

}  // namespace

// The root is given without a trailing slash, since the methods append one. Without looks, every
// check reads through the probe directly.
MountDestinations::MountDestinations(std::string volumesRoot,
                                     std::shared_ptr<const FileSystemProbe> probe,
                                     std::shared_ptr<FolderLooks> looks)
    : root_(std::move(volumesRoot)), probe_(std::move(probe)), looks_(std::move(looks)) {}

std::string MountDestinations::defaultFolder(const Share& share) {
    return text::canonicallyEqual(share.mountFolderName, share.shareName) ? share.name
                                                                          : share.mountFolderName;
}

std::vector<std::string> MountDestinations::mountDestinations(
    const std::vector<Share>& shares) const {
    // Custom and default destinations share this set, so with the root /Volumes a custom
    // /Volumes/media collides with the default folder Media. The result keeps the order of the
    // shares, one destination for each.
    std::set<std::string> keys;
    std::vector<std::string> destinations;
    for (const auto& share : shares) {
        if (share.mountAtPath) {
            checkMountAtPath(*share.mountAtPath);
            if (!keys.insert(destinationKey(*share.mountAtPath)).second)
                throw PondrixError::message("Mount destinations must be unique.");
            destinations.push_back(*share.mountAtPath);
            continue;
        }
        const auto folder = defaultFolder(share);
        const auto destination = root_ + "/" + folder;
        // Tested before the key is inserted: the folder is joined to the root, and a slash or a
        // dot name would lead to some other place.
        const bool usable = !folder.empty() && folder != "." && folder != ".." &&
                            folder.find_first_of("/\\") == std::string::npos &&
                            folder.size() <= 255 && !text::containsControlCharacters(folder);
        if (!usable || !keys.insert(destinationKey(destination)).second) {
            throw PondrixError::message(unusableFolderMessage);
        }
        destinations.push_back(destination);
    }
    return destinations;
}

std::optional<MountAtPathFault> MountDestinations::mountAtPathFault(std::string_view path) {
    using Fault = MountAtPathFault;
    // The tests run from general to specific, and the first fault is the one reported. The empty
    // test must precede front(), and "/" is singled out before the trailing slash test would catch
    // it.
    if (path.empty()) return Fault::empty;
    if (path.front() != '/') return Fault::notAbsolute;
    if (path == "/") return Fault::root;
    if (text::containsControlCharacters(path)) return Fault::controlCharacter;
    if (path.find('\\') != std::string_view::npos) return Fault::backslash;
    if (path.find("//") != std::string_view::npos) return Fault::doubleSlash;
    // For /a/../b the components are a, then .., which ends the search. The last component has no
    // slash after it, so end becomes the path's size and start moves past it, ending the loop.
    for (std::size_t start = 1; start <= path.size();) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const auto component = path.substr(start, end - start);
        if (component == "." || component == "..") return Fault::dotComponent;
        start = end + 1;
    }
    if (path.back() == '/') return Fault::trailingSlash;
    return std::nullopt;
}

void MountDestinations::checkMountAtPath(std::string_view path) {
    if (mountAtPathFault(path))
        throw PondrixError::message(
            "Choose an absolute local folder path without aliases or traversal.");
}

// A finished look yields a copy that works from the walk's answer, so the checks that follow need
// not touch a folder that may not answer.
MountDestinations MountDestinations::lookedAt(const std::string& path) const {
    // Only local disks on the way: read here, as a child would, without the child's cost.
    if (!looks_ || !looks_->mayWaitAt(path)) return *this;
    const FolderLookAnswer answer = lookWithin(*looks_, path);
    if (answer.kind != FolderLookAnswer::Kind::walked)
        throw MountFailure(ConnectionEventReason::timedOut,
                           unansweredFolderText(path, answer.kind));
    return walked(path, answer.walk);
}

void MountDestinations::checkVolumesDirectory() const {
    lookedAt(root_).checkVolumesDirectoryAsRead();
}

bool MountDestinations::inspectMountFolder(const std::string& path,
                                           const OccupiedPaths& occupied) const {
    // A volume's own folder is never looked at: its server may be the one that does not answer.
    checkNotOccupied(path, occupied);
    // The occupied paths are passed on although just checked, because the AsRead method is also
    // reached from checkMountAtFolderAsRead, which has not checked them.
    return lookedAt(path).inspectMountFolderAsRead(path, occupied);
}

bool MountDestinations::checkMountAtFolder(const std::string& path,
                                           const OccupiedPaths& occupied) const {
    // The text rules come before any look at the disk, so the walk gets an absolute path without
    // dot components.
    checkMountAtPath(path);
    return lookedAt(path).checkMountAtFolderAsRead(path, occupied);
}

void MountDestinations::checkVolumesDirectoryAsRead() const {
    struct stat status {};
    const int error = probe_->linkStatus(root_, status);
    // Only the installed copy brings /Volumes along; without it the default locations cannot
    // work, and the user is told both ways on.
    if (error == ENOENT)
        throw PondrixError::message(
            "/Volumes does not exist on this computer. Install Drivlet with sudo scripts/install "
            "to mount shares at their default locations, or give this share a Custom location.");
    // The error is tested first, as the status fields mean something only after a successful read.
    if (error != 0 || !S_ISDIR(status.st_mode) || status.st_uid != 0 ||
        (status.st_mode & unsafeWriteBits) != 0)
        throw PondrixError::message("/Volumes must be a protected, root-owned directory.");
}

bool MountDestinations::inspectMountFolderAsRead(const std::string& path,
                                                 const OccupiedPaths& occupied) const {
    checkNotOccupied(path, occupied);
    struct stat status {};
    if (const int error = probe_->linkStatus(path, status); error != 0) {
        // True means that the folder does not exist yet; false means that it exists, belongs to
        // the user and is empty.
        if (error == ENOENT) return true;
        throw PondrixError::message("Cannot inspect mount folder " + path + ".");
    }
    if (!S_ISDIR(status.st_mode) || status.st_uid != probe_->realUserID() ||
        (status.st_mode & unsafeWriteBits) != 0)
        throw PondrixError::message("Mount folder " + path +
                                    " must be a real directory owned by your account.");
    if (probe_->directoryHasEntries(path))
        throw PondrixError::message("Mount folder " + path + " is not empty.");
    return false;
}

// A folder directly under the volumes root may be missing, and then the answer is true. Anywhere
// else each folder on the path must already exist.
bool MountDestinations::checkMountAtFolderAsRead(const std::string& path,
                                                 const OccupiedPaths& occupied) const {
    if (isDirectChildOfVolumes(path)) {
        checkVolumesDirectoryAsRead();
        return inspectMountFolderAsRead(path, occupied);
    }
    const auto uid = probe_->realUserID();
    std::string cumulative;
    // For /home/me/mnt this checks /home, /home/me and /home/me/mnt in turn, so the error names
    // the first folder at fault.
    for (std::size_t start = 1; start <= path.size();) {
        auto end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) {
            cumulative += "/" + path.substr(start, end - start);
            struct stat status {};
            if (const int error = probe_->linkStatus(cumulative, status); error == ENOENT) {
                throw PondrixError::message(
                    "Selected mount folder must already exist: " + cumulative + ".");
            } else if (error != 0) {
                throw PondrixError::message("Cannot inspect folder " + cumulative + ": " +
                                            PosixError(error).description());
            }
            // Parents may belong to root or to the user, but nobody else may own them or have
            // write permission through the group or other bits, since such a person could swap a
            // folder further down.
            if (!S_ISDIR(status.st_mode) || (status.st_uid != 0 && status.st_uid != uid) ||
                (status.st_mode & unsafeWriteBits) != 0)
                throw PondrixError::message(
                    "Selected mount path has an unsafe or linked folder: " + cumulative + ".");
        }
        start = end + 1;
    }
    // Adds what the walk above does not ask of the last folder: it must belong to the user, not to
    // root, and be empty and unoccupied.
    inspectMountFolderAsRead(path, occupied);
    return false;
}

MountDestinations MountDestinations::walked(const std::string& path, const FolderWalk& walk) const {
    // Without looks the copy's own lookedAt returns at once, so no second look is started.
    return MountDestinations(root_, probe_->walked(path, walk), nullptr);
}

bool MountDestinations::isDirectChildOfVolumes(std::string_view path) const {
    // The slash keeps /Volumes2/a from matching. /Volumes/Media leaves Media and qualifies, while
    // /Volumes/a/b leaves a/b and does not.
    const auto prefix = root_ + "/";
    if (path.substr(0, prefix.size()) != prefix) return false;
    const auto rest = path.substr(prefix.size());
    return !rest.empty() && rest.find('/') == std::string_view::npos;
}

}  // namespace drivlet
