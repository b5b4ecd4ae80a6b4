#pragma once
// Time sources as plain seconds: the continuous clock (keeps counting while the computer is
// suspended), the monotonic clock of socket and child-process deadlines, wall dates counted from
// 2001-01-01T00:00:00Z, and a settable clock for tests.

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

namespace drivlet {

// A source of the current time in seconds. Only differences between readings of one clock mean
// anything, except for the wall clock, whose readings are dates.
class Clock {
  public:
    virtual ~Clock() = default;
    virtual double now() const = 0;
};

// CLOCK_BOOTTIME: the "continuous clock" of deadlines and sleeps that must count through suspend.
class ContinuousClock final : public Clock {
  public:
    double now() const override;
};

// CLOCK_MONOTONIC: the uptime deadlines of socket and child-process loops (stands still during
// suspend).
class MonotonicClock final : public Clock {
  public:
    double now() const override;
};

// The current date as seconds since 2001-01-01T00:00:00Z (CLOCK_REALTIME).
class WallClock final : public Clock {
  public:
    double now() const override;
};

// A clock that moves only when told to; safe to read and move from any thread.
class FakeClock final : public Clock {
  public:
    explicit FakeClock(double start = 0) : now_(start) {}
    double now() const override { return now_.load(); }
    void set(double seconds) { now_.store(seconds); }
    void advance(double seconds) { now_.fetch_add(seconds); }

  private:
    std::atomic<double> now_;
};

// Seconds between the UNIX epoch and 2001-01-01T00:00:00Z.
inline constexpr double kReferenceDateUnixSeconds = 978307200.0;

inline double wallDateFromUnix(double unixSeconds) {
    return unixSeconds - kReferenceDateUnixSeconds;
}
inline double unixFromWallDate(double wallDate) {
    return wallDate + kReferenceDateUnixSeconds;
}

// The current date as seconds since 2001-01-01T00:00:00Z.
double wallDateNow();

// ISO 8601 internet date-time in UTC with whole seconds: "2024-05-01T12:00:00Z". Fractions of a
// second are dropped (rounded towards the past); dates beyond the years 0001 to 9999 are shown as
// the nearest one inside, NaN as 2001-01-01.
std::string formatIso8601(double wallDate);

// Reads an ISO 8601 internet date-time with whole seconds and a "Z" or "+hh:mm"/"-hh:mm" zone.
// Anything else (fractions, missing zone, impossible dates) gives nothing.
std::optional<double> parseIso8601(std::string_view text);

}  // namespace drivlet
