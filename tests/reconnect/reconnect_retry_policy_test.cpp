/*
 * Checks the pure function that turns a failure count and a jitter value into a retry delay, first
 * against exact values and then against its bounds over a grid. A last test checks that a pair of
 * time readings is stored unaltered.
 */
#include "reconnect/reconnect_retry_policy.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "reconnect/reconnect_time.hpp"

namespace drivlet {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

TEST(ReconnectRetryPolicy, DelayDoublesFromTwoSecondsAndStaysWithinTheCap) {
    struct Case {
        int failures;
        double jitter;
        double delay;
    };
    // The delay is 2 s doubled per failure, at most 300, times 0.8 to 1.2 for jitter 0 to 1, and
    // capped again. Seven failures with jitter 1 give 256 * 1.2 = 307.2, cut to 300; eight with
    // jitter 0 give 300 * 0.8 = 240. Negative counts act as zero and NaN as 0.5.
    const Case cases[] = {
        {0, 0.5, 2},
        {1, 0.5, 4},
        {2, 0.5, 8},
        {3, 0.5, 16},
        {4, 0.5, 32},
        {5, 0.5, 64},
        {6, 0.5, 128},
        {7, 0.5, 256},
        {8, 0.5, 300},
        {20, 0.5, 300},
        {-5, 0.5, 2},
        {0, 0, 1.6},
        {0, -3, 1.6},
        {0, 1, 2.4},
        {0, 7, 2.4},
        {7, 1, 300},
        {8, 0, 240},
        {2, nan, 8},
        {3, 0.25, 16 * 0.9},
        {6, 1, 128 * 1.2},
        {1, 0, 3.2},
        {1, 1, 4.8},
        {7, 0, 204.8},
        {0, infinity, 2.4},
        {0, -infinity, 1.6},
        {std::numeric_limits<int>::min(), 1, 2.4},
        {std::numeric_limits<int>::max(), 1, 300},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(ReconnectRetryPolicy::delay(c.failures, c.jitter), c.delay)
            << "failures " << c.failures << ", jitter " << c.jitter;
    }
}

TEST(ReconnectRetryPolicy, EveryDelayLiesBetweenTheBounds) {
    for (int failures = -2; failures <= 12; ++failures) {
        for (double jitter = -0.5; jitter <= 1.5; jitter += 0.125) {
            const double delay = ReconnectRetryPolicy::delay(failures, jitter);
            EXPECT_GE(delay, 1.6) << failures << " " << jitter;
            EXPECT_LE(delay, 300) << failures << " " << jitter;
        }
    }
}

TEST(ReconnectTime, KeepsBothReadingsAsGiven) {
    const ReconnectTime time(12345.000000001, -978307200.25);
    EXPECT_EQ(time.monotonic, 12345.000000001);
    EXPECT_EQ(time.wall, -978307200.25);
}

}  // namespace
}  // namespace drivlet
