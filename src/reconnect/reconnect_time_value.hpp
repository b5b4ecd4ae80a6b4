#pragma once
// The time handed to the reconnection decisions with every input: a monotonic reading for
// deadlines and the wall date at the same moment for the retry times people see.

namespace drivlet {

class ReconnectTime {
  public:
    // `monotonic`: seconds since the origin of the reconnection clock; never goes backwards.
    // `wall`: the date at the same moment (seconds since 2001); may jump with clock changes.
    ReconnectTime(double monotonic, double wall) : monotonic_(monotonic), wall_(wall) {}

    double monotonic() const { return monotonic_; }
    double wall() const { return wall_; }

    bool operator==(const ReconnectTime&) const = default;

  private:
    double monotonic_;
    double wall_;
};

}  // namespace drivlet
