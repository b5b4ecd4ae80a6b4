#pragma once
// The open-files inspector: runs lsof once in its NUL-terminated field output mode for every
// file open on the file system mounted at a record's path, reads that output strictly, and
// withdraws the answer when the volume changed while lsof ran.

#include <memory>
#include <string_view>

#include "library/mount_table_reading.hpp"
#include "mount/inspect/busy_process_inspecting.hpp"
#include "mount/process/command_data_running.hpp"

namespace drivlet {

class LSOFProcessInspector final : public BusyProcessInspecting {
  public:
    // The live tool runner and the system mount table.
    LSOFProcessInspector();
    LSOFProcessInspector(std::shared_ptr<CommandDataRunning> runner,
                         std::shared_ptr<MountTableReading> table);

    BusyProcessReport inspect(const MountRecord& record, std::stop_token stop) override;

    // Reads "-F0pcfn" output. Throws PondrixError "Process details could not be read. Refresh
    // to try again." for a malformed field sequence, or for bytes after the last field unless
    // `limited` (a cut output may end inside a field).
    static BusyProcessReport parseFieldOutput(std::string_view output, bool limited);

    std::shared_ptr<CommandDataRunning> runner;
    std::shared_ptr<MountTableReading> table;
};

}  // namespace drivlet
