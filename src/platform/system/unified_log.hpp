#pragma once
// The application's log: lines of one subsystem and category at three levels, written to the
// system log. A format names its arguments as "%{public}s" (written as given) or
// "%{private}s" (written as "<private>", so that account names and paths never reach the log).
// Tests hand the log a RecordingLogSink instead of the system one.

#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace drivlet::platform {

// `notice` is the default level of a line that is neither informational nor an error.
enum class LogLevel { info, notice, error };

struct LogLine {
    std::string subsystem;
    std::string category;
    LogLevel level = LogLevel::notice;
    std::string text;  // arguments already put in, private ones as "<private>"

    friend bool operator==(const LogLine&, const LogLine&) = default;
};

class LogSink {
  public:
    virtual ~LogSink() = default;
    virtual void write(const LogLine& line) = 0;  // called from any thread
};

// syslog(3): "[subsystem:category] text" at LOG_INFO, LOG_NOTICE or LOG_ERR.
class SyslogSink final : public LogSink {
  public:
    void write(const LogLine& line) override;

    static int priority(LogLevel level);
    static std::string message(const LogLine& line);
};

// Keeps every line in memory for a test to read.
class RecordingLogSink final : public LogSink {
  public:
    void write(const LogLine& line) override;
    std::vector<LogLine> lines() const;
    // How many lines of `level` have exactly `text`.
    std::size_t count(LogLevel level, std::string_view text) const;

  private:
    mutable std::mutex mutex_;
    std::vector<LogLine> lines_;
};

class UnifiedLog {
  public:
    // Writes through `sink`, or through the system log when none is given.
    UnifiedLog(std::string subsystem, std::string category,
               std::shared_ptr<LogSink> sink = nullptr);

    void info(std::string_view format, std::initializer_list<std::string_view> args = {}) const;
    void notice(std::string_view format, std::initializer_list<std::string_view> args = {}) const;
    void error(std::string_view format, std::initializer_list<std::string_view> args = {}) const;
    void write(LogLevel level, std::string_view format,
               std::initializer_list<std::string_view> args = {}) const;

    // The format with its placeholders replaced in order; a placeholder without an argument
    // becomes empty, arguments beyond the placeholders are dropped.
    static std::string render(std::string_view format,
                              std::initializer_list<std::string_view> args);

  private:
    std::string subsystem_;
    std::string category_;
    std::shared_ptr<LogSink> sink_;
};

}  // namespace drivlet::platform
