/*
 * Reads the facts about folders straight from the disk with lstat, open and getdents64, and turns
 * a failed listing into a sentence for the user. Reading a status reports failure as an errno
 * value, while listing a folder throws FileSystemError, which keeps the path and code beside the
 * text. A walk recorded elsewhere is wrapped as another probe, so callers can put the same
 * questions to it.
 */
#include "library/file_system_probe.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "library/folder_walk.hpp"

namespace drivlet {
namespace {

// For "/mnt/nas//" the trailing slashes bring end from 10 to 8, the last slash before that is at
// 4, and the three characters from 5 give "nas". A name without a slash comes back whole.
std::string lastComponent(const std::string& path) {
    auto end = path.size();
    while (end > 1 && path[end - 1] == '/') --end;
    const auto slash = path.rfind('/', end - 1);
    return slash == std::string::npos ? path.substr(0, end)
                                      : path.substr(slash + 1, end - slash - 1);
}

std::string describe(const std::string& path, int code) {
    const auto name = "“" + lastComponent(path) + "”";
    switch (code) {
        case ENOENT:
            return "The folder " + name + " doesn’t exist.";
        case EACCES:
        case EPERM:
            return "The folder " + name +
                   " couldn’t be opened because you don’t have permission to view it.";
        default:
            return "The folder " + name + " couldn’t be opened.";
    }
}

}  // namespace

// The base class is initialised first, so describe reads the path before it is moved into path_.
FileSystemError::FileSystemError(std::string path, int code)
    : Error(describe(path, code)), path_(std::move(path)), code_(code) {}

std::shared_ptr<const FileSystemProbe> LiveFileSystemProbe::shared() {
    static const auto probe = std::make_shared<const LiveFileSystemProbe>();
    return probe;
}

std::shared_ptr<const FileSystemProbe> FileSystemProbe::walked(const std::string& path,
                                                               const FolderWalk& walk) const {
    return std::make_shared<WalkedFolders>(path, walk, realUserID());
}

int LiveFileSystemProbe::linkStatus(const std::string& path, struct stat& status) const {
    return ::lstat(path.c_str(), &status) == 0 ? 0 : errno;
}

bool LiveFileSystemProbe::directoryHasEntries(const std::string& path) const {
    // A link as the last component or anything that is not a directory makes open fail, and the
    // failure is thrown with its errno.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) throw FileSystemError(path, errno);
    // A few entries per read, never the whole folder as a buffered directory stream would take
    // (up to a megabyte of names at once on some file systems); "." and ".." come in any order.
    alignas(dirent64) char buffer[4096];
    while (true) {
        const ssize_t count = ::getdents64(fd, buffer, sizeof buffer);
        if (count <= 0) {
            // errno is saved first because close may overwrite it. A count of 0 is the end of the
            // folder, reached only when no other entry was seen.
            const int error = count < 0 ? errno : 0;
            ::close(fd);
            if (error != 0) throw FileSystemError(path, error);
            return false;
        }
        for (ssize_t offset = 0; offset < count;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + offset);
            const std::string_view name = entry->d_name;
            if (name != "." && name != "..") {
                ::close(fd);
                return true;
            }
            // Records vary in length with their names, so each one tells how far away the next
            // begins.
            offset += entry->d_reclen;
        }
    }
}

uid_t LiveFileSystemProbe::realUserID() const {
    return ::getuid();
}

}  // namespace drivlet
