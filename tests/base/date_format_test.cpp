// Dates and times in the user's locale and time zone, with the locale and zone pinned by the test.

#include "base/date_format.hpp"

#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <memory>

#include "base/clock.hpp"

namespace drivlet {
namespace {

// 2025-01-05T13:02:03Z as a wall date.
const double kJanuaryFifth = wallDateFromUnix(1736082123);

// Pins ICU's process-wide default locale and time zone for one test and puts the former ones back
// afterwards. Both are saved before the constructor body calls use(), and a test may call use()
// again to switch in the middle.
class DateFormatTest : public ::testing::Test {
  protected:
    DateFormatTest()
        : previousLocale_(icu::Locale::getDefault()),
          previousZone_(icu::TimeZone::createDefault()) {
        use("en_US", "UTC");
    }
    ~DateFormatTest() override {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(previousLocale_, status);
        // adoptDefault takes ownership of the zone, so the unique_ptr has to release it or it
        // would be deleted twice.
        icu::TimeZone::adoptDefault(previousZone_.release());
    }

    static void use(const char* locale, const char* zone) {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale(locale), status);
        // On failure ASSERT_TRUE returns from use() only, leaving the zone as it was; it also
        // requires this function to return void.
        ASSERT_TRUE(U_SUCCESS(status));
        icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone(zone));
    }

  private:
    const icu::Locale previousLocale_;
    std::unique_ptr<icu::TimeZone> previousZone_;
};

TEST_F(DateFormatTest, MediumStylesInEnglishAsUsedInTheUnitedStates) {
    // The character before PM is U+202F, a narrow no-break space, so an ordinary space would not
    // match.
    EXPECT_EQ(formatTime(kJanuaryFifth), "1:02:03\u202fPM");
    EXPECT_EQ(formatDateAndTime(kJanuaryFifth), "Jan 5, 2025, 1:02:03\u202fPM");
    // The reference date itself and a date before it.
    EXPECT_EQ(formatDateAndTime(0), "Jan 1, 2001, 12:00:00\u202fAM");
    // One day and half a second before 2001 is 23:59:59.5 on December 30, shown with its fraction
    // dropped.
    EXPECT_EQ(formatDateAndTime(-86400.5), "Dec 30, 2000, 11:59:59\u202fPM");
}

TEST_F(DateFormatTest, FractionsOfASecondNeverRoundUp) {
    EXPECT_EQ(formatTime(kJanuaryFifth + 0.999), "1:02:03\u202fPM");
}

TEST_F(DateFormatTest, FollowsChangesOfTheLocaleAndTheTimeZone) {
    EXPECT_EQ(formatTime(kJanuaryFifth), "1:02:03\u202fPM");
    // The same date is formatted again after each switch, so a formatter kept from an earlier call
    // with the old defaults would be noticed.
    use("en_US", "Europe/Berlin");
    EXPECT_EQ(formatTime(kJanuaryFifth), "2:02:03\u202fPM");
    use("de_DE", "Europe/Berlin");
    EXPECT_EQ(formatTime(kJanuaryFifth), "14:02:03");
    EXPECT_EQ(formatDateAndTime(kJanuaryFifth), "05.01.2025, 14:02:03");
}

}  // namespace
}  // namespace drivlet
