#pragma once
// The check that withdraws an inspection's answer when its volume changed meanwhile: the mount
// table must still hold exactly one SMB mount at the record's path and exactly one mount equal
// to the record.

#include "library/mount_record.hpp"
#include "library/mount_table_reading.hpp"

namespace drivlet {

// Throws PondrixError "This mount changed. Refresh its connection details." when the volume
// was unmounted, remounted, doubled or replaced; errors of the table read pass through.
void ensureMountUnchanged(const MountRecord& record, MountTableReading& table);

}  // namespace drivlet
