/*
 * Checks the clocks and the conversion between wall dates and ISO 8601 text. Wall dates are
 * seconds counted from the start of 2001 in UTC, so earlier moments are negative. Formatting
 * accepts every double tried here, including infinity and NaN, whereas parsing answers nullopt for
 * text outside its strict form; the last test joins the two.
 */
#include "base/clock.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <limits>
#include <optional>
#include <string>

namespace drivlet {
namespace {

TEST(ClockTest, SystemClocksMoveForwardAndContinuousIncludesMonotonic) {
    const ContinuousClock continuous;
    const MonotonicClock monotonic;
    // The readings are interleaved so that c2 is taken after m1; the last comparison depends on
    // that order.
    const double c1 = continuous.now();
    const double m1 = monotonic.now();
    const double c2 = continuous.now();
    const double m2 = monotonic.now();
    EXPECT_LE(c1, c2);
    EXPECT_LE(m1, m2);
    // CLOCK_BOOTTIME counts everything CLOCK_MONOTONIC counts plus time spent suspended.
    EXPECT_GE(c2 + 1e-3, m1);
}

TEST(ClockTest, WallDateCountsFrom2001) {
    // 978307200 is the number of seconds from 1970 to 2001. The tolerance covers std::time
    // dropping the fraction and the time that passes between the readings.
    const double expected = static_cast<double>(std::time(nullptr)) - 978307200.0;
    EXPECT_NEAR(wallDateNow(), expected, 2.0);
    EXPECT_NEAR(WallClock().now(), expected, 2.0);
}

TEST(ClockTest, FakeClockMovesOnlyWhenTold) {
    FakeClock clock(10);
    EXPECT_EQ(clock.now(), 10.0);
    clock.advance(2.5);
    EXPECT_EQ(clock.now(), 12.5);
    clock.set(1);
    EXPECT_EQ(clock.now(), 1.0);
}

TEST(ClockTest, FormatsIso8601InUtcWithWholeSeconds) {
    // Fractions round towards the past, not towards zero: -0.5 falls in the last second of 2000.
    // Dates beyond the years 1 to 9999 are clamped to the nearest end, and NaN becomes the
    // reference date.
    const struct {
        double date;
        const char* text;
    } cases[] = {
        {0, "2001-01-01T00:00:00Z"},
        {0.999, "2001-01-01T00:00:00Z"},
        {-0.5, "2000-12-31T23:59:59Z"},
        {-978307200.0, "1970-01-01T00:00:00Z"},
        {730'000'000 + 0.25, "2024-02-19T01:46:40Z"},
        {730'857'600, "2024-02-29T00:00:00Z"},
        {3'155'673'599.0, "2100-12-31T23:59:59Z"},
        {1e300, "9999-12-31T23:59:59Z"},
        {-std::numeric_limits<double>::infinity(), "0001-01-01T00:00:00Z"},
        {std::numeric_limits<double>::quiet_NaN(), "2001-01-01T00:00:00Z"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatIso8601(c.date), c.text) << c.date;
}

TEST(ClockTest, ParsesIso8601InternetDateTimes) {
    // An offset is subtracted to reach UTC, so 02:30 at +02:30 is midnight, date 0.
    const struct {
        const char* text;
        std::optional<double> date;
    } cases[] = {
        {"2001-01-01T00:00:00Z", 0.0},
        {"2024-02-29T00:00:00Z", 730'857'600.0},
        {"2001-01-01T02:30:00+02:30", 0.0},
        {"2000-12-31T23:00:00-01:00", 0.0},
        {"1970-01-01T00:00:00Z", -978307200.0},
        {"2023-02-29T00:00:00Z", std::nullopt},  // not a leap year
        {"2100-02-29T00:00:00Z", std::nullopt},
        {"2024-13-01T00:00:00Z", std::nullopt},
        {"2024-01-01T24:00:00Z", std::nullopt},
        {"2024-01-01T23:59:60Z", std::nullopt},
        {"2024-01-01T00:00:00.5Z", std::nullopt},
        {"2024-01-01T00:00:00", std::nullopt},
        {"2024-01-01T00:00:00z", std::nullopt},
        {"2024-01-01 00:00:00Z", std::nullopt},
        {"2024-01-01T00:00:00Zjunk", std::nullopt},
        {"2024-01-01T00:00:00+0200", std::nullopt},
        {"2024-1-01T00:00:00Z", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseIso8601(c.text), c.date) << c.text;
}

TEST(ClockTest, FormattedDatesReadBack) {
    // Only whole seconds can be compared exactly, because formatting drops the fraction.
    for (double date : {-3e9, -1.0, 0.0, 1.0, 86399.0, 7.5e8, 4e9}) {
        const std::string text = formatIso8601(date);
        ASSERT_EQ(parseIso8601(text), date) << text;
    }
}

}  // namespace
}  // namespace drivlet
