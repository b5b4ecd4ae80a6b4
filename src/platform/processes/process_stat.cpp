/*
 * Reads small /proc files whole and picks the state and start time out of a stat record. Reading
 * and parsing are separate steps: a caller passes the text from the first to the second, and
 * either may give none. No state is kept between calls.
 */
#include "platform/processes/process_stat.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "platform/system/unique_fd.hpp"

namespace drivlet::platform {

namespace {

// The record is one line of a few hundred bytes; anything this long is not one.
constexpr std::size_t kStatLimit = 64 * 1024;

}  // namespace

std::optional<ProcessStat> processStatFromText(std::string_view text) {
    // In "7 (a) b) S 1 ..." this finds the second ")", so field 3 is "S".
    const std::size_t close = text.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view rest = text.substr(close + 1);
    // Fields from the third (the state) on, separated by spaces; the record ends in a line
    // break.
    std::string_view state;
    std::string_view start;
    for (int field = 3; field <= 22; ++field) {
        const std::size_t begin = rest.find_first_not_of(" \n");
        if (begin == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(begin);
        // A field that runs to the end of the text gives npos; the cap keeps remove_prefix below
        // within bounds.
        const std::size_t end = std::min(rest.find_first_of(" \n"), rest.size());
        if (field == 3) state = rest.substr(0, end);
        if (field == 22) start = rest.substr(0, end);
        rest.remove_prefix(end);
    }
    if (state.size() != 1) return std::nullopt;
    ProcessStat stat;
    stat.state = state.front();
    const auto [end, error] =
        std::from_chars(start.data(), start.data() + start.size(), stat.startTicks);
    // Digits must fill the whole field: "12x" stops early and is refused, as is a number too big
    // for 64 bits.
    if (error != std::errc() || end != start.data() + start.size()) return std::nullopt;
    return stat;
}

std::optional<std::string> readProcessStatText(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    return readProcFile("/proc/" + std::to_string(pid) + "/stat", kStatLimit);
}

std::optional<std::string> readProcFile(const std::string& path, std::size_t limit) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.valid()) return std::nullopt;
    std::string text;
    char buffer[4096];
    while (text.size() < limit) {
        const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
        if (count < 0) {
            // A signal cut the read short before any byte came, so it is tried again.
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        // End of file; an empty file gives an empty string, not none.
        if (count == 0) break;
        text.append(buffer, static_cast<std::size_t>(count));
    }
    return text;
}

}  // namespace drivlet::platform
