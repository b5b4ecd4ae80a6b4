#pragma once
// The right to act on a set of share identities, granted all or nothing by the operation
// coordinator and handed back when the operation ends.

#include <set>

#include "base/uuid.hpp"
#include "reconnect/mount_operation_key.hpp"

namespace drivlet {

struct MountOperationLease {
    Uuid id;  // fresh for every lease
    std::set<MountOperationKey> keys;

    friend bool operator==(const MountOperationLease&, const MountOperationLease&) = default;
};

}  // namespace drivlet
