// Unicode text operations over ICU. Every function takes UTF-8 and decodes invalid sequences
// as U+FFFD, except where it says otherwise.

#include "base/text.hpp"

#include <unicode/brkiter.h>
#include <unicode/coll.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>

namespace drivlet::text {

namespace {

icu::UnicodeString fromUtf8(std::string_view s) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

std::string toUtf8(const icu::UnicodeString& u) {
    std::string out;
    u.toUTF8String(out);
    return out;
}

const icu::Normalizer2& normalizer(bool composed) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = composed ? icu::Normalizer2::getNFCInstance(status)
                                         : icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status) || n == nullptr) throw std::runtime_error("ICU normalizer unavailable");
    return *n;
}

icu::UnicodeString normalized(const icu::UnicodeString& u, bool composed) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString out = normalizer(composed).normalize(u, status);
    if (U_FAILURE(status)) throw std::runtime_error("ICU normalization failed");
    return out;
}

// Replaces every scalar whose decomposition type is wide or narrow by its decomposition
// (full-width Latin letters, half-width katakana and the like). Other compatibility
// decompositions (ligatures, superscripts, circled letters) are deliberately left alone.
icu::UnicodeString widthFolded(const icu::UnicodeString& u) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
    if (U_FAILURE(status) || nfkd == nullptr)
        throw std::runtime_error("ICU normalizer unavailable");
    icu::UnicodeString out;
    for (int32_t i = 0; i < u.length();) {
        UChar32 c = u.char32At(i);
        i += U16_LENGTH(c);
        int32_t type = u_getIntPropertyValue(c, UCHAR_DECOMPOSITION_TYPE);
        icu::UnicodeString decomposition;
        if ((type == U_DT_WIDE || type == U_DT_NARROW) &&
            nfkd->getRawDecomposition(c, decomposition)) {
            out.append(decomposition);
        } else {
            out.append(c);
        }
    }
    return out;
}

// Canonical caseless form: NFD, full case folding, NFC. Folding the decomposed text makes the
// result independent of how the input was composed.
icu::UnicodeString foldedCanonical(std::string_view s) {
    icu::UnicodeString u = normalized(fromUtf8(s), false);
    u.foldCase(U_FOLD_CASE_DEFAULT);
    return normalized(u, true);
}

template <typename Visit>
void forEachScalar(std::string_view s, Visit visit) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
    int32_t length = static_cast<int32_t>(s.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) c = 0xFFFD;
        visit(static_cast<char32_t>(c));
    }
}

// A character break iterator over the UTF-8 bytes themselves, so that boundaries are byte
// offsets into the caller's text. It can be pointed at another text and used again.
class GraphemeBreaks {
  public:
    GraphemeBreaks() {
        UErrorCode status = U_ZERO_ERROR;
        iterator_.reset(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status) || !iterator_) {
            throw std::runtime_error("ICU break iterator unavailable");
        }
    }
    explicit GraphemeBreaks(std::string_view s) : GraphemeBreaks() { setText(s); }
    ~GraphemeBreaks() { close(); }
    GraphemeBreaks(const GraphemeBreaks&) = delete;
    GraphemeBreaks& operator=(const GraphemeBreaks&) = delete;

    // The text must outlive its use by this iterator.
    void setText(std::string_view s) {
        UErrorCode status = U_ZERO_ERROR;
        // An open UText is reused in place rather than allocated again.
        text_ = utext_openUTF8(text_, s.data(), static_cast<int64_t>(s.size()), &status);
        if (U_FAILURE(status)) {
            close();
            throw std::runtime_error("ICU text unavailable");
        }
        iterator_->setText(text_, status);
        if (U_FAILURE(status)) throw std::runtime_error("ICU break iterator failed");
    }

    int32_t first() { return iterator_->first(); }
    int32_t next() { return iterator_->next(); }

  private:
    void close() {
        if (text_ != nullptr) utext_close(text_);
        text_ = nullptr;
    }
    UText* text_ = nullptr;
    std::unique_ptr<icu::BreakIterator> iterator_;
};

