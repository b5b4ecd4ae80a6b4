/*
 * Scans the policy file line by line for UID_MIN and falls back to the default when no usable
 * value turns up.
 */
#include "platform/facts/login_defs.hpp"

#include <charconv>
#include <cstdint>
#include <fstream>
#include <sstream>

namespace drivlet::platform {

uid_t firstRegularUserId(const std::string& loginDefsPath) {
    std::ifstream in(loginDefsPath);
    std::string line;
    uid_t result = kDefaultFirstRegularUserId;
    while (in && std::getline(in, line)) {
        std::istringstream words(line);
        std::string key, value;
        if (!(words >> key >> value) || key != "UID_MIN") continue;
        std::uint32_t parsed = 0;
        const auto [end, error] =
            std::from_chars(value.data(), value.data() + value.size(), parsed);
        // The whole word must be a decimal number: "500x" stops at "x" and is passed over. The
        // highest 32-bit value is refused because, as a uid_t, it is the -1 that system calls take
        // as "no user". A later valid line replaces an earlier one.
        if (error == std::errc() && end == value.data() + value.size() && parsed > 0 &&
            parsed != static_cast<std::uint32_t>(-1))
            result = parsed;
    }
    return result;
}

}  // namespace drivlet::platform
