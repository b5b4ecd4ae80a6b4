#include "model/diagnostics_sanitize.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "base/text.hpp"

namespace drivlet::DiagnosticsReport {
namespace {

// Each replacement below is one left-to-right pass that finds, at every step, the match a
// backtracking regular-expression engine would find (the leftmost start, then the first success
// in the engine's order of trying), but decides each start in constant time from tables built
// in one pass over the text. The character classes are ICU's.

using Text = std::u32string;
using Index = std::ptrdiff_t;

const std::u32string_view kAddress = U"[address]";
const std::u32string_view kPath = U"[path]";

bool isAsciiLetter(char32_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool isAsciiDigit(char32_t c) {
    return c >= '0' && c <= '9';
}

// The classes below answer ASCII themselves (most of any text) and ask ICU for the rest.

bool isSpace(char32_t c) {  // \s
    if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

bool isDigit(char32_t c) {  // \d
    if (c < 0x80) return isAsciiDigit(c);
    return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER;
}

bool isWord(char32_t c) {  // \w
    if (c < 0x80) return isAsciiLetter(c) || isAsciiDigit(c) || c == '_';
    const auto scalar = static_cast<UChar32>(c);
    return u_hasBinaryProperty(scalar, UCHAR_ALPHABETIC) ||
           (U_GET_GC_MASK(scalar) & (U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK)) != 0 ||
           c == 0x200C || c == 0x200D;
}

// Characters that \b looks through, as if they were not there.
bool isTransparentToBoundaries(char32_t c) {
    if (c < 0x80) return false;
    const auto scalar = static_cast<UChar32>(c);
    return u_hasBinaryProperty(scalar, UCHAR_GRAPHEME_EXTEND) ||
           u_charType(scalar) == U_FORMAT_CHAR;
}

bool isAsciiLetterOrDigit(char32_t c) {
    return isAsciiLetter(c) || isAsciiDigit(c);
}

bool isHexDigit(char32_t c) {
    return isAsciiDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Which of the characters that the patterns need the text may hold: URLs ":" and "/", mail
// addresses "@", paths "/", IPv4 addresses and host names ".", IPv6 addresses ":". ASCII bytes
// stand only for themselves in UTF-8 and the replacements hold none of them, so a pass whose
// character the input lacks finds nothing.
struct Needed {
    bool colon = false;
    bool at = false;
    bool slash = false;
    bool dot = false;
};

Needed neededCharacters(std::string_view input) {
    const auto holds = [&](char c) {
        return !input.empty() && std::memchr(input.data(), c, input.size()) != nullptr;
    };
    return {holds(':'), holds('@'), holds('/'), holds('.')};
}

// The text's scalars (a sequence that is no UTF-8 becomes U+FFFD, as everywhere), line breaks
// as spaces. ASCII, most of any text, is copied without decoding.
Text scalarsWithoutLineBreaks(std::string_view input) {
    Text text(input.size(), U'\0');
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(input.data());
    const auto length = static_cast<std::int32_t>(input.size());
    std::size_t count = 0;
    for (std::int32_t i = 0; i < length;) {
        if (bytes[i] < 0x80) {
            const char32_t c = bytes[i++];
            text[count++] = c == '\n' || c == '\r' ? U' ' : c;
            continue;
        }
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        text[count++] = c < 0 ? 0xFFFD : static_cast<char32_t>(c);
    }
    text.resize(count);
    return text;
}

std::string utf8(const Text& text) {
    std::string result(text.size() * U8_MAX_LENGTH, '\0');
    auto* bytes = reinterpret_cast<std::uint8_t*>(result.data());
    std::size_t length = 0;
    for (const char32_t c : text) {
        if (c < 0x80) {
            bytes[length++] = static_cast<std::uint8_t>(c);
            continue;
        }
        U8_APPEND_UNSAFE(bytes, length, static_cast<UChar32>(c));
    }
    result.resize(length);
    return result;
}

// \b at position q: never before a character it looks through; elsewhere where the character
// at q and the last one before q that it does not look through differ in being \w (the text's
// ends count as not \w). Looking back passes only characters looked through, which the callers
// meet once each.
bool isBoundary(const Text& text, Index q) {
    const auto n = static_cast<Index>(text.size());
    if (q < n && isTransparentToBoundaries(text[q])) return false;
    const bool here = q < n && isWord(text[q]);
    Index before = q - 1;
    while (before >= 0 && isTransparentToBoundaries(text[before])) --before;
    return here != (before >= 0 && isWord(text[before]));
}

// Builds a pass's result in place: the text between matches as it was, each match as its
// replacement. A pass that replaces nothing leaves the text untouched.
class Rewriter {
  public:
    explicit Rewriter(Text& text) : text_(text) {}

    void replace(Index start, Index end, std::u32string_view replacement) {
        if (!replaced_) result_.reserve(text_.size());
        replaced_ = true;
        result_.append(text_, static_cast<std::size_t>(copied_),
                       static_cast<std::size_t>(start - copied_));
        result_ += replacement;
        copied_ = end;
    }

    ~Rewriter() {
        if (!replaced_) return;
        result_.append(text_, static_cast<std::size_t>(copied_));
        text_.swap(result_);
    }

    Rewriter(const Rewriter&) = delete;
    Rewriter& operator=(const Rewriter&) = delete;

  private:
    Text& text_;
    Text result_;
    Index copied_ = 0;
    bool replaced_ = false;
};

// "[A-Za-z][A-Za-z0-9+.\-]*://\S+": the scheme's characters run to the ":" and cannot include
// it, so a start matches when its run of scheme characters is followed by "://" and one more
// non-space character; the leftmost start in such a run is its first letter, and the match
// takes every non-space character after the "://".
void replaceURLs(Text& text) {
    const auto n = static_cast<Index>(text.size());
    const auto isScheme = [](char32_t c) {
        return isAsciiLetterOrDigit(c) || c == '+' || c == '.' || c == '-';
    };
    Rewriter out(text);
    Index i = 0;
    while (i < n) {
        if (!isScheme(text[i])) {
            ++i;
            continue;
        }
        Index runEnd = i;
        while (runEnd < n && isScheme(text[runEnd])) ++runEnd;
        if (runEnd + 3 < n && text[runEnd] == ':' && text[runEnd + 1] == '/' &&
            text[runEnd + 2] == '/' && !isSpace(text[runEnd + 3])) {
            Index start = i;
            while (start < runEnd && !isAsciiLetter(text[start])) ++start;
            if (start < runEnd) {
                Index end = runEnd + 3;
                while (end < n && !isSpace(text[end])) ++end;
                out.replace(start, end, kAddress);
                i = end;
                continue;
            }
        }
        i = runEnd;
    }
}

// "\S+@\S+": a run of non-space characters matches whole from its start when an "@" stands
// inside it with at least one character on either side.
void replaceMailAddresses(Text& text) {
    const auto n = static_cast<Index>(text.size());
    Rewriter out(text);
    Index i = 0;
    while (i < n) {
        if (isSpace(text[i])) {
            ++i;
            continue;
        }
        Index runEnd = i;
        bool innerAt = false;
        while (runEnd < n && !isSpace(text[runEnd])) ++runEnd;
        for (Index at = i + 1; at + 1 < runEnd && !innerAt; ++at) innerAt = text[at] == '@';
        if (innerAt) out.replace(i, runEnd, kAddress);
        i = runEnd;
    }
}

// "(?<![\w/])(?:~|\.{1,2})?/[^\s"'),;]+": whether a path starts at a position depends only on
// the character before it and the few after it; every character of the prefix belongs to the
// path's characters, so the match runs to the end of their run.
void replacePaths(Text& text) {
    const auto n = static_cast<Index>(text.size());
    const auto isPathCharacter = [](char32_t c) {
        return !isSpace(c) && c != '"' && c != '\'' && c != ')' && c != ',' && c != ';';
    };
    const auto at = [&](Index q) -> char32_t { return q < n ? text[q] : 0; };
    const auto slashThenPath = [&](Index slash) {
        return at(slash) == '/' && slash + 1 < n && isPathCharacter(text[slash + 1]);
    };
    Rewriter out(text);
    Index i = 0;
    while (i < n) {
        bool starts = false;
        switch (text[i]) {
            case '~':
                starts = slashThenPath(i + 1);
                break;
            case '.':
                starts = (at(i + 1) == '.' && slashThenPath(i + 2)) || slashThenPath(i + 1);
                break;
            case '/':
                starts = slashThenPath(i);
                break;
            default:
                break;
        }
        if (starts && i > 0 && (isWord(text[i - 1]) || text[i - 1] == '/')) starts = false;
        if (!starts) {
            ++i;
            continue;
        }
        Index end = i;
        while (end < n && isPathCharacter(text[end])) ++end;
        out.replace(i, end, kPath);
        i = end;
    }
}

// "\b\d{1,3}(?:\.\d{1,3}){3}\b": at most fifteen characters, so each start tries the engine's
// few ways (longest digit groups first) directly. Returns the match's end, or -1.
Index ipv4MatchEnd(const Text& text, Index position, int group) {
    const auto n = static_cast<Index>(text.size());
    Index digits = 0;
    while (digits < 3 && position + digits < n && isDigit(text[position + digits])) ++digits;
    for (Index length = digits; length >= 1; --length) {
        const Index after = position + length;
        if (group == 3) {
            if (isBoundary(text, after)) return after;
        } else if (after < n && text[after] == '.') {
            const Index end = ipv4MatchEnd(text, after + 1, group + 1);
            if (end >= 0) return end;
        }
    }
    return -1;
}

void replaceIPv4(Text& text) {
    const auto n = static_cast<Index>(text.size());
    Rewriter out(text);
    Index i = 0;
    while (i < n) {
        const Index end = isDigit(text[i]) && isBoundary(text, i) ? ipv4MatchEnd(text, i, 0) : -1;
        if (end < 0) {
            ++i;
            continue;
        }
        out.replace(i, end, kAddress);
        i = end;
    }
}

// "\b[0-9A-Fa-f:]{2,}:[0-9A-Fa-f:]{2,}\b": both greedy runs stay inside the run of hex digits
// and colons that holds the match, so the engine ends a match at the last boundary of that run,
// provided a ":" stands two characters or more after the start and three or more before that
// boundary. Later starts in the run find the same last boundary and no earlier ":", so only the
// first start at a boundary can match.
void replaceIPv6(Text& text) {
    const auto n = static_cast<Index>(text.size());
    const auto isHexOrColon = [](char32_t c) { return isHexDigit(c) || c == ':'; };
    Rewriter out(text);
    Index i = 0;
    while (i < n) {
        if (!isHexOrColon(text[i])) {
            ++i;
            continue;
        }
        Index runEnd = i;
        while (runEnd < n && isHexOrColon(text[runEnd])) ++runEnd;
        Index start = i;
        while (start < runEnd && !isBoundary(text, start)) ++start;
        if (start < runEnd) {
            Index end = runEnd;
            while (end > start && !isBoundary(text, end)) --end;
            Index colon = start + 2;
            while (colon < runEnd && text[colon] != ':') ++colon;
            if (end > start && colon + 3 <= end) {
                out.replace(start, end, kAddress);
                i = end;
                continue;
            }
        }
        i = runEnd;
    }
}

// "\b(?=[A-Za-z0-9\-]*[A-Za-z])[A-Za-z0-9\-]+(?:\.[A-Za-z0-9\-]+)+\b": the first label is the
// whole run of label characters from the start (a shorter one is never followed by "."), and
// the engine tries every end inside the labels after it from the last backwards, so the match
// ends at the last word boundary inside those labels.
void replaceHostNames(Text& text) {
    const auto n = static_cast<Index>(text.size());
    const auto isLabelCharacter = [](char32_t c) { return isAsciiLetterOrDigit(c) || c == '-'; };
    // For every position: where the run of label characters from there ends, and whether it
    // holds a letter; for the end e of a label, the last boundary inside the chain of ".label"s
    // that follows it, or -1. Filled from the right, so the rest of a chain is known when its
    // label is reached.
    std::vector<Index> runEnd(static_cast<std::size_t>(n) + 1, n);
    std::vector<bool> letterInRun(static_cast<std::size_t>(n) + 1, false);
    std::vector<Index> chainEnd(static_cast<std::size_t>(n) + 1, -1);
    for (Index e = n - 1; e >= 0; --e) {
        if (isLabelCharacter(text[e])) {
            runEnd[e] = runEnd[e + 1];
            letterInRun[e] = isAsciiLetter(text[e]) || letterInRun[e + 1];
            continue;
        }
        runEnd[e] = e;
        if (text[e] != '.' || e + 1 >= n || !isLabelCharacter(text[e + 1])) continue;
        const Index labelEnd = runEnd[e + 1];
        Index inside = labelEnd;
        while (inside > e + 1 && !isBoundary(text, inside)) --inside;
        chainEnd[e] = chainEnd[labelEnd] >= 0 ? chainEnd[labelEnd] : (inside > e + 1 ? inside : -1);
    }
    Rewriter out(text);
    Index i = 0;
    while (i < n) {
        if (isLabelCharacter(text[i]) && letterInRun[i] && isBoundary(text, i)) {
            const Index end = chainEnd[runEnd[i]];
            if (end > i) {
                out.replace(i, end, kAddress);
                i = end;
                continue;
            }
        }
        ++i;
    }
}

}  // namespace

std::string replaceAddressesAndPaths(std::string_view input) {
    const Needed needed = neededCharacters(input);
    if (!needed.colon && !needed.at && !needed.slash && !needed.dot && text::isValidUtf8(input)) {
        std::string unchanged(input);
        for (const char lineBreak : {'\n', '\r'}) {
            char* const end = unchanged.data() + unchanged.size();
            for (char* found = unchanged.data(); found != end; ++found) {
                found = static_cast<char*>(std::memchr(found, lineBreak, end - found));
                if (found == nullptr) break;
                *found = ' ';
            }
        }
        return unchanged;
    }
    Text text = scalarsWithoutLineBreaks(input);
    if (needed.colon && needed.slash) replaceURLs(text);
    if (needed.at) replaceMailAddresses(text);
    if (needed.slash) replacePaths(text);
    if (needed.dot) replaceIPv4(text);
    if (needed.colon) replaceIPv6(text);
    if (needed.dot) replaceHostNames(text);
    return utf8(text);
}

std::string sanitize(std::string_view input) {
    return text::graphemePrefix(replaceAddressesAndPaths(input), maximumSanitizedLength);
}

}  // namespace drivlet::DiagnosticsReport
