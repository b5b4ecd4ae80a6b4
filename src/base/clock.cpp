/*
 * Reads the system clocks as seconds and converts wall dates to and from ISO 8601 text. Wall dates
 * count from 2001, while the calendar arithmetic works in days since 1970, so both text functions
 * go through UNIX seconds. Formatting splits these into a day number and a second of the day;
 * parsing checks each field first and then puts them together the other way round.
 */
#include "base/clock.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>

namespace drivlet {
namespace {

double readClock(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's civil-date algorithm).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so that a leap day is the last day of its year and moves no
    // other month.
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 146097 is the number of days in 400 years, 719468 the days from 0000-03-01 to 1970-01-01.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The inverse of daysFromCivil. Day 0 becomes 719468: era 4, day 135080 of the era, year 369 of
// it, day 306 counted from 1 March. That gives month index 10, which is January, and so
// 1970-01-01.
void civilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the March-based year before, hence the added 1.
    y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
}

bool isLeapYear(std::int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

unsigned daysInMonth(std::int64_t y, unsigned m) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeapYear(y) ? 29 : kDays[m - 1];
}

// Reads exactly `count` ASCII digits at `pos`.
bool digits(std::string_view text, std::size_t pos, std::size_t count, unsigned& out) {
    if (pos + count > text.size()) return false;
    out = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return false;
        out = out * 10 + static_cast<unsigned>(c - '0');
    }
    return true;
}

}  // namespace

double ContinuousClock::now() const {
    return readClock(CLOCK_BOOTTIME);
}
double MonotonicClock::now() const {
    return readClock(CLOCK_MONOTONIC);
}
double WallClock::now() const {
    return wallDateNow();
}

double wallDateNow() {
    return wallDateFromUnix(readClock(CLOCK_REALTIME));
}

std::string formatIso8601(double wallDate) {
    // Keep to the years 0001 to 9999 that the format can show (and away from undefined
    // conversions of huge or NaN values).
    constexpr double kFirst = -62135596800.0;  // 0001-01-01T00:00:00Z
    constexpr double kLast = 253402300799.0;   // 9999-12-31T23:59:59Z
    // NaN is caught first because clamp would pass it through, and converting it to an integer is
    // undefined.
    const double unixDate = std::isnan(wallDate)
                                ? kReferenceDateUnixSeconds
                                : std::clamp(std::floor(unixFromWallDate(wallDate)), kFirst, kLast);
    const auto unixSeconds = static_cast<std::int64_t>(unixDate);
    std::int64_t days = unixSeconds / 86400;
    std::int64_t secs = unixSeconds % 86400;
    // Division truncates towards zero, so dates before 1970 can leave a negative rest: -1 gives
    // day 0 and second -1, mended to day -1 and second 86399, which is 1969-12-31T23:59:59Z.
    if (secs < 0) {
        secs += 86400;
        days -= 1;
    }
    std::int64_t y = 0;
    unsigned m = 0, d = 0;
    civilFromDays(days, y, m, d);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02uT%02lld:%02lld:%02lldZ",
                  static_cast<long long>(y), m, d, static_cast<long long>(secs / 3600),
                  static_cast<long long>(secs / 60 % 60), static_cast<long long>(secs % 60));
    return buffer;
}

std::optional<double> parseIso8601(std::string_view text) {
    // YYYY-MM-DDTHH:MM:SS then Z or ±hh:mm
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // The length test must stay ahead of the single-character tests, which index up to position 16
    // unchecked.
    if (!digits(text, 0, 4, year) || text.size() < 20 || text[4] != '-' ||
        !digits(text, 5, 2, month) || text[7] != '-' || !digits(text, 8, 2, day) ||
        text[10] != 'T' || !digits(text, 11, 2, hour) || text[13] != ':' ||
        !digits(text, 14, 2, minute) || text[16] != ':' || !digits(text, 17, 2, second)) {
        return std::nullopt;
    }
    // The month's range is tested before daysInMonth uses it as an array index.
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 ||
        minute > 59 || second > 59) {
        return std::nullopt;
    }
    std::int64_t offset = 0;
    const std::string_view zone = text.substr(19);
    if (zone == "Z") {
        offset = 0;
    } else {
        unsigned zh = 0, zm = 0;
        // The size test comes first, as it makes the indexing after it valid.
        if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || !digits(zone, 1, 2, zh) ||
            zone[3] != ':' || !digits(zone, 4, 2, zm) || zh > 23 || zm > 59) {
            return std::nullopt;
        }
        offset = (zone[0] == '+' ? 1 : -1) * static_cast<std::int64_t>(zh * 3600 + zm * 60);
    }
    // Local time is ahead of UTC by the offset, so it is subtracted: 12:00:00+02:00 has offset
    // 7200 and means 10:00:00Z.
    const std::int64_t unixSeconds =
        daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
    return wallDateFromUnix(static_cast<double>(unixSeconds));
}

}  // namespace drivlet
