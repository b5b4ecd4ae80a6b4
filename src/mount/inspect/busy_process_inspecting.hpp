#pragma once
// Listing the processes that hold files open on a mounted SMB volume.

#include <stop_token>

#include "library/mount_record.hpp"
#include "mount/inspect/busy_process_report.hpp"

namespace drivlet {

class BusyProcessInspecting {
  public:
    virtual ~BusyProcessInspecting() = default;

    // Throws PondrixError (the mount changed, or the tool's output could not be read), the
    // mount table's errors, CommandDataError of the tool run and CancellationError.
    virtual BusyProcessReport inspect(const MountRecord& record, std::stop_token stop) = 0;
};

}  // namespace drivlet
