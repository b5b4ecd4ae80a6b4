#include "library/file_library_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <limits>

#include "base/atomic_write.hpp"
#include "base/file_handle.hpp"
#include "base/file_kind.hpp"
#include "base/file_lock.hpp"
#include "base/file_syscalls.hpp"
#include "base/json.hpp"
#include "base/lstat_path.hpp"
#include "base/posix_error.hpp"
#include "base/private_file.hpp"
#include "base/unpublished_file.hpp"
#include "library/library_document_codec.hpp"
#include "library/pondrix_error.hpp"

namespace drivlet {

namespace {

constexpr int currentFileVersion = 4;
constexpr std::string_view kLibraryTemporaryPrefix = ".pondrix-library-";

// The top-level "version" when the bytes are an object whose "version" is a number with an
// exact integer value; none otherwise (a string "4", a fraction, true, no member at all).
std::optional<std::int64_t> fileVersion(const json::Json& document) {
    if (!document.is_object()) return std::nullopt;
    const auto it = document.find("version");
    if (it == document.end()) return std::nullopt;
    if (it->is_number_integer()) {
        if (it->is_number_unsigned()) {
            const auto value = it->get<std::uint64_t>();
            if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                return std::nullopt;
            }
            return static_cast<std::int64_t>(value);
        }
        return it->get<std::int64_t>();
    }
    if (it->is_number_float()) {
        const double value = it->get<double>();
        if (!std::isfinite(value) || std::trunc(value) != value || std::fabs(value) > 1e15) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(value);
    }
    return std::nullopt;
}

// The bytes as a JSON object or array; a bare scalar at the top level is refused as malformed.
json::Json parseContainer(std::string_view bytes) {
    json::Json value = json::parse(bytes);
    if (!value.is_object() && !value.is_array()) {
        throw json::JsonError(
            "The data couldn't be read because it isn't in the correct format (top level).");
    }
    return value;
}

// "a socket, not a regular file": what stands at `path` in the place of a regular file.
std::string whatStandsAt(const std::string& path) {
    struct stat status {};
    if (lstatPath(path, &status) != 0 || S_ISREG(status.st_mode)) return "not a regular file";
    return fileKindName(status.st_mode) + ", not a regular file";
}

// An error's sentence without its closing full stop, to stand inside another sentence.
std::string sentenceBody(const Error& error) {
    std::string text = error.description();
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

[[noreturn]] void backupNotRetained(int version) {
    throw PondrixError::message("The version-" + std::to_string(version) +
                                " library backup could not be safely retained. Library was not "
                                "changed.");
}

// An existing backup is kept only when it is exactly what would have been written.
void acceptExistingBackup(const std::string& path, const std::string& existing, int version) {
    struct stat status {};
    if (lstatPath(path, &status) != 0) backupNotRetained(version);
    if (!S_ISREG(status.st_mode) || status.st_uid != getuid() || (status.st_mode & 0777) != 0600) {
        backupNotRetained(version);
    }
    // Read through one no-follow descriptor; a failure to read is passed on.
    const std::optional<std::string> contents = readFileNoFollow(path, kLibraryFileLimit);
    if (!contents || *contents != existing) backupNotRetained(version);
}

void keepVersionBackup(const std::string& existing, int version, const std::string& libraryPath) {
    const std::string path = FileLibraryStore::backupPath(libraryPath, version);
    const std::string folderPath = AtomicWrite::folderOf(path);
    const FileHandle folder(::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.isOpen()) throwPosixErrorFromErrno();
    // The backup appears whole or not at all, and never in the place of another file.
    UnpublishedFile backup = UnpublishedFile::in(folder.descriptor(), kLibraryTemporaryPrefix);
    // The creation mode is narrowed by the umask; the backup is owner-only either way.
    if (fileSyscalls().fchmod(backup.handle().descriptor(), S_IRUSR | S_IWUSR) != 0) {
        throwPosixErrorFromErrno();
    }
    backup.handle().writeAll(existing);
    backup.handle().synchronize();
    if (!backup.publishAs(path.substr(path.rfind('/') + 1))) {
        acceptExistingBackup(path, existing, version);
    }
}

}  // namespace

FileLibraryStore::FileLibraryStore(std::string path, double lockWaitSeconds)
    : path_(AtomicWrite::localPath(path).value_or(path)), lockWaitSeconds_(lockWaitSeconds) {}

std::string FileLibraryStore::backupPath(const std::string& libraryPath, int oldVersion) {
    const int version = oldVersion == 3 || oldVersion == 2 ? oldVersion : 1;
    return libraryPath + ".v" + std::to_string(version) + "-backup";
}

std::string FileLibraryStore::lockPath(const std::string& libraryPath) {
    return libraryPath + ".lock";
}

std::optional<FileLock> FileLibraryStore::lockForUpdate() {
    createPrivateFolder(AtomicWrite::folderOf(path_));
    try {
        return FileLock::exclusiveWithin(lockPath(path_), lockWaitSeconds_);
    } catch (const FileLockHeldError& held) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%g", lockWaitSeconds_);
        throw LibraryLockHeldError(held.description() +
                                   " It kept the library locked for more than " + seconds +
                                   " seconds, so Drivlet neither read nor changed the library.");
    } catch (const NotRegularFileError&) {
        // Still something else after the whole wait; the start looks again, as for a holder.
        throw LibraryLockHeldError("The library's lock file " + lockPath(path_) + " is " +
                                   whatStandsAt(lockPath(path_)) +
                                   ", so Drivlet neither read nor changed the library.");
    } catch (const FileLockOpenError& unopenable) {
        // Still not to be opened after the whole wait (its mode, say); looked at again likewise.
        throw LibraryLockHeldError("The library's lock file " + lockPath(path_) +
                                   " could not be opened (" + sentenceBody(unopenable) +
                                   "), so Drivlet neither read nor changed the library.");
    } catch (const PosixError& failed) {
        // Another step failed at once: named all the same, for the user to know which file.
        throw PondrixError::message("The library's lock file " + lockPath(path_) +
                                    " could not be locked (" + sentenceBody(failed) +
                                    "), so Drivlet neither read nor changed the library.");
    }
}

