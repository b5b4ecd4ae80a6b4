/*
 * Opens the old folders and files through descriptors and checks what was really opened, not just
 * what a path named before. A folder is reached through its parent and the result is remembered,
 * so a refusal is noted once and closes off everything below it. A file opened in such a folder
 * keeps the status taken at opening, against which later checks compare it, and refers to its
 * folder, which must outlive it. Folders that lost a file are collected during the move and
 * removed bottom up, so removeEmptied belongs after the last move.
 */
#include "platform/oldplaces/old_places_reading.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

namespace drivlet::platform {

namespace {

constexpr std::string_view kLinkReason = "it is a symbolic link, which is not followed";
constexpr std::string_view kForeignReason = "it belongs to another user";

// The folder part of a path below the home folder: "" for one without a "/".
std::string_view parentOf(std::string_view folder) {
    // "Library/Application Support/Pondrix" gives "Library/Application Support", then "Library",
    // then "", the home folder, where the recursion in OldFolders::open ends.
    const auto slash = folder.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : folder.substr(0, slash);
}

// Opens `name` in `parent` as a folder of this user; says why not, unless nothing is there or
// it is something other than a folder (which earlier builds never made).
std::optional<OldFolder> openOldFolder(OldPlacesNotes& notes, const OldFolder& parent,
                                       std::string_view name) {
    // O_NOFOLLOW guards only the last component of a path, so `name` must be a single component,
    // opened relative to the parent's descriptor.
    OldFolder folder{UniqueFd(::openat(parent.fd.get(), std::string(name).c_str(),
                                       O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)),
                     parent.pathOf(name)};
    if (!folder.fd.valid()) {
        // Saved first, because fstatat may overwrite errno. The status then only tells which case
        // this is: a link, a folder that would not open (named with the saved error), or something
        // to pass over silently.
        const int error = errno;
        struct stat status {};
        if (::fstatat(parent.fd.get(), std::string(name).c_str(), &status, AT_SYMLINK_NOFOLLOW) !=
            0)
            return std::nullopt;
        if (S_ISLNK(status.st_mode)) {
            notes.left(folder.path, kLinkReason);
        } else if (S_ISDIR(status.st_mode)) {
            notes.left(folder.path, errnoText(error));
        }
        return std::nullopt;
    }
    struct stat status {};
    if (::fstat(folder.fd.get(), &status) != 0) {
        notes.left(folder.path, errnoText(errno));
        return std::nullopt;
    }
    // The owner is read from the open descriptor, so it is that of the folder in hand even if the
    // name has been given to another one meanwhile.
    if (status.st_uid != ::getuid()) {
        notes.left(folder.path, kForeignReason);
        return std::nullopt;
    }
    return folder;
}

}  // namespace

std::string errnoText(int error) {
    return std::strerror(error);
}

OldFolders::OldFolders(OldPlacesNotes& notes, const std::string& home) : notes_(notes) {
    // The home folder itself may be a link: O_NOFOLLOW is left out here alone. For "/" the path is
    // kept as "", so that pathOf("Library") gives "/Library" and not "//Library".
    OldFolder folder{UniqueFd(::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
                     home == "/" ? "" : home};
    if (folder.fd.valid()) {
        opened_.emplace("", std::move(folder));
    } else {
        // The "" entry must exist even when the home folder does not open: open("") would
        // otherwise look for its own parent, "" again, without end. An empty entry makes each
        // later open give null.
        opened_.emplace("", std::nullopt);
    }
}

const OldFolder* OldFolders::open(std::string_view folder) {
    // Refusals are remembered too, as empty entries, so they are not noted twice. The pointers
    // given out stay valid while this object lives, since a std::map does not move its entries
    // when others are added.
    if (const auto known = opened_.find(folder); known != opened_.end())
        return known->second ? &*known->second : nullptr;
    const OldFolder* parent = open(parentOf(folder));
    std::optional<OldFolder> opened;
    // Without a "/" rfind gives npos, and npos + 1 is 0, so "Library" is taken whole.
    if (parent) opened = openOldFolder(notes_, *parent, folder.substr(folder.rfind('/') + 1));
    const auto [entry, added] = opened_.emplace(std::string(folder), std::move(opened));
    return entry->second ? &*entry->second : nullptr;
}

void OldFolders::tookFrom(std::string_view folder) {
    takenFrom_.emplace(folder);
}

void OldFolders::removeEmptied() {
    // Equal depths are ordered by name; if depth alone decided, the set would take two folders of
    // the same depth for one and drop the second.
    const auto deeperFirst = [](std::string_view one, std::string_view other) {
        const auto oneDepth = std::count(one.begin(), one.end(), '/');
        const auto otherDepth = std::count(other.begin(), other.end(), '/');
        return oneDepth != otherDepth ? oneDepth > otherDepth : one < other;
    };
    // The views point into the strings of takenFrom_, and parentOf only shortens them, so
    // takenFrom_ must not change during the loop. "Library" has no "/" and comes after
    // "Library/Preferences" and "Library/Application Support", when both have had their turn.
    std::set<std::string_view, decltype(deeperFirst)> pending(takenFrom_.begin(), takenFrom_.end(),
                                                              deeperFirst);
    while (!pending.empty()) {
        const std::string_view folder = pending.extract(pending.begin()).value();
        if (folder.empty()) continue;  // the home folder
        const OldFolder* parent = open(parentOf(folder));
        const std::string name(folder.substr(folder.rfind('/') + 1));
        // The system refuses to remove a folder that still holds something, so the test for
        // emptiness and the removal are one step. A failure is not reported and ends the climb on
        // this branch.
        if (parent && ::unlinkat(parent->fd.get(), name.c_str(), AT_REMOVEDIR) == 0)
            pending.insert(parentOf(folder));
    }
}

bool OldFile::unchanged() const {
    // The change time also catches an edit whose modification time was set back. It moves with a
    // change of mode or link count as well, so such a change made by the move itself counts here
    // too.
    struct stat now {};
    return ::fstat(fd.get(), &now) == 0 && now.st_size == status.st_size &&
           now.st_mtim.tv_sec == status.st_mtim.tv_sec &&
           now.st_mtim.tv_nsec == status.st_mtim.tv_nsec &&
           now.st_ctim.tv_sec == status.st_ctim.tv_sec &&
           now.st_ctim.tv_nsec == status.st_ctim.tv_nsec;
}

bool OldFile::stillNamed() const {
    struct stat named {};
    return ::fstatat(folder.fd.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           sameFile(named, status);
}

std::optional<OldFile> openOldFile(OldPlacesNotes& notes, const OldFolder& folder,
                                   std::string_view name) {
    OldFile file{folder, std::string(name), folder.pathOf(name), UniqueFd(), {}};
    struct stat named {};
    if (::fstatat(folder.fd.get(), file.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) notes.left(file.path, errnoText(errno));
        return std::nullopt;
    }
    if (S_ISLNK(named.st_mode)) {
        notes.left(file.path, kLinkReason);
        return std::nullopt;
    }
    if (!S_ISREG(named.st_mode)) {
        notes.left(file.path, "it is not a regular file");
        return std::nullopt;
    }
    if (named.st_uid != ::getuid()) {
        notes.left(file.path, kForeignReason);
        return std::nullopt;
    }
    // O_NONBLOCK keeps the open from waiting should a FIFO have taken the name since the check
    // above.
    file.fd.reset(::openat(folder.fd.get(), file.name.c_str(),
                           O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.fd.valid()) {
        const int error = errno;
        // The name held a regular file a moment ago, so ELOOP means that a link has replaced it.
        notes.left(file.path,
                   error == ELOOP ? std::string(oldFileChangedReason) : errnoText(error));
        return std::nullopt;
    }
    // Between the look at the name and the open, another file may have taken the name; the
    // descriptor's own status must match in device and inode, and pass the type and owner checks
    // again.
    if (::fstat(file.fd.get(), &file.status) != 0 || !sameFile(file.status, named) ||
        !S_ISREG(file.status.st_mode) || file.status.st_uid != ::getuid()) {
        notes.left(file.path, oldFileChangedReason);
        return std::nullopt;
    }
    return file;
}

}  // namespace drivlet::platform
