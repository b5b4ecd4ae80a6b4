#include "platform/oldplaces/old_places_move.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <optional>
#include <variant>

#include "base/atomic_write.hpp"
#include "base/bounded_read.hpp"
#include "base/error.hpp"
#include "base/file_handle.hpp"
#include "base/file_syscalls.hpp"
#include "base/posix_error.hpp"
#include "base/private_file.hpp"
#include "base/size_text.hpp"
#include "base/unpublished_file.hpp"
#include "platform/oldplaces/old_places_notes.hpp"
#include "platform/oldplaces/old_places_reading.hpp"
#include "platform/oldplaces/old_settings_conversion.hpp"
#include "platform/settings/json_user_defaults.hpp"
#include "platform/system/unique_fd.hpp"

namespace drivlet::platform {

namespace {

constexpr std::string_view kKeptReason = " already exists, and the file there is kept";

std::string tooLargeToCopy() {
    return "it is larger than " + binarySizeText(copyByteLimit);
}

// A folder of the new places, made and opened when the first file is to go there.
class NewFolder {
  public:
    explicit NewFolder(std::string path) : path_(std::move(path)) {}

    std::string pathOf(std::string_view name) const { return path_ + "/" + std::string(name); }
    int fd() const { return fd_.get(); }

    // Whether the folder is there to receive `from`; says why not.
    bool ready(OldPlacesNotes& notes, const std::string& from) {
        if (fd_.valid()) return true;
        try {
            createPrivateFolder(path_);
        } catch (const Error& error) {
            notes.left(from, "its new folder could not be made (" + error.description() + ")");
            return false;
        }
        fd_.reset(::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd_.valid())
            notes.left(from, "its new folder could not be opened (" + errnoText(errno) + ")");
        return fd_.valid();
    }

