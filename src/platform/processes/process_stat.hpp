#pragma once
// A process's record in /proc/<pid>/stat, the one reader of it: the peer check of the
// mount-folder daemon and the running applications both read the start time through here, so
// that they never disagree about one process.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace drivlet::platform {

struct ProcessStat {
    char state = 0;                // field 3: R, S, D, Z, X and so on
    std::uint64_t startTicks = 0;  // field 22: clock ticks after boot at which it started
};

// The fields of the text of /proc/<pid>/stat. The command name (field 2, in parentheses) may
// hold any byte but NUL, line breaks and ")" among them, so the fields that follow are read
// after the last ")". None for text of another shape.
std::optional<ProcessStat> processStatFromText(std::string_view text);

// The whole of /proc/<pid>/stat; none when the process is gone.
std::optional<std::string> readProcessStatText(pid_t pid);

// The whole of a file of /proc, up to `limit` bytes (a link at its name is not followed); none
// when it cannot be opened or read.
std::optional<std::string> readProcFile(const std::string& path, std::size_t limit);

}  // namespace drivlet::platform
