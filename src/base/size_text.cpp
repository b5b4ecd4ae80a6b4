#include "base/size_text.hpp"

#include <array>
#include <string_view>
#include <utility>

namespace drivlet {

std::string binarySizeText(std::uint64_t bytes) {
    constexpr std::array<std::pair<std::uint64_t, std::string_view>, 3> units = {{
        {std::uint64_t{1} << 30, "GiB"},
        {std::uint64_t{1} << 20, "MiB"},
        {std::uint64_t{1} << 10, "KiB"},
    }};
    for (const auto& [size, name] : units) {
        if (bytes != 0 && bytes % size == 0)
            return std::to_string(bytes / size) + " " + std::string(name);
    }
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

}  // namespace drivlet
