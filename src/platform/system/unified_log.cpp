/*
 * Formats log lines and passes them to a sink. The three level methods of UnifiedLog lead to its
 * write(), which renders the format with private arguments already masked, so a sink receives only
 * finished text. SyslogSink hands that text to syslog, while RecordingLogSink keeps it under a
 * mutex, since writers and readers may be on different threads.
 */
#include "platform/system/unified_log.hpp"

#include <syslog.h>

#include <algorithm>
#include <utility>

namespace drivlet::platform {

namespace {

constexpr std::string_view kPublic = "%{public}s";
constexpr std::string_view kPrivate = "%{private}s";

}  // namespace

int SyslogSink::priority(LogLevel level) {
    switch (level) {
        case LogLevel::info:
            return LOG_INFO;
        case LogLevel::notice:
            return LOG_NOTICE;
        case LogLevel::error:
            return LOG_ERR;
    }
    // Reached only by a value that is none of the named levels; it is then logged like a notice.
    return LOG_NOTICE;
}

std::string SyslogSink::message(const LogLine& line) {
    return "[" + line.subsystem + ":" + line.category + "] " + line.text;
}

// The text goes in as an argument of "%s" and not as the format, so a percent sign in it is not
// taken for a conversion.
void SyslogSink::write(const LogLine& line) {
    ::syslog(priority(line.level), "%s", message(line).c_str());
}

void RecordingLogSink::write(const LogLine& line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(line);
}

// Returns a copy made under the lock, so the caller can go through it while other threads still
// write.
std::vector<LogLine> RecordingLogSink::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

std::size_t RecordingLogSink::count(LogLevel level, std::string_view text) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(
        lines_.begin(), lines_.end(),
        [&](const LogLine& line) { return line.level == level && line.text == text; }));
}

// A missing sink is replaced here, so write() needs no null check.
UnifiedLog::UnifiedLog(std::string subsystem, std::string category, std::shared_ptr<LogSink> sink)
    : subsystem_(std::move(subsystem)),
      category_(std::move(category)),
      sink_(sink ? std::move(sink) : std::make_shared<SyslogSink>()) {}

void UnifiedLog::info(std::string_view format, std::initializer_list<std::string_view> args) const {
    write(LogLevel::info, format, args);
}

void UnifiedLog::notice(std::string_view format,
                        std::initializer_list<std::string_view> args) const {
    write(LogLevel::notice, format, args);
}

void UnifiedLog::error(std::string_view format,
                       std::initializer_list<std::string_view> args) const {
    write(LogLevel::error, format, args);
}

void UnifiedLog::write(LogLevel level, std::string_view format,
                       std::initializer_list<std::string_view> args) const {
    sink_->write(LogLine{subsystem_, category_, level, render(format, args)});
}

// Scans the format once from left to right. "%{public}s as %{private}s" with "x" and "y" gives "x
// as <private>". Inserted arguments are not scanned again, so a placeholder inside an argument
// stays as plain text.
std::string UnifiedLog::render(std::string_view format,
                               std::initializer_list<std::string_view> args) {
    std::string text;
    auto arg = args.begin();
    std::size_t position = 0;
    while (position < format.size()) {
        const std::string_view rest = format.substr(position);
        const bool isPublic = rest.starts_with(kPublic);
        if (isPublic || rest.starts_with(kPrivate)) {
            if (arg != args.end()) {
                text += isPublic ? *arg : std::string_view("<private>");
                // A masked argument is used up as well, which keeps later placeholders matched to
                // their own arguments.
                ++arg;
            }
            position += isPublic ? kPublic.size() : kPrivate.size();
        } else {
            text += format[position++];
        }
    }
    return text;
}

}  // namespace drivlet::platform
