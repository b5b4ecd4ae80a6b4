#pragma once
// An exclusive lock on a side file, held between processes for the life of the object: the
// stores of owned files hold it from the read that an update starts from to the write that ends
// it, so that no process writes over what another wrote in between. The lock file is created
// (mode 0600, a final link not followed) and never removed: removing it would let two processes
// lock two different files of one name.

#include <sys/types.h>

#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/file_handle.hpp"
#include "base/posix_error.hpp"

namespace drivlet {

class FileLock {
  public:
    // Waits until the lock on the file at `path` is this process's. Throws NotRegularFileError
    // when something other than a regular file is there (a link, a folder, a socket, a named
    // pipe), FileLockOpenError when the file cannot be opened (its mode, say), PosixError for
    // another failed step.
    static FileLock exclusive(const std::string& path);
    // As exclusive, but waits at most `seconds`; then throws FileLockHeldError. Something other
    // than a regular file at the path, or a file that cannot be opened, is looked at again in
    // the meantime, and what was wrong at the last look is thrown once the wait is over.
    static FileLock exclusiveWithin(const std::string& path, double seconds);

    FileLock(FileLock&&) noexcept = default;
    FileLock& operator=(FileLock&&) noexcept = default;

  private:
    explicit FileLock(FileHandle handle) : handle_(std::move(handle)) {}
    FileHandle handle_;  // closing it lets go of the lock
};

// The lock file could not be opened (or made); code() is the system's reason.
class FileLockOpenError : public PosixError {
  public:
    using PosixError::PosixError;
};

// Another process kept the lock for longer than the wait allowed.
class FileLockHeldError : public Error {
  public:
    // `holders`: the processes that the system's lock table shows holding the file's lock (none
    // when it shows none that this process may see).
    FileLockHeldError(std::string path, std::vector<pid_t> holders);

    const std::string& path() const { return path_; }
    const std::vector<pid_t>& holders() const { return holders_; }

  private:
    std::string path_;
    std::vector<pid_t> holders_;
};

// The processes that hold a whole-file lock (flock) on the file with this device and inode, as
// the system's lock table (/proc/locks) shows them; processes waiting for it are left out.
std::vector<pid_t> fileLockHolders(dev_t device, ino_t inode);

// The system's lock table's holders of the file (device, inode), from its text.
std::vector<pid_t> fileLockHoldersIn(std::string_view lockTable, dev_t device, ino_t inode);

}  // namespace drivlet
