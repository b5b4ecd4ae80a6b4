#pragma once
// Where shares are mounted: the destination folder of each share, proof that the destinations
// of one request are distinct, and the inspection of a destination before it is used or
// created. Only reads: nothing here changes the disk.
//
// A destination may lie below a volume whose server holds every request, so the disk is not read
// in the calling thread where a server may be on the way: each such check makes one look at its
// path (FolderLooks: a child process walks it, counted against the volume it waits in), waits for
// it while each of its requests answers within the look's deadline, and decides from what the
// walk found by the same rules as a read of the disk would. A path on local disk or memory volumes
// alone is read in the calling thread. A check whose look got no answer in time fails with the
// words of a timed-out look, as a failure that may pass (timedOut).

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "library/file_system_probe.hpp"
#include "library/folder_looks.hpp"
#include "library/folder_walk.hpp"
#include "library/share.hpp"

namespace drivlet {

// The folder under which default mount folders live.
inline constexpr std::string_view volumesDirectory = "/Volumes";

// Mount points of every file system in the mount table (any type).
using OccupiedPaths = std::set<std::string>;

// What keeps a Mount At path from being canonical, in the order a user mends a typed path.
enum class MountAtPathFault {
    empty,             // nothing at all
    notAbsolute,       // does not begin with "/"
    root,              // exactly "/"
    controlCharacter,  // Unicode Cc or Cf
    backslash,         // "\" anywhere
    doubleSlash,       // "//", an empty component
    dotComponent,      // a component "." or ".."
    trailingSlash,     // ends with "/"
};

class MountDestinations {
  public:
    // `volumesRoot` stands for "/Volumes" (tests use a folder of their own). The disk is read
    // by `looks`, and a walk seen through `probe` (FileSystemProbe::walked); without looks,
    // `probe` is read as it is, in the calling thread (tests that make up a disk of their own).
    explicit MountDestinations(
        std::string volumesRoot = std::string(volumesDirectory),
        std::shared_ptr<const FileSystemProbe> probe = LiveFileSystemProbe::shared(),
        std::shared_ptr<FolderLooks> looks = FolderLooks::live());

    // The display name when the mount folder name equals the SMB share name, else the mount
    // folder name.
    static std::string defaultFolder(const Share& share);

    // One destination per share, in order; throws PondrixError at the first problem.
    std::vector<std::string> mountDestinations(const std::vector<Share>& shares) const;

    // The first fault that keeps the path from being absolute, canonical and free of "\" and
    // control characters; none for a path that is. The one rule for the form of a Mount At path.
    static std::optional<MountAtPathFault> mountAtPathFault(std::string_view path);

    // Throws PondrixError when the path has a fault (mountAtPathFault).
    static void checkMountAtPath(std::string_view path);

    // Throws PondrixError unless the root is a root-owned directory without group or other
    // write permission.
    void checkVolumesDirectory() const;

    // True when the folder is missing and must be created, false when it exists, belongs to the
    // user and is empty. Throws PondrixError or FileSystemError.
    bool inspectMountFolder(const std::string& path, const OccupiedPaths& occupied) const;

    // As inspectMountFolder for a Mount At path; only a folder directly under the root may be
    // missing, any other must already exist on a path of safe real directories. A folder on the
    // way that cannot be read (a volume whose server died, a folder the user may not enter) is
    // said with the system's reason; only one that does not exist "must already exist".
    bool checkMountAtFolder(const std::string& path, const OccupiedPaths& occupied) const;

    // A path that begins with the root and "/" and whose rest is non-empty without "/".
    bool isDirectChildOfVolumes(std::string_view path) const;

    // The same destinations, reading the disk as a walk to `path` found it
    // (FileSystemProbe::walked): their checks of that path decide without touching the disk.
    MountDestinations walked(const std::string& path, const FolderWalk& walk) const;

  private:
    // These destinations reading the disk as one look at `path` finds it (walked), or as they
    // read it when they have no looks. Throws MountFailure (timedOut) when a request of the look
    // does not answer in time.
    MountDestinations lookedAt(const std::string& path) const;
    // The checks, each on the reading it is called on.
    void checkVolumesDirectoryAsRead() const;
    bool inspectMountFolderAsRead(const std::string& path, const OccupiedPaths& occupied) const;
    bool checkMountAtFolderAsRead(const std::string& path, const OccupiedPaths& occupied) const;

    std::string root_;
    std::shared_ptr<const FileSystemProbe> probe_;
    std::shared_ptr<FolderLooks> looks_;
};

}  // namespace drivlet
