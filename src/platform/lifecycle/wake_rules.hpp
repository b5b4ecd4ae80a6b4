#pragma once
// When the computer is taken to have woken: the two rules behind the wake monitor, as pure
// functions of clock readings.

#include <optional>

namespace drivlet::platform {

// How often the time spent suspended is read, and how much it must grow between two readings
// to count as a sleep (the readings themselves differ by microseconds).
inline constexpr double kSuspendCheckInterval = 5.0;
inline constexpr double kSuspendGrowthThreshold = 2.0;

// A wake noticed this soon after the last one delivered is the same resume seen by a second
// source.
inline constexpr double kWakeCoalescingInterval = 10.0;

// Whether the computer slept between two readings of the time spent suspended so far
// (CLOCK_BOOTTIME minus CLOCK_MONOTONIC).
bool sleptBetween(double previousSuspended, double currentSuspended);

// Whether a wake noticed at `now` (continuous clock) is a new one, given when the last wake that
// was delivered was noticed.
bool isNewWake(std::optional<double> lastDelivered, double now);

}  // namespace drivlet::platform
