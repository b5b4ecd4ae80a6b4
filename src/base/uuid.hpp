#pragma once
// A 128-bit UUID: random version 4, strict 8-4-4-4-12 parsing in either case, upper-case text.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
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

    friend bool operator==(const Uuid&, const Uuid&) = default;
    friend std::strong_ordering operator<=>(const Uuid&, const Uuid&) = default;

private:
    std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace drivlet

template <>
struct std::hash<drivlet::Uuid> {
    std::size_t operator()(const drivlet::Uuid& u) const noexcept;
};
