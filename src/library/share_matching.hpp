#pragma once
// Which mounted volumes belong to a saved share. Everything that shows or reports whether a
// share is mounted goes through this one rule.

#include <vector>

#include "library/mount_record.hpp"
#include "library/share.hpp"

namespace drivlet {

// The mounts of the share's identity at its requested mount path (with or without an account),
// followed, for a default-located share that is the only saved share of its server, share and
// account, by the mounts naming its account at other paths. Each part in record order.
std::vector<MountRecord> matchingMountRecords(const Share& share, const std::vector<Share>& library,
                                              const std::vector<MountRecord>& records);

}  // namespace drivlet
