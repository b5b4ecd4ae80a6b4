/*
 * Fills placeholders in log messages and passes the resulting lines to a sink. UnifiedLog joins a
 * fixed subsystem and category to each message and takes its arguments in order; the recording
 * sink keeps the lines for comparison, while SyslogSink gives the text and priority for the system
 * log.
 */
#include "platform/system/unified_log.hpp"

#include <gtest/gtest.h>
#include <syslog.h>

#include <memory>

namespace drivlet::platform {
namespace {

TEST(UnifiedLog, PutsPublicArgumentsInAndKeepsPrivateOnesOut) {
    auto sink = std::make_shared<RecordingLogSink>();
    const UnifiedLog log("local.pondrix.Pondrix", "control", sink);
    // Both arguments are used up in order, but the second leaves just the mark "<private>" in the
    // line, so the path never reaches the sink.
    log.error("control server did not start: %{public}s %{private}s",
              {"system", "bind: /home/alice/x"});
    log.info("control %{public}s -> %{public}s", {"status", "ok"});
    log.notice("another Drivlet is serving control");
    // A placeholder without an argument stays empty; a "%" of anything else stays as it is.
    log.notice("%{public}s and %d%%", {});

    const std::vector<LogLine> expected = {
        {"local.pondrix.Pondrix", "control", LogLevel::error,
         "control server did not start: system <private>"},
        {"local.pondrix.Pondrix", "control", LogLevel::info, "control status -> ok"},
        {"local.pondrix.Pondrix", "control", LogLevel::notice,
         "another Drivlet is serving control"},
        {"local.pondrix.Pondrix", "control", LogLevel::notice, " and %d%%"},
    };
    EXPECT_EQ(sink->lines(), expected);
    // A line is counted when level and text both match: the same text gives 1 at info and 0 at
    // error.
    EXPECT_EQ(sink->count(LogLevel::info, "control status -> ok"), 1u);
    EXPECT_EQ(sink->count(LogLevel::error, "control status -> ok"), 0u);
}

TEST(UnifiedLog, SystemLogLinesNameSubsystemAndCategoryAtTheMatchingPriority) {
    const LogLine line{"local.pondrix.Pondrix", "control", LogLevel::error,
                       "control peer rejected"};
    EXPECT_EQ(SyslogSink::message(line), "[local.pondrix.Pondrix:control] control peer rejected");
    EXPECT_EQ(SyslogSink::priority(LogLevel::info), LOG_INFO);
    EXPECT_EQ(SyslogSink::priority(LogLevel::notice), LOG_NOTICE);
    EXPECT_EQ(SyslogSink::priority(LogLevel::error), LOG_ERR);
}

}  // namespace
}  // namespace drivlet::platform
