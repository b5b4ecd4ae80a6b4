#pragma once
// What a walk to a folder found, one component at a time from "/" without following a link: each
// folder's own status up to the first that fails or is no folder, and whether the last holds
// anything. A child process walks (FolderLooks); the folder checks then read it as they would
// read the disk (WalkedFolders), so that they decide by the same rules either way.

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "library/file_system_probe.hpp"

namespace drivlet {

struct FolderWalk {
    struct Step {
        // 0, or the error number of its lstat.
        int error = 0;
        mode_t mode = 0;
        uid_t owner = 0;

        friend bool operator==(const Step&, const Step&) = default;
    };
    // One per component of the path from the first ("/a", "/a/b", …); the last is the one that
    // failed or is no folder when the walk stopped early.
    std::vector<Step> steps;
    // For a path whose every step is a folder: 0 or the error of reading its entries; absent
    // when the walk stopped before.
    std::optional<int> entriesError;
    bool hasEntries = false;

    friend bool operator==(const FolderWalk&, const FolderWalk&) = default;
};

// The disk as a walk to `path` found it: lstat of the path or of a folder on its way, and the
// entries of the path, answered from the walk. A folder past the step where the walk stopped
// reads as lstat would have read it through that step.
class WalkedFolders final : public FileSystemProbe {
  public:
    WalkedFolders(std::string path, FolderWalk walk, uid_t realUserID);

    int linkStatus(const std::string& path, struct stat& status) const override;
    bool directoryHasEntries(const std::string& path) const override;
    uid_t realUserID() const override { return realUserID_; }

  private:
    // The step of `path` (counted from 0), when it is the walked path or a folder on its way.
    std::optional<std::size_t> stepOf(const std::string& path) const;

    std::string path_;
    FolderWalk walk_;
    uid_t realUserID_;
};

}  // namespace drivlet
