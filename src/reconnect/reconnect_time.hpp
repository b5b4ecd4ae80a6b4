#pragma once
// The moment handed to the reconnection state machine with every input: a continuous-clock
// reading for deadlines and the wall date of the same moment for the retry times people see.

namespace drivlet {

struct ReconnectTime {
    // Seconds since the reconnection clock's origin; never goes backwards.
    double monotonic = 0;
    // Seconds since 2001-01-01T00:00:00Z; may jump, so it never decides when attempts start.
    double wall = 0;

    ReconnectTime() = default;
    ReconnectTime(double monotonic, double wall) : monotonic(monotonic), wall(wall) {}
};

}  // namespace drivlet
