#include "helpers/folder/request_text.hpp"

#include <optional>

namespace drivlet {

namespace {

constexpr std::string_view kMarker = "\\u0000";

// The length of the valid UTF-8 sequence starting at `at`, or 0 when it is not one (overlong
// forms, surrogates and values past U+10FFFF included).
std::size_t utf8SequenceLength(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    if (byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
    }
    return length;
}

// The value of a \uXXXX escape starting at `at` (the backslash), when it is one.
std::optional<unsigned> unicodeEscape(std::string_view text, std::size_t at) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
    unsigned value = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        const char c = text[i];
        value <<= 4;
        if (c >= '0' && c <= '9') {
            value |= static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            value |= static_cast<unsigned>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            value |= static_cast<unsigned>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
    }
    return value;
}

bool isHighSurrogate(unsigned value) {
    return value >= 0xD800 && value <= 0xDBFF;
}
bool isLowSurrogate(unsigned value) {
    return value >= 0xDC00 && value <= 0xDFFF;
}

}  // namespace

std::string withUnreadableTextMarked(std::string_view line) {
    std::string result;
    result.reserve(line.size());
    bool inString = false;
    std::size_t at = 0;
    while (at < line.size()) {
        const char c = line[at];
        if (!inString) {
            if (c == '"') inString = true;
            result.push_back(c);
            ++at;
            continue;
        }
        if (c == '"') {
            inString = false;
            result.push_back(c);
            ++at;
            continue;
        }
        if (c == '\\') {
            const auto value = unicodeEscape(line, at);
            if (!value) {
                // Another escape, or a malformed one the parser will refuse.
                result.append(line.substr(at, at + 1 < line.size() ? 2 : 1));
                at += 2;
                continue;
            }
            if (isHighSurrogate(*value)) {
                const auto next = unicodeEscape(line, at + 6);
                if (next && isLowSurrogate(*next)) {
                    result.append(line.substr(at, 12));
                    at += 12;
                    continue;
                }
            }
            if (isHighSurrogate(*value) || isLowSurrogate(*value)) {
                result.append(kMarker);
            } else {
                result.append(line.substr(at, 6));
            }
            at += 6;
            continue;
        }
        const std::size_t length = utf8SequenceLength(line, at);
        if (length == 0) {
            result.append(kMarker);
            ++at;
        } else {
            result.append(line.substr(at, length));
            at += length;
        }
    }
    return result;
}

}  // namespace drivlet
