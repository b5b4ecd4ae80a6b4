#pragma once
// The volumes around the one whose open files are listed: what the system mounts, and whether
// some of them answer, asked without any thread of this process waiting in a volume.

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/mounts/disk_questions.hpp"
#include "platform/mounts/mountinfo_reader.hpp"

namespace drivlet {

class VolumesAround {
  public:
    virtual ~VolumesAround() = default;
    // Every mount the system lists now, in the kernel's order. Throws PondrixError when the
    // table cannot be read.
    virtual std::vector<platform::MountedFileSystem> mounts() = 0;
    // The mount points of those of `volumes` that did not answer (one of whose requests waited
    // longer than `seconds`, or that are known not to answer), all asked at once.
    virtual std::vector<std::string> notAnswering(const std::vector<platform::AskedVolume>& volumes,
                                                  double seconds) = 0;
    // The processes that ask the disk for an application (platform::askingProcessName): one that
    // waits in a volume holds a private copy of it, which no mount point names.
    virtual std::vector<pid_t> askingProcesses() = 0;
};

// The system's mount table, and its volumes asked through questions to the disk.
class SystemVolumesAround final : public VolumesAround {
  public:
    std::vector<platform::MountedFileSystem> mounts() override;
    std::vector<std::string> notAnswering(const std::vector<platform::AskedVolume>& volumes,
                                          double seconds) override;
    std::vector<pid_t> askingProcesses() override;
};

}  // namespace drivlet
