#pragma once
// Binary property lists written byte by byte, so that a test can give any width, count or
// reference a writer would never make.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace drivlet::testing::plist {

inline std::string bigEndian(std::uint64_t value, std::size_t width) {
    std::string bytes;
    for (std::size_t i = width; i > 0; --i)
        bytes += static_cast<char>(i > 8 ? 0 : value >> (8 * (i - 1)) & 0xFF);
    return bytes;
}

// A marker of `kind` with its count: in the low four bits, or (15 and more) after it as an
// integer object of four bytes.
inline std::string marker(unsigned kind, std::uint64_t count) {
    if (count < 15) return std::string(1, static_cast<char>(kind << 4 | count));
    return std::string(1, static_cast<char>(kind << 4 | 0xF)) + "\x12" + bigEndian(count, 4);
}

inline std::string ascii(std::string_view text) {
    return marker(0x5, text.size()) + std::string(text);
}

inline std::string utf16(std::u16string_view text) {
    std::string object = marker(0x6, text.size());
    for (const char16_t unit : text) object += bigEndian(unit, 2);
    return object;
}

struct Layout {
    std::size_t offsetWidth = 4;
    std::size_t referenceWidth = 2;
    std::uint64_t top = 0;
};

inline std::string references(const std::vector<std::uint64_t>& objects, const Layout& layout) {
    std::string bytes;
    for (const std::uint64_t object : objects) bytes += bigEndian(object, layout.referenceWidth);
    return bytes;
}

inline std::string array(const std::vector<std::uint64_t>& items, const Layout& layout = {}) {
    return marker(0xA, items.size()) + references(items, layout);
}

inline std::string dictionary(const std::vector<std::uint64_t>& keys,
                              const std::vector<std::uint64_t>& values,
                              const Layout& layout = {}) {
    return marker(0xD, keys.size()) + references(keys, layout) + references(values, layout);
}

// The objects, each given as its bytes, then their offsets and the trailer.
inline std::string binary(const std::vector<std::string>& objects, const Layout& layout = {}) {
    std::string bytes = "bplist00";
    std::string offsets;
    for (const std::string& object : objects) {
        offsets += bigEndian(bytes.size(), layout.offsetWidth);
        bytes += object;
    }
    const std::size_t table = bytes.size();
    return bytes + offsets + std::string(6, '\0') +
           static_cast<char>(layout.offsetWidth) + static_cast<char>(layout.referenceWidth) +
           bigEndian(objects.size(), 8) + bigEndian(layout.top, 8) + bigEndian(table, 8);
}

}  // namespace drivlet::testing::plist
