/*
 * Compares clock readings with fixed limits, keeping no state.
 */
#include "platform/lifecycle/wake_rules.hpp"

namespace drivlet::platform {

bool sleptBetween(double previousSuspended, double currentSuspended) {
    return currentSuspended - previousSuspended > kSuspendGrowthThreshold;
}

// With a wake delivered at 100, 109 is a repeat and 110 is new.
bool isNewWake(std::optional<double> lastDelivered, double now) {
    return !lastDelivered || !(now - *lastDelivered < kWakeCoalescingInterval);
}

}  // namespace drivlet::platform
