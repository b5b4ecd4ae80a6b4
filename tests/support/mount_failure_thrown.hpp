#pragma once
// The MountFailure a call throws, for tests that check its reason, message and output; a test
// failure when the call throws none.

#include <gtest/gtest.h>

#include "library/connection_event_reason.hpp"
#include "library/mount_failure.hpp"

namespace drivlet::testing {

template <typename F>
MountFailure mountFailure(F&& call) {
    try {
        call();
    } catch (const MountFailure& failure) {
        return failure;
    }
    ADD_FAILURE() << "no MountFailure";
    return MountFailure(ConnectionEventReason::unknown, "");
}

}  // namespace drivlet::testing
