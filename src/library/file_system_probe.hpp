#pragma once
// The file-system reads of mount-folder inspection: lstat, whether a folder (opened without
// following a link) holds anything, and the process's real user ID. Tests substitute a probe to
// show ownership that a process running as root cannot produce on disk.
//
// The live probe reads in the calling thread. What a child process found on its walk to a folder
// (FolderWalk) is read through walked(): the same checks then decide from it, without touching
// the disk.

#include <sys/stat.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <utility>

#include "base/error.hpp"

namespace drivlet {

struct FolderWalk;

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

    // Whether a directory holds any entry other than "." and "..", hidden ones included. The
    // directory is opened without following a link, and read only up to its first such entry:
    // a folder of a hundred thousand names costs as little as an empty one. Throws
    // FileSystemError.
    virtual bool directoryHasEntries(const std::string& path) const = 0;

    // The process's real user ID.
    virtual uid_t realUserID() const = 0;

    // The disk as a walk to `path` found it, as this probe would read it (WalkedFolders, with
    // this probe's real user ID).
    virtual std::shared_ptr<const FileSystemProbe> walked(const std::string& path,
                                                          const FolderWalk& walk) const;
};

class LiveFileSystemProbe : public FileSystemProbe {
  public:
    LiveFileSystemProbe() = default;

    static std::shared_ptr<const FileSystemProbe> shared();

    int linkStatus(const std::string& path, struct stat& status) const override;
    bool directoryHasEntries(const std::string& path) const override;
    uid_t realUserID() const override;
};

}  // namespace drivlet
