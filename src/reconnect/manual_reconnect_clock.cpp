/*
 * Derives both readings from one underlying clock: monotonic time is its distance from the reading
 * at construction, and the wall date is a base plus the time elapsed since that base was set.
 */
#include "reconnect/manual_reconnect_clock.hpp"

namespace drivlet {
namespace {

Task<> sleepOn(const Clock* clock, double seconds) {
    co_await drivlet::sleep(*clock, seconds);
}

}  // namespace

ManualReconnectClock::ManualReconnectClock(const Clock& continuous, double wall)
    : continuous_(continuous), origin_(continuous.now()), wallBase_(wall), wallSetAt_(origin_) {}

ReconnectTime ManualReconnectClock::now() const {
    const double reading = continuous_.now();
    std::lock_guard lock(mutex_);
    // Wall set to 1000 at reading 5 gives 1003 at reading 8.
    return ReconnectTime(reading - origin_, wallBase_ + (reading - wallSetAt_));
}

Task<> ManualReconnectClock::sleep(double seconds) const {
    return sleepOn(&continuous_, seconds);
}

void ManualReconnectClock::setWall(double wall) {
    const double reading = continuous_.now();
    std::lock_guard lock(mutex_);
    wallBase_ = wall;
    wallSetAt_ = reading;
}

}  // namespace drivlet
