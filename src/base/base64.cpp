/*
 * Turns bytes into padded Base64 text and back, three bytes to four characters at a time. Both
 * directions gather 24 bits in one integer, first byte highest, and cut it into six-bit or
 * eight-bit pieces. The decoder's lookup table is built at compile time from the encoder's
 * alphabet, so the two cannot drift apart.
 */
#include "base/base64.hpp"

#include <array>
#include <cstdint>

namespace drivlet {

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> makeValues() {
    std::array<std::int8_t, 256> values{};
    // -1 marks a byte outside the alphabet; the decoder refuses the text on a negative value.
    for (auto& v : values) v = -1;
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
        values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    }
    return values;
}

constexpr std::array<std::int8_t, 256> kValues = makeValues();

}  // namespace

std::string base64Encoded(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group = static_cast<unsigned char>(bytes[i]) << 16 |
                                    static_cast<unsigned char>(bytes[i + 1]) << 8 |
                                    static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[group >> 18 & 63];
        out += kAlphabet[group >> 12 & 63];
        out += kAlphabet[group >> 6 & 63];
        out += kAlphabet[group & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // The missing low bytes count as zero: "M" (0x4D) gives the indexes 19 and 16, so "TQ==".
        std::uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += kAlphabet[group >> 18 & 63];
        out += kAlphabet[group >> 12 & 63];
        out += rest == 2 ? kAlphabet[group >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<std::string> base64Decoded(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        std::size_t padding = 0;
        if (last) {
            // An "=" in third place before another character leaves the padding at 0, so the table
            // lookup refuses it.
            if (text[i + 3] == '=') padding = text[i + 2] == '=' ? 2 : 1;
        }
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            if (k >= 4 - padding) {
                // Zero bits stand in for the padding, so the bytes keep their places in the group.
                group <<= 6;
                continue;
            }
            const std::int8_t value = kValues[static_cast<unsigned char>(text[i + k])];
            if (value < 0) return std::nullopt;  // also "=" before the end
            group = group << 6 | static_cast<std::uint32_t>(value);
        }
        // Bits that no byte uses must be zero, so that each byte string has one encoding.
        if (padding == 2 && (group & 0xFFFF) != 0) return std::nullopt;
        // The third character's two low bits end up here: "TWE=" passes, "TWF=" is refused.
        if (padding == 1 && (group & 0xFF) != 0) return std::nullopt;
        out += static_cast<char>(group >> 16 & 0xFF);
        if (padding < 2) out += static_cast<char>(group >> 8 & 0xFF);
        if (padding < 1) out += static_cast<char>(group & 0xFF);
    }
    return out;
}

}  // namespace drivlet
