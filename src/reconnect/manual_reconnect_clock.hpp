#pragma once
// A reconnection clock for tests: monotonic readings follow a virtual clock (normally
// ManualExecutor::clock(), so that sleeps end when the test advances the executor) and the wall
// date is whatever the test last set, moving on with the virtual clock from there.

#include <mutex>

#include "base/clock.hpp"
#include "reconnect/reconnect_clock.hpp"

namespace drivlet {

class ManualReconnectClock final : public ReconnectClock {
  public:
    // Monotonic readings count from `continuous`'s reading now; the wall date starts at
    // `wall`. `continuous` must outlive the clock.
    explicit ManualReconnectClock(const Clock& continuous, double wall = 0);

    ReconnectTime now() const override;
    Task<> sleep(double seconds) const override;

    // Makes the wall date read `wall` now, as when someone changes the computer's date; the
    // monotonic readings do not move.
    void setWall(double wall);

  private:
    const Clock& continuous_;
    const double origin_;
    mutable std::mutex mutex_;
    double wallBase_;
    double wallSetAt_;
};

}  // namespace drivlet
