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

    icu::UnicodeString result;
    std::size_t p = 0;
    while (p < count) {
        const int32_t start = bounds[p];
        const bool afterWordCharacter = p > 0 && isLetterOrNumber(input, bounds[p - 1]);
        std::size_t matchEnd = 0;
        const Needle* match = nullptr;
        if (!afterWordCharacter) {
            for (const Needle& needle : needles) {
                // Grow the candidate character by character while its folded form is still a
                // prefix of the folded needle; equality is a hit.
                for (std::size_t e = p + 1; e <= count; ++e) {
                    const icu::UnicodeString candidate =
                        folded(icu::UnicodeString(input, start, bounds[e] - start));
                    if (candidate == needle.foldedText) {
                        if (e == count || !isLetterOrNumber(input, bounds[e])) {
                            match = &needle;
                            matchEnd = e;
                        }
                        break;
                    }
                    if (!needle.foldedText.startsWith(candidate)) break;
                }
                if (match != nullptr) break;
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
