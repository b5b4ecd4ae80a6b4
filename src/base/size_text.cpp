/*
 * Formats counts with grouped digits and byte sizes in binary units.
 */
#include "base/size_text.hpp"

#include <array>
#include <string_view>
#include <utility>

namespace drivlet {

std::string withThousandsSeparators(std::uint64_t number) {
    const std::string digits = std::to_string(number);
    std::string text;
    for (std::size_t at = 0; at < digits.size(); ++at) {
        // True when the digits left, this one included, are a multiple of three: 32768 gets its
        // comma at index 2, where 5 - 2 = 3.
        if (at > 0 && (digits.size() - at) % 3 == 0) text += ',';
        text += digits[at];
    }
    return text;
}

std::string binarySizeText(std::uint64_t bytes) {
    constexpr std::array<std::pair<std::uint64_t, std::string_view>, 3> units = {{
        {std::uint64_t{1} << 30, "GiB"},
        {std::uint64_t{1} << 20, "MiB"},
        {std::uint64_t{1} << 10, "KiB"},
    }};
    for (const auto& [size, name] : units) {
        // Zero is divisible by every unit and would otherwise read "0 GiB".
        if (bytes != 0 && bytes % size == 0)
            return withThousandsSeparators(bytes / size) + " " + std::string(name);
    }
    return withThousandsSeparators(bytes) + (bytes == 1 ? " byte" : " bytes");
}

}  // namespace drivlet
