#include "platform/processes/process_status.hpp"

#include <charconv>
#include <csignal>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/processes/process_stat.hpp"

namespace drivlet::platform {

namespace {

// The status is some fifty short lines; anything this long is not one.
constexpr std::size_t kStatusLimit = 64 * 1024;

// The signal mask of the line named `key` (hexadecimal, bit n-1 for signal n); none when the
// text holds no such line or it is of another shape.
std::optional<std::uint64_t> maskOf(std::string_view text, std::string_view key) {
    for (std::size_t begin = 0; begin < text.size();) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(begin, end - begin);
        begin = end + 1;
        if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != ':')
            continue;
        line.remove_prefix(key.size() + 1);
        const std::size_t first = line.find_first_not_of(" \t");
        if (first == std::string_view::npos) return std::nullopt;
        line.remove_prefix(first);
        std::uint64_t mask = 0;
        const auto [stop, error] =
            std::from_chars(line.data(), line.data() + line.size(), mask, 16);
        if (error != std::errc() || stop != line.data() + line.size()) return std::nullopt;
        return mask;
    }
    return std::nullopt;
}

}  // namespace

bool killPendingInStatusText(std::string_view text) {
    constexpr std::uint64_t kill = std::uint64_t{1} << (SIGKILL - 1);
    for (const std::string_view key : {"SigPnd", "ShdPnd"}) {
        const std::optional<std::uint64_t> mask = maskOf(text, key);
        if (mask && (*mask & kill) != 0) return true;
    }
    return false;
}

bool killPending(pid_t pid) {
    if (pid <= 0) return false;
    const std::optional<std::string> text =
        readProcFile("/proc/" + std::to_string(pid) + "/status", kStatusLimit);
    return text && killPendingInStatusText(*text);
}

}  // namespace drivlet::platform