bool isAscii(std::string_view s) {
    for (const char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

int sign(int value) {
    return (value > 0) - (value < 0);
}

}  // namespace

std::string nfc(std::string_view s) {
    return toUtf8(normalized(fromUtf8(s), true));
}

// Invalid UTF-8 is compared byte for byte rather than after replacement, so that two different
// malformed texts never count as equal; the hash follows the same rule.
bool canonicallyEqual(std::string_view a, std::string_view b) {
    if (a == b) return true;
    if (!isValidUtf8(a) || !isValidUtf8(b)) return false;
    return nfc(a) == nfc(b);
}

std::size_t canonicalHash(std::string_view s) {
    if (!isValidUtf8(s)) return std::hash<std::string_view>{}(s);
    return std::hash<std::string>{}(nfc(s));
}

// Malformed text keeps its bytes: they can never equal the well-formed NFC key of another text,
// and two malformed texts are equal only byte for byte, as in canonicallyEqual.
std::string canonicalKey(std::string_view s) {
    if (isAscii(s)) return std::string(s);
    if (!isValidUtf8(s)) return std::string(s);
    return nfc(s);
}

std::string caselessKey(std::string_view s) {
    // ASCII is its own NFD and NFC, and full case folding only lowers A-Z there.
    if (isAscii(s)) {
        std::string key(s);
        for (char& c : key)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return key;
    }
    return toUtf8(foldedCanonical(s));
}

std::string caseFolded(std::string_view s) {
    icu::UnicodeString u = fromUtf8(s);
    u.foldCase(U_FOLD_CASE_DEFAULT);
    return toUtf8(u);
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return foldedCanonical(a) == foldedCanonical(b);
}

int compareIgnoringCase(std::string_view a, std::string_view b) {
    // UTF-8 byte order is code point order.
    return sign(toUtf8(foldedCanonical(a)).compare(toUtf8(foldedCanonical(b))));
}

std::string lowercased(std::string_view s) {
    // ASCII text, by far the most common (host names, mount table rows), lowercases to the same
    // bytes without the round trip through UTF-16.
    if (std::all_of(s.begin(), s.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string out(s);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return out;
    }
    icu::UnicodeString u = fromUtf8(s);
    u.toLower(icu::Locale::getRoot());
    return toUtf8(u);
}

std::string uppercased(std::string_view s) {
    icu::UnicodeString u = fromUtf8(s);
    u.toUpper(icu::Locale::getRoot());
    return toUtf8(u);
}

bool containsControlCharacters(std::string_view s) {
    bool found = false;
    forEachScalar(s, [&](char32_t c) {
        int8_t type = u_charType(static_cast<UChar32>(c));
        if (type == U_CONTROL_CHAR || type == U_FORMAT_CHAR) found = true;
    });
    return found;
}

bool isWhitespaceOrNewline(char32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

std::string trimmed(std::string_view s) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
    int32_t length = static_cast<int32_t>(s.size());
    int32_t start = 0;
    while (start < length) {
        int32_t next = start;
        UChar32 c;
        U8_NEXT(bytes, next, length, c);
        if (c < 0 || !isWhitespaceOrNewline(static_cast<char32_t>(c))) break;
        start = next;
    }
    int32_t end = length;
    while (end > start) {
        int32_t previous = end;
        UChar32 c;
        U8_PREV(bytes, start, previous, c);
        if (c < 0 || !isWhitespaceOrNewline(static_cast<char32_t>(c))) break;
        end = previous;
    }
    return std::string(
        s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
}

namespace {

// In ASCII every character is a cluster of its own but for a carriage return followed by a line
// feed, which is one.
std::size_t asciiGraphemeCount(std::string_view s) {
    std::size_t count = s.size();
    for (std::size_t i = 1; i < s.size(); ++i) {
        if (s[i] == '\n' && s[i - 1] == '\r') --count;
    }
    return count;
}

std::size_t countBreaks(GraphemeBreaks& breaks) {
    std::size_t count = 0;
    breaks.first();
    while (breaks.next() != icu::BreakIterator::DONE) ++count;
    return count;
}

}  // namespace

std::size_t graphemeCount(std::string_view s) {
    if (s.empty()) return 0;
    if (isAscii(s)) return asciiGraphemeCount(s);
    GraphemeBreaks breaks(s);
    return countBreaks(breaks);
}

struct GraphemeCounter::Breaks {
    GraphemeBreaks breaks;
};

GraphemeCounter::GraphemeCounter() = default;
GraphemeCounter::~GraphemeCounter() = default;

std::size_t GraphemeCounter::count(std::string_view s) {
    if (s.empty()) return 0;
    if (isAscii(s)) return asciiGraphemeCount(s);
    if (!breaks_) breaks_ = std::make_unique<Breaks>();
    breaks_->breaks.setText(s);
    return countBreaks(breaks_->breaks);
}

std::string graphemePrefix(std::string_view s, std::size_t count) {
    if (s.empty() || count == 0) return {};
    GraphemeBreaks breaks(s);
    int32_t end = breaks.first();
    for (std::size_t i = 0; i < count; ++i) {
        int32_t next = breaks.next();
        if (next == icu::BreakIterator::DONE) break;
        end = next;
    }
    return std::string(s.substr(0, static_cast<std::size_t>(end)));
}

bool isValidUtf8(std::string_view s) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
    int32_t length = static_cast<int32_t>(s.size());
    if (static_cast<std::size_t>(length) != s.size()) return false;
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

// One pass: the runs of well-formed sequences as they are, U+FFFD for each ill-formed part
// that U8_NEXT stops at (the maximal subpart, as the conversion to UTF-16 takes it too).
std::string withValidUtf8(std::string_view s) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
    const int64_t length = static_cast<int64_t>(s.size());
    std::string out;
    out.reserve(s.size());
    int64_t run = 0;
    for (int64_t i = 0; i < length;) {
        const int64_t start = i;
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c >= 0) continue;
        out.append(s.data() + run, static_cast<std::size_t>(start - run));
        out += "\xEF\xBF\xBD";
        run = i;
    }
    out.append(s.data() + run, static_cast<std::size_t>(length - run));
    return out;
}

std::string nameKey(std::string_view s) {
    icu::UnicodeString u = normalized(fromUtf8(trimmed(s)), true);
    u.foldCase(U_FOLD_CASE_DEFAULT);
    return toUtf8(normalized(widthFolded(u), true));
}

std::string searchFolded(std::string_view s) {
    icu::UnicodeString decomposed = normalized(fromUtf8(s), false);
    icu::UnicodeString withoutMarks;
    for (int32_t i = 0; i < decomposed.length();) {
        UChar32 c = decomposed.char32At(i);
        i += U16_LENGTH(c);
        if (u_charType(c) != U_NON_SPACING_MARK) withoutMarks.append(c);
    }
    withoutMarks.foldCase(U_FOLD_CASE_DEFAULT);
    // Folding and width folding may bring back composable sequences or new marks.
    icu::UnicodeString folded = normalized(widthFolded(withoutMarks), false);
    icu::UnicodeString result;
    for (int32_t i = 0; i < folded.length();) {
        UChar32 c = folded.char32At(i);
        i += U16_LENGTH(c);
        if (u_charType(c) != U_NON_SPACING_MARK) result.append(c);
    }
    return toUtf8(normalized(result, true));
}

bool containsIgnoringCaseAndDiacritics(std::string_view haystack, std::string_view needle) {
    return searchFolded(haystack).find(searchFolded(needle)) != std::string::npos;
}

int localizedStandardCompare(std::string_view a, std::string_view b) {
    thread_local std::unique_ptr<icu::Collator> collator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Collator> c(
            icu::Collator::createInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status) || !c) throw std::runtime_error("ICU collator unavailable");
        c->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
        c->setAttribute(UCOL_STRENGTH, UCOL_SECONDARY, status);
        if (U_FAILURE(status)) throw std::runtime_error("ICU collator unavailable");
        return c;
    }();
    UErrorCode status = U_ZERO_ERROR;
    UCollationResult result =
        collator->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                              icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
    if (U_SUCCESS(status) && result != UCOL_EQUAL) return result == UCOL_LESS ? -1 : 1;
    // Equal ignoring case (or uncomparable): order by the texts so the order is total.
    int byCodePoint = sign(nfc(a).compare(nfc(b)));
    if (byCodePoint != 0) return byCodePoint;
    return sign(a.compare(b));
}

std::u32string toUtf32(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    forEachScalar(s, [&](char32_t c) { out.push_back(c); });
    return out;
}

std::string fromUtf32(std::u32string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t c : s) {
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        uint8_t buffer[4];
        int32_t length = 0;
        U8_APPEND_UNSAFE(buffer, length, static_cast<UChar32>(c));
        out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
    }
    return out;
}

}  // namespace drivlet::text
