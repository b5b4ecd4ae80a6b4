#pragma once
// The live connection details: smbutil "statshares" and "multichannel" run side by side, the
// mount table checked before, after and once more at the end, so that an answer never
// describes a volume that was unmounted, remounted or replaced meanwhile.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.hpp"
#include "library/mount_table_reading.hpp"
#include "mount/command_data_running.hpp"
#include "mount/connection_diagnostics_serving.hpp"

namespace drivlet {

class SMBConnectionDiagnostics final : public ConnectionDiagnosticsServing {
  public:
    // The volume name of a mounted path; absent when it cannot be read.
    using VolumeNameReading = std::function<std::optional<std::string>(const std::string& path)>;

    // The composition root passes the live tool runner, the system mount table and the
    // system's reader of Finder volume names.
    SMBConnectionDiagnostics(
        std::shared_ptr<CommandDataRunning> runner, std::shared_ptr<MountTableReading> table,
        VolumeNameReading volumeName,
        std::shared_ptr<const Clock> wallClock = std::make_shared<WallClock>());

    ConnectionDetails details(const MountRecord& record, std::stop_token stop) override;

    std::shared_ptr<CommandDataRunning> runner;
    std::shared_ptr<MountTableReading> table;

  private:
    VolumeNameReading volumeName_;
    std::shared_ptr<const Clock> wallClock_;
};

}  // namespace drivlet
