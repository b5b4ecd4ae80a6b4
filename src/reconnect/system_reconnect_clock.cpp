#include "reconnect/system_reconnect_clock.hpp"

#include "base/clock.hpp"

namespace drivlet {
namespace {

const ContinuousClock kContinuous;

// A free function, so the suspended frame holds no pointer to the clock object.
Task<> sleepOnContinuousClock(double seconds) {
    co_await drivlet::sleep(kContinuous, seconds);
}

}  // namespace

SystemReconnectClock::SystemReconnectClock() : origin_(kContinuous.now()) {}

ReconnectTime SystemReconnectClock::now() const {
    const double monotonic = kContinuous.now() - origin_;
    return ReconnectTime(monotonic, wallDateNow());
}

Task<> SystemReconnectClock::sleep(double seconds) const {
    return sleepOnContinuousClock(seconds);
}

}  // namespace drivlet