std::optional<std::string> FileLibraryStore::read() {
    if (!swept_) {
        swept_ = true;
        AtomicWrite::removeStaleTemporaries(AtomicWrite::folderOf(path_), kLibraryTemporaryPrefix);
    }
    try {
        return readFileNoFollow(path_, kLibraryFileLimit);
    } catch (const NotRegularFileError&) {
        throw PondrixError::message("The library path is not a regular file.");
    } catch (const FileTooLargeError&) {
        throw PondrixError::message(
            "The library file is larger than 64 MiB, more than any library needs; it was not "
            "read.");
    }
}

void FileLibraryStore::write(const std::string& bytes) {
    replace(bytes, std::nullopt);
}

void FileLibraryStore::writeEncoded(const std::string& bytes, std::int64_t version) {
    replace(bytes, version);
}

std::optional<std::int64_t> FileLibraryStore::versionOf(const std::string& bytes) {
    const Sha256Digest digest = sha256(bytes);
    if (known_ && known_->digest == digest) return known_->version;
    const std::optional<std::int64_t> version = fileVersion(parseContainer(bytes));
    known_ = KnownVersion{digest, version};
    return version;
}

void FileLibraryStore::replace(const std::string& bytes, std::optional<std::int64_t> givenVersion) {
    const std::optional<std::string> existing = read();
    std::optional<std::int64_t> newVersion = givenVersion;
    if (existing) {
        if (const auto oldVersion = versionOf(*existing)) {
            if (!newVersion) newVersion = fileVersion(parseContainer(bytes));
            if (newVersion && *oldVersion >= 1 && *oldVersion <= 3 && *oldVersion < *newVersion &&
                *newVersion <= currentFileVersion) {
                // Prove the old file readable before anything is written.
                LibraryDocumentCodec::decode(*existing);
                keepVersionBackup(*existing, static_cast<int>(*oldVersion), path_);
            }
        }
    }
    createPrivateFolder(AtomicWrite::folderOf(path_));
    AtomicWrite::replaceFile(bytes, path_, kLibraryTemporaryPrefix);
    // Parsed bytes and bytes whose version was given are known from now on; others are parsed
    // when they are next replaced.
    if (newVersion) {
        known_ = KnownVersion{sha256(bytes), newVersion};
    } else {
        known_.reset();
    }
}

std::optional<LibraryFileStamp> FileLibraryStore::stamp() {
    struct stat status {};
    if (lstatPath(path_, &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    const auto nanoseconds = [](const timespec& time) {
        return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
    };
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    LibraryFileStamp stamp;
    stamp.device = status.st_dev;
    stamp.inode = status.st_ino;
    stamp.size = status.st_size;
    stamp.modifiedNanoseconds = nanoseconds(status.st_mtim);
    stamp.changedNanoseconds = nanoseconds(status.st_ctim);
    stamp.settled = nanoseconds(now) - stamp.modifiedNanoseconds >= settleNanoseconds;
    return stamp;
}

}  // namespace drivlet
