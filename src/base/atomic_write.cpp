#include "base/atomic_write.hpp"

#include <fcntl.h>

#include <cerrno>

#include "base/file_syscalls.hpp"
#include "base/posix_error.hpp"
#include "base/smb_url.hpp"
#include "base/uuid.hpp"

namespace drivlet::AtomicWrite {

namespace {

constexpr int maximumNameAttempts = 8;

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
    return fileSyscalls().open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                               0600);
}

int moveIntoPlace(const std::string& temporaryPath, const std::string& targetPath) {
    return fileSyscalls().rename(temporaryPath.c_str(), targetPath.c_str());
}

void discardTemporaryFile(FileHandle& handle, const std::string& temporaryPath) noexcept {
    handle.closeIgnoringErrors();
    fileSyscalls().unlink(temporaryPath.c_str());
}

void replaceFile(std::string_view data, const std::string& targetPath,
                 std::string_view temporaryPrefix) {
    const std::string folder = folderOf(targetPath);

    std::string temporaryPath;
    int descriptor = -1;
    for (int attempt = 0; attempt < maximumNameAttempts; ++attempt) {
        temporaryPath = folder + (folder == "/" ? "" : "/") + std::string(temporaryPrefix) +
                        Uuid::random().text() + ".tmp";
        descriptor = openTemporaryFile(temporaryPath);
        if (descriptor >= 0) break;
        if (errno != EEXIST) throwPosixErrorFromErrno();
    }
    if (descriptor < 0) throw PosixError(EEXIST);

    FileHandle handle(descriptor);
    // Mode, write, sync, close, rename: the target name never refers to a file that is
    // incomplete, unsynced or readable by others.
    try {
        if (fileSyscalls().fchmod(handle.descriptor(), 0600) != 0) throwPosixErrorFromErrno();
        handle.writeAll(data);
        handle.synchronize();
        handle.close();
        if (moveIntoPlace(temporaryPath, targetPath) != 0) throwPosixErrorFromErrno();
    } catch (...) {
        discardTemporaryFile(handle, temporaryPath);
        throw;
    }
}

}  // namespace drivlet::AtomicWrite
