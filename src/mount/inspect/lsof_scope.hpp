#pragma once
// What lsof may look at when it lists the files open on one volume. lsof looks at the mount point
// of every volume in the table and at every file a process holds, and a look at a volume whose
// server does not answer waits with no end (a kill cannot end it): a volume it is told to exempt
// it never looks at. It matches an exempted mount point against a file's path by its leading
// bytes alone, so a mount point that the asked folder's path starts with ("/media/a" for
// "/media/a-1" as for "/media/a/b") cannot be exempted without hiding the asked volume's own
// files: those volumes, with the asked one itself, must answer before lsof is started.

#include <string>
#include <vector>

#include "platform/mounts/disk_questions.hpp"
#include "platform/mounts/mountinfo_reader.hpp"

namespace drivlet {

struct LsofScope {
    // The mount points lsof is told to exempt, each once, in table order.
    std::vector<std::string> exempted;
    // The volumes lsof still looks at (besides the root's), each once, in table order: the
    // volumes at `path` and at every mount point it starts with.
    std::vector<platform::AskedVolume> mustAnswer;
};

// The scope of a listing of the volume at `path` (the mount point, as the kernel writes it)
// among the mounts `rows`.
LsofScope lsofScopeFor(const std::vector<platform::MountedFileSystem>& rows,
                       const std::string& path);

}  // namespace drivlet
