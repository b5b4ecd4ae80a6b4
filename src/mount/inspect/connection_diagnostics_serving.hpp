#pragma once
// Reading the SMB connection details of a mounted volume.

#include <stop_token>

#include "library/mount_record.hpp"
#include "mount/inspect/connection_details.hpp"

namespace drivlet {

class ConnectionDiagnosticsServing {
  public:
    virtual ~ConnectionDiagnosticsServing() = default;

    // Throws PondrixError (the mount changed, details unavailable or unreadable), the mount
    // table's errors, CommandDataError of the session-state run, CancellationError, and
    // ConnectionDetailsUnsupported where the system cannot report a session at all.
    virtual ConnectionDetails details(const MountRecord& record, std::stop_token stop) = 0;
};

}  // namespace drivlet
