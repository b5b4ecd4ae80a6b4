#include "base/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "base/posix_error.hpp"
#include "base/private_file.hpp"

namespace drivlet {

namespace {

FileHandle openLockFile(const std::string& path) {
    const int descriptor =
        ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        // A link, a folder, and a socket (which no process can open) are no lock file; a named
        // pipe opens and is told apart below.
        if (errno == ELOOP || errno == EISDIR || errno == ENXIO) throw NotRegularFileError();
        throw FileLockOpenError(errno);
    }
    FileHandle handle(descriptor);
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) throwPosixErrorFromErrno();
    if (!S_ISREG(status.st_mode)) throw NotRegularFileError();
    return handle;
}

// Whether `path` still names the file open at `descriptor`. A lock on a file that was removed
// or replaced since it was opened excludes nobody who opens the path now.
bool pathNamesOpenFile(const std::string& path, int descriptor) {
    struct stat open {};
    struct stat named {};
    if (::fstat(descriptor, &open) != 0) throwPosixErrorFromErrno();
    if (::lstat(path.c_str(), &named) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return false;
        throwPosixErrorFromErrno();
    }
    return named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

double lockClockNow() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::string holdersText(const std::string& path, const std::vector<pid_t>& holders) {
    std::string text = "The lock " + path + " is held by ";
    if (holders.empty()) return text + "a process that this one cannot see.";
    for (std::size_t index = 0; index < holders.size(); ++index) {
        if (index > 0) text += ", ";
        text += "process " + std::to_string(holders[index]);
        std::ifstream comm("/proc/" + std::to_string(holders[index]) + "/comm");
        std::string name;
        if (comm && std::getline(comm, name) && !name.empty()) text += " (" + name + ")";
    }
    return text + ".";
}

}  // namespace

FileLock FileLock::exclusive(const std::string& path) {
    for (;;) {
        FileHandle handle = openLockFile(path);
        while (::flock(handle.descriptor(), LOCK_EX) != 0) {
            if (errno != EINTR) throwPosixErrorFromErrno();
        }
        // Replaced or removed while this process waited: the lock that counts is the one on
        // the file the path names now.
        if (pathNamesOpenFile(path, handle.descriptor())) return FileLock(std::move(handle));
    }
}

FileLock FileLock::exclusiveWithin(const std::string& path, double seconds) {
    const double deadline = lockClockNow() + seconds;
    // The holder of a library or activity lock keeps it for one read and write: a short pause
    // between tries is soon enough. Something other than a regular file at the path (a link
    // put there while files are moved about), or a file that cannot be opened until its mode is
    // mended, is looked at again in the same way, and so is a file that the path stopped naming
    // while this process waited for its lock.
    auto pause = std::chrono::milliseconds(5);
    std::optional<FileHandle> handle;
    for (;;) {
        if (!handle) {
            try {
                handle = openLockFile(path);
            } catch (const NotRegularFileError&) {
                if (lockClockNow() >= deadline) throw;
            } catch (const FileLockOpenError&) {
                if (lockClockNow() >= deadline) throw;
            }
        }
        if (handle) {
            if (::flock(handle->descriptor(), LOCK_EX | LOCK_NB) == 0) {
                if (pathNamesOpenFile(path, handle->descriptor()))
                    return FileLock(std::move(*handle));
                handle.reset();
            } else if (errno == EINTR) {
                continue;
            } else if (errno != EWOULDBLOCK) {
                throwPosixErrorFromErrno();
            } else if (!pathNamesOpenFile(path, handle->descriptor())) {
                handle.reset();
            } else if (lockClockNow() >= deadline) {
                struct stat status {};
                if (::fstat(handle->descriptor(), &status) != 0) throwPosixErrorFromErrno();
                throw FileLockHeldError(path, fileLockHolders(status.st_dev, status.st_ino));
            }
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(100));
    }
}

FileLockHeldError::FileLockHeldError(std::string path, std::vector<pid_t> holders)
    : Error(holdersText(path, holders)), path_(std::move(path)), holders_(std::move(holders)) {}

std::vector<pid_t> fileLockHoldersIn(std::string_view lockTable, dev_t device, ino_t inode) {
    // "1: FLOCK  ADVISORY  WRITE 4242 00:2f:1234 0 EOF"; a waiter's line has "->" after the
    // number. The device is major:minor in hexadecimal, the inode in decimal.
    char wanted[64];
    std::snprintf(wanted, sizeof wanted, "%02x:%02x:%llu", major(device), minor(device),
                  static_cast<unsigned long long>(inode));
    std::vector<pid_t> holders;
    std::istringstream lines{std::string(lockTable)};
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string number, kind, mode, access, pid, file;
        if (!(fields >> number >> kind) || kind == "->") continue;
        if (kind != "FLOCK" || !(fields >> mode >> access >> pid >> file)) continue;
        if (file != wanted) continue;
        char* end = nullptr;
        const long value = std::strtol(pid.c_str(), &end, 10);
        if (end == pid.c_str() || *end != '\0' || value <= 0) continue;
        const auto holder = static_cast<pid_t>(value);
        if (std::find(holders.begin(), holders.end(), holder) == holders.end())
            holders.push_back(holder);
    }
    return holders;
}

std::vector<pid_t> fileLockHolders(dev_t device, ino_t inode) {
    std::ifstream table("/proc/locks");
    if (!table) return {};
    std::ostringstream text;
    text << table.rdbuf();
    return fileLockHoldersIn(text.str(), device, inode);
}

}  // namespace drivlet
