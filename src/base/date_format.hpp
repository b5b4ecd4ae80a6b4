#pragma once
// Wall dates (seconds since 2001-01-01T00:00:00Z) as the user reads them: ICU's medium styles in
// the process's default locale and time zone, which ICU takes from the environment. A test pins
// both through icu::Locale::setDefault and icu::TimeZone::adoptDefault.

#include <string>

namespace drivlet {

// The time of day with seconds and without a date: "1:02:03 PM" in en_US (ICU puts U+202F
// before the day period).
std::string formatTime(double wallDate);

// An abbreviated date and the time with seconds: "Jan 5, 2025, 1:02:03 PM" in en_US.
std::string formatDateAndTime(double wallDate);

}  // namespace drivlet
