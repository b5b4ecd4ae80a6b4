#include "base/atomic_write.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string_view>

#include "base/file_syscalls.hpp"
#include "base/posix_error.hpp"
#include "base/smb_url.hpp"
#include "base/uuid.hpp"

namespace drivlet::AtomicWrite {

namespace {

constexpr int maximumNameAttempts = 8;

// A writer creates its temporary and only then locks it. A sweep that took a file of that age
// for a leftover would lock it first and make the writer give the name up; under load that can
// happen to every name a writer tries. Only a temporary unmodified for this long is a leftover.
constexpr time_t minimumLeftoverAgeSeconds = 10;

// Whether the file was modified within the last minimumLeftoverAgeSeconds, or later than now
// (the clock was set back): the temporary of a write that may still be starting.
bool isRecent(const struct stat& status) noexcept {
    struct timespec now {};
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return true;
    return status.st_mtim.tv_sec > now.tv_sec - minimumLeftoverAgeSeconds;
}

// Removes the entry `name` of the folder when it is a regular file of this user that nobody
// holds locked, checking under the lock that the name still refers to the file examined. System
// calls alone.
void removeWhenStale(int folder, const char* name) noexcept {
    const int descriptor =
        ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0) return;
    struct stat opened {};
    struct stat named {};
    // A writer holds its temporary locked (flock) from its creation to its move into place.
    if (::fstat(descriptor, &opened) == 0 && S_ISREG(opened.st_mode) &&
        opened.st_uid == ::getuid() && !isRecent(opened) &&
        ::flock(descriptor, LOCK_EX | LOCK_NB) == 0 &&
        ::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == opened.st_dev && named.st_ino == opened.st_ino) {
        ::unlinkat(folder, name, 0);
    }
    ::close(descriptor);
}

// The new temporary file `descriptor` (or -1 with errno set, passed on) locked, so that a sweep
// passes it by: the descriptor, or -1 with errno EEXIST when a sweep took it first.
int lockedTemporary(int descriptor) {
    if (descriptor < 0) return descriptor;
    // A sweep that locked the file first removes it (or did already: no link is left).
    struct stat status {};
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0 || ::fstat(descriptor, &status) != 0 ||
        status.st_nlink == 0) {
        ::close(descriptor);
        errno = EEXIST;
        return -1;
    }
    return descriptor;
}

}  // namespace

std::string folderOf(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const std::size_t slash = trimmed.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return trimmed.substr(0, slash);
}

std::optional<std::string> localPath(std::string_view targetURL) {
    std::optional<std::string> path;
    if (targetURL.starts_with('/')) {
        path = std::string(targetURL);
    } else {
        constexpr std::string_view scheme = "file://";
        if (targetURL.size() < scheme.size()) return std::nullopt;
        for (std::size_t i = 0; i < scheme.size(); ++i) {
            char c = targetURL[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != scheme[i]) return std::nullopt;
        }
        std::string_view rest = targetURL.substr(scheme.size());
        const std::size_t pathStart = rest.find('/');
        if (pathStart == std::string_view::npos) return std::nullopt;
        const std::string_view host = rest.substr(0, pathStart);
        if (!host.empty() && host != "localhost") return std::nullopt;
        std::string_view encoded = rest.substr(pathStart);
        if (encoded.find_first_of("?#") != std::string_view::npos) return std::nullopt;
        path = drivlet::percentDecodedBytes(encoded);
    }
    if (!path || path->find('\0') != std::string::npos || *path == "/") return std::nullopt;
    return path;
}

