#pragma once
// The file-system reads of mount-folder inspection: lstat, a shallow no-follow directory
// listing and the process's real user ID. Tests substitute a probe to show ownership that a
// process running as root cannot produce on disk.

#include <sys/stat.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace drivlet {

// A directory that could not be listed; the description names the folder, never its contents.
class FileSystemError : public Error {
  public:
    FileSystemError(std::string path, int code);
    const std::string& path() const { return path_; }
    int code() const { return code_; }

  private:
    std::string path_;
    int code_;
};

class FileSystemProbe {
  public:
    virtual ~FileSystemProbe() = default;

    // lstat of the path (links are not followed): 0 and the status, or the errno of the failure.
    virtual int linkStatus(const std::string& path, struct stat& status) const = 0;

    // The names in a directory, hidden ones included, without "." and "..". The directory is
    // opened without following a link. Throws FileSystemError.
    virtual std::vector<std::string> directoryEntries(const std::string& path) const = 0;

    // The process's real user ID.
    virtual uid_t realUserID() const = 0;
};

class LiveFileSystemProbe : public FileSystemProbe {
  public:
    static std::shared_ptr<const FileSystemProbe> shared();

    int linkStatus(const std::string& path, struct stat& status) const override;
    std::vector<std::string> directoryEntries(const std::string& path) const override;
    uid_t realUserID() const override;
};

}  // namespace drivlet
