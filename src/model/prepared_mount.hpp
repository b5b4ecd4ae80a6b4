#pragma once
// One share of a connect request with the manualMount lease the request holds for it from the
// moment it is prepared until its mount run ends.

#include "library/share.hpp"
#include "reconnect/mount_operation_lease.hpp"

namespace drivlet {

struct PreparedMount {
    Share share;
    MountOperationLease lease;
};

}  // namespace drivlet
