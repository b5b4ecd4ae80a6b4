#include "platform/system/old_places_move.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <variant>

#include "base/atomic_write.hpp"
#include "base/error.hpp"
#include "base/file_handle.hpp"
#include "base/posix_error.hpp"
#include "base/private_file.hpp"
#include "base/uuid.hpp"
#include "platform/system/json_user_defaults.hpp"
#include "platform/system/old_places_notes.hpp"
#include "platform/system/old_settings_conversion.hpp"
#include "platform/system/unique_fd.hpp"

namespace drivlet::platform {

namespace {

// Larger than any library this app writes; a bigger file is left where it is.
constexpr off_t kCopyByteLimit = 256 * 1024 * 1024;

constexpr std::string_view kLinkReason = "it is a symbolic link, which is not followed";
constexpr std::string_view kForeignReason = "it belongs to another user";
constexpr std::string_view kChangedReason = "it changed while it was being moved";
constexpr std::string_view kKeptReason = " already exists, and the file there is kept";

std::string reason(int error) {
    return std::strerror(error);
}

bool sameFile(const struct stat& one, const struct stat& other) {
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// A folder of the old places, opened without following a link.
struct OldFolder {
    UniqueFd fd;
    std::string path;

    std::string pathOf(std::string_view name) const { return path + "/" + std::string(name); }
};

// Opens `name` in `parent` as a folder of this user; says why not, unless nothing is there or
// it is something other than a folder (which earlier builds never made).
std::optional<OldFolder> openOldFolder(OldPlacesNotes& notes, const OldFolder& parent,
                                       std::string_view name) {
    OldFolder folder{UniqueFd(::openat(parent.fd.get(), std::string(name).c_str(),
                                       O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)),
                     parent.pathOf(name)};
    if (!folder.fd.valid()) {
        const int error = errno;
        struct stat status {};
        if (::fstatat(parent.fd.get(), std::string(name).c_str(), &status, AT_SYMLINK_NOFOLLOW) !=
            0)
            return std::nullopt;
        if (S_ISLNK(status.st_mode)) {
            notes.left(folder.path, kLinkReason);
        } else if (S_ISDIR(status.st_mode)) {
            notes.left(folder.path, reason(error));
        }
        return std::nullopt;
    }
    struct stat status {};
    if (::fstat(folder.fd.get(), &status) != 0) {
        notes.left(folder.path, reason(errno));
        return std::nullopt;
    }
    if (status.st_uid != ::getuid()) {
        notes.left(folder.path, kForeignReason);
        return std::nullopt;
    }
    return folder;
}

// A file of the old places, checked and opened: a regular file of this user.
struct OldFile {
    const OldFolder& folder;
    std::string name;
    std::string path;
    UniqueFd fd;
    struct stat status {};
};

std::optional<OldFile> openOldFile(OldPlacesNotes& notes, const OldFolder& folder,
                                   std::string_view name) {
    OldFile file{folder, std::string(name), folder.pathOf(name), UniqueFd(), {}};
    struct stat named {};
    if (::fstatat(folder.fd.get(), file.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) notes.left(file.path, reason(errno));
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
    file.fd.reset(::openat(folder.fd.get(), file.name.c_str(),
                           O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.fd.valid()) {
        const int error = errno;
        notes.left(file.path, error == ELOOP ? std::string(kChangedReason) : reason(error));
        return std::nullopt;
    }
    if (::fstat(file.fd.get(), &file.status) != 0 || !sameFile(file.status, named) ||
        !S_ISREG(file.status.st_mode) || file.status.st_uid != ::getuid()) {
        notes.left(file.path, kChangedReason);
        return std::nullopt;
    }
    return file;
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
            notes.left(from, "its new folder could not be opened (" + reason(errno) + ")");
        return fd_.valid();
    }

  private:
    std::string path_;
    UniqueFd fd_;
};

// Whether nothing is at `name` in `to`; says why `from` stays otherwise.
bool placeIsFree(OldPlacesNotes& notes, const OldFile& from, NewFolder& to, std::string_view name) {
    if (!to.ready(notes, from.path)) return false;
    struct stat status {};
    if (::fstatat(to.fd(), std::string(name).c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        notes.leftBeside(from.path, "", to.pathOf(name), kKeptReason);
        return false;
    }
    if (errno != ENOENT) {
        notes.left(from.path, reason(errno));
        return false;
    }
    return true;
}

// Gives the temporary file `temporary` of `folder` the name `name` unless that name is taken:
// 0, or the errno value (EEXIST when taken).
int publishWithoutReplacing(int folder, const std::string& temporary, const std::string& name) {
    if (::renameat2(folder, temporary.c_str(), folder, name.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL) return errno;
    // A file system without an exclusive rename: a link is exclusive too.
    if (::linkat(folder, temporary.c_str(), folder, name.c_str(), 0) != 0) return errno;
    ::unlinkat(folder, temporary.c_str(), 0);
    return 0;
}

// Writes a new file at `name` in `to` with what `write` puts into the descriptor it is given,
// with the times of `from`, through a temporary file; it never takes the place of a file that
// appeared meanwhile. Removes `from` afterwards. Says what happened.
void writeInPlaceOf(OldPlacesNotes& notes, const OldFile& from, NewFolder& to,
                    std::string_view name, const std::function<void(FileHandle&)>& write,
                    std::string_view how) {
    const std::string target = to.pathOf(name);
    std::string temporary;
    FileHandle handle;
    for (int attempt = 0; attempt < 8 && !handle.isOpen(); ++attempt) {
        temporary = std::string(movedTemporaryPrefix) + Uuid::random().text() + ".tmp";
        handle = FileHandle(::openat(to.fd(), temporary.c_str(),
                                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        // Locked while it is written, so that the sweep of a later start passes it by.
        if (handle.isOpen() && ::flock(handle.descriptor(), LOCK_EX | LOCK_NB) != 0) {
            handle.closeIgnoringErrors();
            ::unlinkat(to.fd(), temporary.c_str(), 0);
        }
    }
    if (!handle.isOpen()) {
        notes.left(from.path, "the new file could not be written (" + reason(errno) + ")");
        return;
    }
    int published = 0;
    try {
        if (::fchmod(handle.descriptor(), 0600) != 0) throwPosixErrorFromErrno();
        write(handle);
        const struct timespec times[2] = {from.status.st_atim, from.status.st_mtim};
        if (::futimens(handle.descriptor(), times) != 0) throwPosixErrorFromErrno();
        handle.synchronize();
        published = publishWithoutReplacing(to.fd(), temporary, std::string(name));
    } catch (const Error& error) {
        ::unlinkat(to.fd(), temporary.c_str(), 0);
        notes.left(from.path, "the new file could not be written (" + error.description() + ")");
        return;
    }
    handle.closeIgnoringErrors();  // written and synced; the lock held it until it was in place
    if (published != 0) {
        ::unlinkat(to.fd(), temporary.c_str(), 0);
        if (published == EEXIST) {
            notes.leftBeside(from.path, "", target, kKeptReason);
        } else {
            notes.left(from.path, "the new file could not be written (" + reason(published) + ")");
        }
        return;
    }
    // The old file goes only while its name still holds the file that was copied.
    struct stat named {};
    if (::fstatat(from.folder.fd.get(), from.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !sameFile(named, from.status)) {
        notes.leftBeside(from.path, "it changed after it was copied to ", target, "");
        return;
    }
    if (::unlinkat(from.folder.fd.get(), from.name.c_str(), 0) != 0) {
        notes.leftBeside(from.path, "it was copied to ", target,
                         " but could not be removed (" + reason(errno) + ")");
        return;
    }
    notes.moved(from.path, target, how);
}

// Copies the file's bytes, as read through its descriptor, into `into`.
void copyBytes(const OldFile& from, FileHandle& into) {
    char buffer[64 * 1024];
    off_t offset = 0;
    while (true) {
        const ssize_t got = ::pread(from.fd.get(), buffer, sizeof buffer, offset);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throwPosixErrorFromErrno();
        if (got == 0) return;
        into.writeAll(std::string_view(buffer, static_cast<std::size_t>(got)));
        offset += got;
    }
}

void moveFile(OldPlacesNotes& notes, const OldFolder& folder, std::string_view name, NewFolder& to,
              std::string_view newName) {
    const std::optional<OldFile> file = openOldFile(notes, folder, name);
    if (!file || !placeIsFree(notes, *file, to, newName)) return;
    const std::string target = to.pathOf(newName);
    if (::renameat2(folder.fd.get(), file->name.c_str(), to.fd(), std::string(newName).c_str(),
                    RENAME_NOREPLACE) == 0) {
        // The name may have come to hold another file between the look and the rename; that
        // one goes back.
        struct stat arrived {};
        if (::fstatat(to.fd(), std::string(newName).c_str(), &arrived, AT_SYMLINK_NOFOLLOW) != 0 ||
            !sameFile(arrived, file->status)) {
            ::renameat2(to.fd(), std::string(newName).c_str(), folder.fd.get(), file->name.c_str(),
                        RENAME_NOREPLACE);
            notes.left(file->path, kChangedReason);
            return;
        }
        ::fchmod(file->fd.get(), 0600);
        notes.moved(file->path, target);
        return;
    }
    if (errno == EEXIST) {
        notes.leftBeside(file->path, "", target, kKeptReason);
        return;
    }
    if (errno != EXDEV && errno != EINVAL) {
        notes.left(file->path, reason(errno));
        return;
    }
    // Another file system (or one without an exclusive rename): copy, then remove.
    if (file->status.st_size > kCopyByteLimit) {
        notes.left(file->path, "it is larger than 256 MiB");
        return;
    }
    writeInPlaceOf(
        notes, *file, to, newName, [&](FileHandle& into) { copyBytes(*file, into); }, "Moved");
}

// The whole file through its descriptor, or none when it holds more than `limit` bytes.
std::optional<std::string> readAtMost(const OldFile& file, std::size_t limit) {
    std::string bytes;
    char buffer[64 * 1024];
    while (bytes.size() <= limit) {
        const ssize_t got =
            ::pread(file.fd.get(), buffer, sizeof buffer, static_cast<off_t>(bytes.size()));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throwPosixErrorFromErrno();
        if (got == 0) return bytes;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return std::nullopt;
}

void convertSettings(OldPlacesNotes& notes, const OldFolder& folder, std::string_view name,
                     NewFolder& to, std::string_view newName) {
    const std::optional<OldFile> file = openOldFile(notes, folder, name);
    if (!file || !placeIsFree(notes, *file, to, newName)) return;
    std::optional<std::string> bytes;
    try {
        bytes = readAtMost(*file, kOldSettingsByteLimit);
    } catch (const Error& error) {
        notes.left(file->path, error.description());
        return;
    }
    if (!bytes) {
        notes.left(file->path, "it is larger than 1 MiB");
        return;
    }
    const auto converted = convertOldSettings(*bytes);
    if (const auto* refusal = std::get_if<OldSettingsRefusal>(&converted)) {
        notes.left(file->path, refusal->why);
        return;
    }
    const OldSettings& settings = std::get<OldSettings>(converted);
    const std::string json = JsonUserDefaults::encode(settings.settings);
    writeInPlaceOf(
        notes, *file, to, newName, [&](FileHandle& into) { into.writeAll(json); }, "Converted");
    notes.leftOut(file->path, settings.leftOut, settings.unnamed);
}

// Removes the folder `name` of `parent` when it is empty.
void removeWhenEmpty(const OldFolder& parent, std::string_view name) {
    ::unlinkat(parent.fd.get(), std::string(name).c_str(), AT_REMOVEDIR);
}

}  // namespace

OldPlaces OldPlaces::below(std::string_view home) {
    std::string base(home);
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    OldPlaces places;
    places.home = base;
    if (base == "/") base.clear();
    places.library = base + "/Library";
    places.dataFolder = places.library + "/Application Support/Pondrix";
    places.settingsFile = places.library + "/Preferences/local.pondrix.Pondrix.plist";
    places.smbConfiguration = places.library + "/Preferences/nsmb.conf";
    return places;
}

std::vector<std::string> moveFromOldPlaces(const OldPlaces& from, const app_paths::AppFolders& to,
                                           const UnifiedLog& log) {
    // What a start killed in the middle of a copy left.
    for (const std::string& folder : {to.data, to.config})
        AtomicWrite::removeStaleTemporaries(folder, movedTemporaryPrefix);

    OldPlacesNotes notes(log);
    const OldFolder home{UniqueFd(::open(from.home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
                         from.home == "/" ? "" : from.home};
    if (!home.fd.valid()) return std::move(notes).sentences();
    const std::optional<OldFolder> library = openOldFolder(notes, home, "Library");
    if (!library) return std::move(notes).sentences();

    NewFolder data(to.data);
    NewFolder config(to.config);
    const std::optional<OldFolder> support = openOldFolder(notes, *library, "Application Support");
    const std::optional<OldFolder> oldData =
        support ? openOldFolder(notes, *support, "Pondrix") : std::nullopt;
    if (oldData) {
        for (const std::string_view name : oldDataFileNames)
            moveFile(notes, *oldData, name, data, name);
    }
    const std::optional<OldFolder> preferences = openOldFolder(notes, *library, "Preferences");
    if (preferences) {
        convertSettings(notes, *preferences, "local.pondrix.Pondrix.plist", config,
                        app_paths::settingsFileName);
        moveFile(notes, *preferences, "nsmb.conf", config, app_paths::smbConfigurationFileName);
    }

    // The folders go once nothing is left in them; a folder that still holds something stays.
    if (oldData) removeWhenEmpty(*support, "Pondrix");
    if (support) removeWhenEmpty(*library, "Application Support");
    if (preferences) removeWhenEmpty(*library, "Preferences");
    removeWhenEmpty(home, "Library");
    return std::move(notes).sentences();
}

}  // namespace drivlet::platform
