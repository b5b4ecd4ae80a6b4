#pragma once
// The live connection details: smbutil "statshares" and "multichannel" run side by side, the
// mount table checked before, after and once more at the end, so that an answer never
// describes a volume that was unmounted, remounted or replaced meanwhile.

#include <memory>

#include "base/clock.hpp"
#include "library/mount_table_reading.hpp"
#include "mount/inspect/connection_diagnostics_serving.hpp"
#include "mount/process/command_data_running.hpp"
#include "mount/routes/finder_volume_name_reading.hpp"

namespace drivlet {

class SMBConnectionDiagnostics final : public ConnectionDiagnosticsServing {
  public:
    // The live tool runner, the system mount table and the system's volume names.
    SMBConnectionDiagnostics();
    SMBConnectionDiagnostics(
        std::shared_ptr<CommandDataRunning> runner, std::shared_ptr<MountTableReading> table,
        std::shared_ptr<FinderVolumeNameReading> volumeNames,
        std::shared_ptr<const Clock> wallClock = std::make_shared<WallClock>());

    ConnectionDetails details(const MountRecord& record, std::stop_token stop) override;

    std::shared_ptr<CommandDataRunning> runner;
    std::shared_ptr<MountTableReading> table;

  private:
    std::shared_ptr<FinderVolumeNameReading> volumeNames_;
    std::shared_ptr<const Clock> wallClock_;
};

}  // namespace drivlet
