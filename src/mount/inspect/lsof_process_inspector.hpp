#pragma once
// The open-files inspector: runs lsof once in its NUL-terminated field output mode for every
// file open on the file system mounted at a record's path, reads that output strictly, and
// withdraws the answer when the volume changed while lsof ran. lsof looks only at what it was
// asked about (lsof_scope.hpp): every other volume is exempted, and the ones it still looks at
// must answer first, so that a volume whose server does not answer never holds it.

#include <memory>
#include <string_view>

#include "library/mount_table_reading.hpp"
#include "mount/inspect/busy_process_inspecting.hpp"
#include "mount/inspect/volumes_around.hpp"
#include "mount/process/command_data_running.hpp"

namespace drivlet {

class LSOFProcessInspector final : public BusyProcessInspecting {
  public:
    // The live tool runner, the system mount table and the system's volumes.
    LSOFProcessInspector();
    LSOFProcessInspector(std::shared_ptr<CommandDataRunning> runner,
                         std::shared_ptr<MountTableReading> table,
                         std::shared_ptr<VolumesAround> volumes);

    // Besides the errors of the tool run, the table and the parser: PondrixError "The volume at
    // <mount point> does not answer, so the applications using it cannot be listed." when the
    // record's volume, or one lsof would look at on the way to it, has not answered within the
    // tool's time; lsof is not started then. When lsof itself runs past its time (held by a file
    // a program elsewhere keeps on a volume that does not answer), PondrixError "The applications
    // using this share cannot be listed: …" instead of the runner's timeout.

    BusyProcessReport inspect(const MountRecord& record, std::stop_token stop) override;

    // Reads "-F0pcfn" output. Throws PondrixError "Process details could not be read. Refresh
    // to try again." for a malformed field sequence, or for bytes after the last field unless
    // `limited` (a cut output may end inside a field).
    static BusyProcessReport parseFieldOutput(std::string_view output, bool limited);

    std::shared_ptr<CommandDataRunning> runner;
    std::shared_ptr<MountTableReading> table;
    std::shared_ptr<VolumesAround> volumes;
};

}  // namespace drivlet
