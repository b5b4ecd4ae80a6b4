#include "library/redacted_text.hpp"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

namespace drivlet {
namespace {

icu::UnicodeString fromUtf8(std::string_view s) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

std::string toUtf8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

// Grapheme cluster boundaries of a text, from 0 to its length.
std::vector<int32_t> characterBoundaries(const icu::UnicodeString& s) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    std::vector<int32_t> bounds;
    if (U_FAILURE(status)) {
        // Fall back to code points; ICU's root data is always present in practice.
        for (int32_t i = 0; i < s.length(); i = s.moveIndex32(i, 1)) bounds.push_back(i);
        bounds.push_back(s.length());
        return bounds;
    }
    it->setText(s);
    for (int32_t b = it->first(); b != icu::BreakIterator::DONE; b = it->next()) {
        bounds.push_back(b);
    }
    return bounds;
}

// A character counts as a letter or a number by its first scalar's general category.
bool isLetterOrNumber(const icu::UnicodeString& s, int32_t characterStart) {
    const UChar32 c = s.char32At(characterStart);
    return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

icu::UnicodeString folded(const icu::UnicodeString& s) {
    icu::UnicodeString copy(s);
    copy.foldCase(U_FOLD_CASE_DEFAULT);
    return copy;
}

struct Needle {
    icu::UnicodeString foldedText;
    std::string replacement;
    std::size_t characters;
};

// The text folded once, character by character, with the offset in the folded text at which
// each character starts. Folding works on each scalar alone, so the folded form of any run of
// whole characters is the slice of this text between their offsets.
struct FoldedText {
    icu::UnicodeString text;
    std::vector<int32_t> offsets;     // one per boundary of the original text
    std::vector<int32_t> boundaryAt;  // per folded offset: the boundary's index there, or -1
};

FoldedText foldedByCharacter(const icu::UnicodeString& input, const std::vector<int32_t>& bounds) {
    FoldedText result;
    result.offsets.reserve(bounds.size());
    for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
        result.offsets.push_back(result.text.length());
        result.text += folded(icu::UnicodeString(input, bounds[k], bounds[k + 1] - bounds[k]));
    }
    result.offsets.push_back(result.text.length());
    result.boundaryAt.assign(static_cast<std::size_t>(result.text.length()) + 1, -1);
    for (std::size_t k = 0; k < result.offsets.size(); ++k)
        result.boundaryAt[static_cast<std::size_t>(result.offsets[k])] = static_cast<int32_t>(k);
    return result;
}

// Where `needle` occurs in `text`, for every offset (Knuth-Morris-Pratt: linear in both).
std::vector<bool> occurrenceStarts(const icu::UnicodeString& text,
                                   const icu::UnicodeString& needle) {
    const int32_t n = text.length();
    const int32_t m = needle.length();
    std::vector<bool> starts(static_cast<std::size_t>(n) + 1, false);
    if (m == 0 || m > n) return starts;
    std::vector<int32_t> border(static_cast<std::size_t>(m), 0);
    for (int32_t i = 1, k = 0; i < m; ++i) {
        while (k > 0 && needle[i] != needle[k]) k = border[k - 1];
        if (needle[i] == needle[k]) ++k;
        border[i] = k;
    }
    for (int32_t i = 0, k = 0; i < n; ++i) {
        while (k > 0 && text[i] != needle[k]) k = border[k - 1];
        if (text[i] == needle[k]) ++k;
        if (k == m) {
            starts[static_cast<std::size_t>(i - m + 1)] = true;
            k = border[k - 1];
        }
    }
    return starts;
}

}  // namespace

std::string redactedText(std::string_view text, std::string_view userName,
                         const std::vector<RedactionPair>& furtherPairs) {
    std::vector<RedactionPair> pairs;
    if (!userName.empty()) {
        const std::string user(userName);
        pairs.emplace_back(user, "<user>");
        if (const auto slash = user.rfind('\\'); slash != std::string::npos) {
            pairs.emplace_back(user.substr(slash + 1), "<user>");
        }
        if (const auto at = user.find('@'); at != std::string::npos) {
            pairs.emplace_back(user.substr(0, at), "<user>");
        }
    }
    pairs.insert(pairs.end(), furtherPairs.begin(), furtherPairs.end());

    std::vector<Needle> needles;
    for (const auto& [needle, replacement] : pairs) {
        if (needle.empty()) continue;
        const icu::UnicodeString u = fromUtf8(needle);
        needles.push_back({folded(u), replacement, characterBoundaries(u).size() - 1});
    }
    if (needles.empty()) return std::string(text);
    std::stable_sort(needles.begin(), needles.end(),
                     [](const Needle& a, const Needle& b) { return a.characters > b.characters; });

    const icu::UnicodeString input = fromUtf8(text);
    const std::vector<int32_t> bounds = characterBoundaries(input);
    const std::size_t count = bounds.size() - 1;  // characters in the text
    // A needle matches at a character when its folded form starts at that character's folded
    // offset and ends at another character's.
    const FoldedText foldedInput = foldedByCharacter(input, bounds);
    std::vector<std::vector<bool>> starts;
    starts.reserve(needles.size());
    for (const Needle& needle : needles)
        starts.push_back(occurrenceStarts(foldedInput.text, needle.foldedText));

    icu::UnicodeString result;
    std::size_t p = 0;
    while (p < count) {
        const int32_t start = bounds[p];
        const bool afterWordCharacter = p > 0 && isLetterOrNumber(input, bounds[p - 1]);
        std::size_t matchEnd = 0;
        const Needle* match = nullptr;
        if (!afterWordCharacter) {
            const auto from = static_cast<std::size_t>(foldedInput.offsets[p]);
            for (std::size_t k = 0; k < needles.size() && match == nullptr; ++k) {
                if (!starts[k][from]) continue;
                const int32_t end =
                    foldedInput.boundaryAt[from + static_cast<std::size_t>(
                                                      needles[k].foldedText.length())];
                if (end < 0) continue;
                const auto e = static_cast<std::size_t>(end);
                if (e == count || !isLetterOrNumber(input, bounds[e])) {
                    match = &needles[k];
                    matchEnd = e;
                }
            }
        }
        if (match != nullptr) {
            result += fromUtf8(match->replacement);
            p = matchEnd;
        } else {
            result += icu::UnicodeString(input, start, bounds[p + 1] - start);
            ++p;
        }
    }
    return toUtf8(result);
}

}  // namespace drivlet