  private:
    std::string path_;
    UniqueFd fd_;
};

// Where one old file goes, and how the sentences say it went.
struct Destination {
    NewFolder& folder;
    std::string name;
    std::string path;
    std::string_view how;  // "Moved" or "Converted"
};

// Whether nothing is at the destination; says why `from` stays otherwise.
bool placeIsFree(OldPlacesNotes& notes, const OldFile& from, const Destination& to) {
    if (!to.folder.ready(notes, from.path)) return false;
    struct stat status {};
    if (::fstatat(to.folder.fd(), to.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        notes.leftBeside(from.path, "", to.path, kKeptReason);
        return false;
    }
    if (errno != ENOENT) {
        notes.left(from.path, errnoText(errno));
        return false;
    }
    return true;
}

// Writes a new file at the destination with what `write` puts into it (`write` gives why `from`
// stays, or none) and the times of `from`, and publishes it only while its name is free and
// `from` is as it was when it was opened; removes `from` afterwards, unless it changed. Says what
// happened; true when `from` was moved.
bool publishInPlaceOf(OldPlacesNotes& notes, const OldFile& from, const Destination& to,
                      const std::function<std::optional<std::string>(FileHandle&)>& write) {
    try {
        UnpublishedFile file = UnpublishedFile::in(to.folder.fd(), movedTemporaryPrefix);
        FileHandle& handle = file.handle();
        if (fileSyscalls().fchmod(handle.descriptor(), 0600) != 0) throwPosixErrorFromErrno();
        if (const std::optional<std::string> why = write(handle)) {
            notes.left(from.path, *why);
            return false;
        }
        const struct timespec times[2] = {from.status.st_atim, from.status.st_mtim};
        if (::futimens(handle.descriptor(), times) != 0) throwPosixErrorFromErrno();
        handle.synchronize();
        if (!from.unchanged()) {
            notes.left(from.path, oldFileChangedReason);
            return false;
        }
        if (!file.publishAs(to.name)) {
            notes.leftBeside(from.path, "", to.path, kKeptReason);
            return false;
        }
    } catch (const Error& error) {
        notes.left(from.path, "the new file could not be written (" + error.description() + ")");
        return false;
    }
    // The new name is on the disk before the old one goes: a crash in between leaves both.
    if (fileSyscalls().fsync(to.folder.fd()) != 0) {
        notes.leftBeside(
            from.path, "it was copied to ", to.path,
            " but its new name could not be written to disk (" + errnoText(errno) + ")");
        return false;
    }
    // The old file goes only while its name still holds the file that was copied, as it was.
    if (!from.unchanged() || !from.stillNamed()) {
        notes.leftBeside(from.path, "it changed after it was copied to ", to.path, "");
        return false;
    }
    if (::unlinkat(from.folder.fd.get(), from.name.c_str(), 0) != 0) {
        notes.leftBeside(from.path, "it was copied to ", to.path,
                         " but could not be removed (" + errnoText(errno) + ")");
        return false;
    }
    notes.moved(from.path, to.path, to.how);
    return true;
}

// Copies the file's bytes, at most copyByteLimit of them, to the destination; true when the
// file was moved.
bool copyInto(OldPlacesNotes& notes, const OldFile& from, const Destination& to) {
    if (static_cast<std::uint64_t>(from.status.st_size) > copyByteLimit) {
        notes.left(from.path, tooLargeToCopy());
        return false;
    }
    return publishInPlaceOf(notes, from, to, [&](FileHandle& into) -> std::optional<std::string> {
        const bool whole = readAtMost(from.fd.get(), copyByteLimit,
                                      [&](std::string_view piece) { into.writeAll(piece); });
        if (!whole) return tooLargeToCopy();
        return std::nullopt;
    });
}

// How a rename into the destination ended.
enum class Renamed { moved, left, toBeCopied };

// Renames the file to the destination and makes it owner-only; toBeCopied (having said nothing)
// when it is to be copied instead, as the destination is on another file system.
Renamed renameInto(OldPlacesNotes& notes, const OldFile& from, const Destination& to) {
    if (fileSyscalls().renameAt(from.folder.fd.get(), from.name.c_str(), to.folder.fd(),
                                to.name.c_str(), RENAME_NOREPLACE) != 0) {
        const int error = errno;
        // Another file system, or one without an exclusive rename.
        if (error == EXDEV || error == EINVAL) return Renamed::toBeCopied;
        if (error == EEXIST) {
            notes.leftBeside(from.path, "", to.path, kKeptReason);
        } else {
            notes.left(from.path, errnoText(error));
        }
        return Renamed::left;
    }
    // The name may have come to hold another file between the look and the rename; that one
    // goes back.
    struct stat arrived {};
    if (::fstatat(to.folder.fd(), to.name.c_str(), &arrived, AT_SYMLINK_NOFOLLOW) != 0 ||
        !sameFile(arrived, from.status)) {
        if (fileSyscalls().renameAt(to.folder.fd(), to.name.c_str(), from.folder.fd.get(),
                                    from.name.c_str(), RENAME_NOREPLACE) == 0) {
            notes.left(from.path, oldFileChangedReason);
            return Renamed::left;
        }
        notes.moved(from.path, to.path, to.how,
                    std::string(oldFileChangedReason) + " and could not be put back (" +
                        errnoText(errno) + ")");
        return Renamed::moved;
    }
    if (fileSyscalls().fchmod(from.fd.get(), 0600) != 0) {
        notes.moved(from.path, to.path, to.how,
                    "it could not be made private (" + errnoText(errno) + ")");
        return Renamed::moved;
    }
    notes.moved(from.path, to.path, to.how);
    return Renamed::moved;
}

// True when the file left its old folder.
bool moveFile(OldPlacesNotes& notes, const OldFolder& folder, const OldPlace& place,
              const Destination& to) {
    const std::optional<OldFile> file = openOldFile(notes, folder, place.name);
    if (!file || !placeIsFree(notes, *file, to)) return false;
    // A file with a second name is copied: a rename would take one name along and leave the
    // other, and making the file private would change it under both.
    if (file->status.st_nlink == 1) {
        const Renamed renamed = renameInto(notes, *file, to);
        if (renamed != Renamed::toBeCopied) return renamed == Renamed::moved;
    }
    return copyInto(notes, *file, to);
}

// True when the file left its old folder.
bool convertSettings(OldPlacesNotes& notes, const OldFolder& folder, const OldPlace& place,
                     const Destination& to) {
    const std::optional<OldFile> file = openOldFile(notes, folder, place.name);
    if (!file || !placeIsFree(notes, *file, to)) return false;
    // Read up to just past the conversion's limit, which refuses a larger file and says so.
    std::string bytes;
    try {
        readAtMost(file->fd.get(), kOldSettingsByteLimit,
                   [&](std::string_view piece) { bytes.append(piece); });
    } catch (const Error& error) {
        notes.left(file->path, error.description());
        return false;
    }
    const auto converted = convertOldSettings(bytes);
    if (const auto* refusal = std::get_if<OldSettingsRefusal>(&converted)) {
        notes.left(file->path, refusal->why);
        return false;
    }
    const OldSettings& settings = std::get<OldSettings>(converted);
    const std::string json = JsonUserDefaults::encode(settings.settings);
    const bool moved =
        publishInPlaceOf(notes, *file, to, [&](FileHandle& into) -> std::optional<std::string> {
            into.writeAll(json);
            return std::nullopt;
        });
    if (moved) notes.leftOut(file->path, settings.leftOut, settings.repeated, settings.unnamed);
    return moved;
}

}  // namespace

OldPlaces OldPlaces::below(std::string_view home) {
    std::string base(home);
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return OldPlaces{base};
}

std::string OldPlaces::pathOf(std::string_view folder) const {
    return (home == "/" ? "" : home) + "/" + std::string(folder);
}

std::string OldPlaces::pathOf(const OldPlace& place) const {
    return pathOf(place.folder) + "/" + std::string(place.name);
}

std::string newPathOf(const OldPlace& place, const app_paths::AppFolders& to) {
    return (place.newFolder == NewPlace::data ? to.data : to.config) + "/" +
           std::string(place.newName);
}

std::vector<std::string> moveFromOldPlaces(const OldPlaces& from, const app_paths::AppFolders& to,
                                           const UnifiedLog& log) {
    // What a start killed in the middle of a copy left.
    for (const std::string& folder : {to.data, to.config})
        AtomicWrite::removeStaleTemporaries(folder, movedTemporaryPrefix);

    OldPlacesNotes notes(log);
    OldFolders oldFolders(notes, from.home);
    NewFolder data(to.data);
    NewFolder config(to.config);
    for (const OldPlace& place : oldPlaces) {
        const OldFolder* folder = oldFolders.open(place.folder);
        if (!folder) continue;
        const Destination destination{place.newFolder == NewPlace::data ? data : config,
                                      std::string(place.newName), newPathOf(place, to),
                                      place.converted ? "Converted" : "Moved"};
        const bool moved = place.converted ? convertSettings(notes, *folder, place, destination)
                                           : moveFile(notes, *folder, place, destination);
        if (moved) oldFolders.tookFrom(place.folder);
    }
    oldFolders.removeEmptied();
    return std::move(notes).sentences();
}

}  // namespace drivlet::platform
