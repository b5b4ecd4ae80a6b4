#include "base/date_format.hpp"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cmath>
#include <memory>

#include "base/clock.hpp"

namespace drivlet {

namespace {

// Building a formatter loads locale data, which costs far more than formatting; a list of
// events formats many dates in a row. Each thread keeps one formatter per style and builds it
// again when the default locale or time zone has changed since.
class CachedFormat {
  public:
    explicit CachedFormat(icu::DateFormat::EStyle dateStyle) : dateStyle_(dateStyle) {}

    std::string format(double wallDate) {
        const icu::Locale& locale = icu::Locale::getDefault();
        std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
        icu::UnicodeString zoneID;
        if (zone) zone->getID(zoneID);
        if (!format_ || locale != locale_ || zoneID != zoneID_) {
            format_.reset(icu::DateFormat::createDateTimeInstance(
                dateStyle_, icu::DateFormat::kMedium, locale));
            locale_ = locale;
            zoneID_ = zoneID;
        }
        if (!format_ || !std::isfinite(wallDate)) return formatIso8601(wallDate);
        // ICU counts milliseconds since 1970; whole seconds are shown, so round towards the past
        // as a clock does.
        const double unixMilliseconds = std::floor(unixFromWallDate(wallDate) * 1000.0);
        icu::UnicodeString formatted;
        format_->format(unixMilliseconds, formatted);
        std::string text;
        formatted.toUTF8String(text);
        return text;
    }

  private:
    const icu::DateFormat::EStyle dateStyle_;
    std::unique_ptr<icu::DateFormat> format_;
    icu::Locale locale_;
    icu::UnicodeString zoneID_;
};

}  // namespace

std::string formatTime(double wallDate) {
    thread_local CachedFormat format(icu::DateFormat::kNone);
    return format.format(wallDate);
}

std::string formatDateAndTime(double wallDate) {
    thread_local CachedFormat format(icu::DateFormat::kMedium);
    return format.format(wallDate);
}

}  // namespace drivlet
