#pragma once
// The file-system reads of mount-folder inspection: lstat, whether a folder (opened without
// following a link) holds anything, and the process's real user ID. Tests substitute a probe to
// show ownership that a process running as root cannot produce on disk.
//
// The live probe reads in the calling thread, or, given a group of volume questions
// (askingThrough), by a child process for each read: a folder on the way that lies on a volume
// whose server does not answer then holds a child, never a thread of this process, and taking the
// group's questions back (a newer look, the look's owner gone, an unmount of that volume) ends the
// read at once.

#include <sys/stat.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <utility>

#include "base/error.hpp"

namespace drivlet {

namespace platform {
class VolumeQuestionGroup;
}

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

    // The same probe with every read of the disk put as a question of `askers`, to a child
    // process; none when this probe cannot read so (it then reads as it is).
    virtual std::shared_ptr<const FileSystemProbe> askingThrough(
        std::shared_ptr<platform::VolumeQuestionGroup> askers) const {
        (void)askers;
        return nullptr;
    }
};

class LiveFileSystemProbe : public FileSystemProbe {
  public:
    LiveFileSystemProbe() = default;
    // Every read is a question of `askers`: it fails with ECANCELED (a FileSystemError for a
    // listing) once that question is taken back or the group is closed.
    explicit LiveFileSystemProbe(std::shared_ptr<platform::VolumeQuestionGroup> askers)
        : askers_(std::move(askers)) {}

    static std::shared_ptr<const FileSystemProbe> shared();

    int linkStatus(const std::string& path, struct stat& status) const override;
    bool directoryHasEntries(const std::string& path) const override;
    uid_t realUserID() const override;
    std::shared_ptr<const FileSystemProbe> askingThrough(
        std::shared_ptr<platform::VolumeQuestionGroup> askers) const override {
        return std::make_shared<LiveFileSystemProbe>(std::move(askers));
    }

  private:
    std::shared_ptr<platform::VolumeQuestionGroup> askers_;
};

}  // namespace drivlet