int openTemporaryFile(const std::string& path) {
    return lockedTemporary(fileSyscalls().open(
        path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
}

int openTemporaryFileIn(int folder, const std::string& name) {
    return lockedTemporary(
        ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
}

std::string temporaryName(std::string_view temporaryPrefix) {
    return std::string(temporaryPrefix) + Uuid::random().text() + ".tmp";
}

std::pair<FileHandle, std::string> createTemporary(
    std::string_view temporaryPrefix, const std::function<int(const std::string& name)>& create) {
    for (int attempt = 0; attempt < maximumNameAttempts; ++attempt) {
        std::string name = temporaryName(temporaryPrefix);
        const int descriptor = create(name);
        if (descriptor >= 0) return {FileHandle(descriptor), std::move(name)};
        if (errno != EEXIST) throwPosixErrorFromErrno();
    }
    throw PosixError(EEXIST);
}

FileHandle keepTemporaryLocked(const FileHandle& handle) noexcept {
    return FileHandle(::fcntl(handle.descriptor(), F_DUPFD_CLOEXEC, 0));
}

bool isTemporaryName(std::string_view name, std::string_view temporaryPrefix) noexcept {
    constexpr std::string_view suffix = ".tmp";
    constexpr std::size_t uuidLength = 36;
    if (name.size() != temporaryPrefix.size() + uuidLength + suffix.size()) return false;
    if (!name.starts_with(temporaryPrefix) || !name.ends_with(suffix)) return false;
    const std::string_view uuid = name.substr(temporaryPrefix.size(), uuidLength);
    for (std::size_t i = 0; i < uuid.size(); ++i) {
        const char c = uuid[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

void removeStaleTemporaries(const std::string& folder, std::string_view temporaryPrefix) noexcept {
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) return;
    removeStaleTemporariesIn(descriptor, temporaryPrefix, {});
    ::close(descriptor);
}

void removeStaleTemporariesIn(int folder, std::string_view temporaryPrefix,
                              std::span<const std::string> kept) noexcept {
    // The listing is read from its start through a descriptor of its own, a batch at a time.
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return;
    alignas(dirent64) char batch[8192];
    for (;;) {
        const ssize_t size = ::getdents64(listing, batch, sizeof batch);
        if (size <= 0) break;
        for (ssize_t offset = 0; offset < size;) {
            const auto* entry = reinterpret_cast<const dirent64*>(batch + offset);
            offset += entry->d_reclen;
            const std::string_view name = entry->d_name;
            if (!isTemporaryName(name, temporaryPrefix)) continue;
            bool isKept = false;
            for (const std::string& keptName : kept) isKept = isKept || keptName == name;
            if (!isKept) removeWhenStale(folder, entry->d_name);
        }
    }
    ::close(listing);
}

int moveIntoPlace(const std::string& temporaryPath, const std::string& targetPath) {
    return fileSyscalls().rename(temporaryPath.c_str(), targetPath.c_str());
}

void discardTemporaryFile(FileHandle& handle, const std::string& temporaryPath) noexcept {
    handle.closeIgnoringErrors();
    fileSyscalls().unlink(temporaryPath.c_str());
}

void replaceFile(std::string_view data, const std::string& targetPath,
                 std::string_view temporaryPrefix, const std::function<bool()>& mayMove) {
    const std::string folder = folderOf(targetPath);
    const std::string prefix = folder == "/" ? "/" : folder + "/";
    auto [handle, name] = createTemporary(temporaryPrefix, [&](const std::string& candidate) {
        return openTemporaryFile(prefix + candidate);
    });
    const std::string temporaryPath = prefix + name;
    const FileHandle locked = keepTemporaryLocked(handle);
    // Mode, write, sync, close, rename: the target name never refers to a file that is
    // incomplete, unsynced or readable by others.
    try {
        if (fileSyscalls().fchmod(handle.descriptor(), 0600) != 0) throwPosixErrorFromErrno();
        handle.writeAll(data);
        handle.synchronize();
        handle.close();
        if (mayMove && !mayMove()) throw PosixError(ECANCELED);
        if (moveIntoPlace(temporaryPath, targetPath) != 0) throwPosixErrorFromErrno();
    } catch (...) {
        discardTemporaryFile(handle, temporaryPath);
        throw;
    }
}

}  // namespace drivlet::AtomicWrite
