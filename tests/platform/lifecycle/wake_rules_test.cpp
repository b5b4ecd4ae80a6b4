#include "platform/lifecycle/wake_rules.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace drivlet::platform {
namespace {

TEST(WakeRulesTest, OnlyGrowthOfMoreThanTwoSecondsInSuspendedTimeIsASleep) {
    const struct {
        double previous;
        double current;
        bool slept;
    } cases[] = {
        {0, 0, false},        {0, 0.000004, false},  // the two clocks are read a few microseconds
                                                     // apart
        {0, 1.9, false},      {0, 2.0, false},      {0, 2.001, true},
        {12.5, 3612.5, true},  // an hour's sleep
        {40, 39.99, false},    // never a sleep when the reading shrinks
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sleptBetween(c.previous, c.current), c.slept)
            << c.previous << " -> " << c.current;
    }
}

TEST(WakeRulesTest, WakesWithinTenSecondsOfTheLastDeliveredOneAreTheSameResume) {
    const struct {
        const char* name;
        std::vector<double> noticed;    // continuous-clock readings of wakes, in order
        std::vector<double> delivered;  // the ones that count
    } cases[] = {
        {"first wake", {100}, {100}},
        {"both sources see one resume", {100, 100.4}, {100}},
        {"just under ten seconds", {100, 109.999}, {100}},
        {"ten seconds on is a new wake", {100, 110}, {100, 110}},
        // Dropped wakes do not push the window on: it runs from the last delivered one.
        {"a chain of close sightings", {0, 5, 9.9, 10, 19, 20.5}, {0, 10, 20.5}},
        {"hours apart", {100, 7300}, {100, 7300}},
    };
    for (const auto& c : cases) {
        std::optional<double> last;
        std::vector<double> delivered;
        for (const double now : c.noticed) {
            if (isNewWake(last, now)) {
                delivered.push_back(now);
                last = now;
            }
        }
        EXPECT_EQ(delivered, c.delivered) << c.name;
    }
}

}  // namespace
}  // namespace drivlet::platform
