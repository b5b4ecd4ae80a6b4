#pragma once
// The live reconnection clock: monotonic readings count from the moment the clock was made on
// the continuous clock, so they keep growing while the computer is suspended and deadlines
// that passed during sleep are due at once on wake.

#include "reconnect/reconnect_clock.hpp"

namespace drivlet {

class SystemReconnectClock final : public ReconnectClock {
  public:
    SystemReconnectClock();

    ReconnectTime now() const override;
    Task<> sleep(double seconds) const override;

    // The continuous-clock reading the monotonic readings count from.
    double origin() const { return origin_; }

  private:
    double origin_;
};

}  // namespace drivlet
