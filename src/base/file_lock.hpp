#pragma once
// An exclusive lock on a side file, held between processes for the life of the object: the
// stores of owned files hold it from the read that an update starts from to the write that ends
// it, so that no process writes over what another wrote in between. The lock file is created
// (mode 0600, a final link not followed) and never removed: removing it would let two processes
// lock two different files of one name.

#include <string>

#include "base/file_handle.hpp"

namespace drivlet {

class FileLock {
  public:
    // Waits until the lock on the file at `path` is this process's. Throws NotRegularFileError
    // when something other than a regular file is there, PosixError for a failed step.
    static FileLock exclusive(const std::string& path);

    FileLock(FileLock&&) noexcept = default;
    FileLock& operator=(FileLock&&) noexcept = default;

  private:
    explicit FileLock(FileHandle handle) : handle_(std::move(handle)) {}
    FileHandle handle_;  // closing it lets go of the lock
};

}  // namespace drivlet
