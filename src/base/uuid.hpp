#pragma once
// A 128-bit UUID: random version 4, strict 8-4-4-4-12 parsing in either case, upper-case text.

#include <array>
#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace drivlet {

class Uuid {
  public:
    Uuid() = default;  // the nil UUID
    explicit Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

    static Uuid random();
    // Accepts exactly 8-4-4-4-12 hexadecimal digits, upper or lower case; nothing else.
    static std::optional<Uuid> parse(std::string_view text);

    std::string text() const;  // upper-case 8-4-4-4-12
    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

    // Word by word too: hash lookups compare identifiers on every step of a bucket's chain.
    friend bool operator==(const Uuid& a, const Uuid& b) {
        return a.word(0) == b.word(0) && a.word(8) == b.word(8);
    }
    // Byte by byte, as the array compares, but as two 64-bit words: identifiers key the ordered
    // maps of every share, and the byte-wise comparison was a library call per lookup step.
    friend std::strong_ordering operator<=>(const Uuid& a, const Uuid& b) {
        const std::uint64_t aHigh = a.word(0), bHigh = b.word(0);
        if (aHigh != bHigh) return aHigh <=> bHigh;
        return a.word(8) <=> b.word(8);
    }

  private:
    // The eight bytes from `offset` as one big-endian number.
    std::uint64_t word(std::size_t offset) const {
        std::uint64_t value = 0;
        std::memcpy(&value, bytes_.data() + offset, sizeof value);
        if constexpr (std::endian::native == std::endian::little) value = __builtin_bswap64(value);
        return value;
    }
    std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace drivlet

template <>
struct std::hash<drivlet::Uuid> {
    std::size_t operator()(const drivlet::Uuid& u) const noexcept;
};
