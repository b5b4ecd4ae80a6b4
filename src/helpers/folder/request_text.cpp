/*
 * Scans a request line once, tracking only whether the position is inside a JSON string. Outside
 * strings it copies bytes as they are; inside, it moves by whole units: an escape, a surrogate
 * pair or a UTF-8 sequence. A unit that cannot be read as text is replaced by kMarker, and the
 * scan goes on after it.
 */
#include "helpers/folder/request_text.hpp"

#include <optional>

#include "base/utf8_sequence.hpp"

namespace drivlet {

namespace {

// Six characters of JSON text, not a NUL byte; the parser turns them into the character.
constexpr std::string_view kMarker = "\\u0000";

// The value of a \uXXXX escape starting at `at` (the backslash), when it is one.
std::optional<unsigned> unicodeEscape(std::string_view text, std::size_t at) {
    // The length test comes first, so a cut-off escape at the end of the line is never read past
    // its end.
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
    unsigned value = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        const char c = text[i];
        // Each digit adds four bits: for 00E9 the value goes 0, 0, 0xE, 0xE9.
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
    // A first guess only: one bad byte grows to six characters.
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
        const std::size_t length = utf8::sequenceLength(line, at);
        if (length == 0) {
            result.append(kMarker);
            // One byte at a time, so that valid text right after a bad byte is kept.
            ++at;
        } else {
            result.append(line.substr(at, length));
            at += length;
        }
    }
    return result;
}

}  // namespace drivlet
