#pragma once
// Unicode text operations on UTF-8 strings, backed by ICU. Every comparison of user text goes
// through here: canonical equality (NFC), case-insensitive comparison (full case folding, no
// locale), the library's name keys, search folding and file-name ordering.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace drivlet::text {

// Precomposed form (NFC). Invalid UTF-8 sequences are replaced by U+FFFD.
std::string nfc(std::string_view s);

// Equality under canonical equivalence: precomposed and decomposed forms are equal; case and
// white space stay significant.
bool canonicallyEqual(std::string_view a, std::string_view b);

// A hash that agrees with canonicallyEqual.
std::size_t canonicalHash(std::string_view s);

// Lookup keys for prepared tables: two texts have byte-equal keys exactly when
// canonicallyEqual (canonicalKey) or equalsIgnoringCase (caselessKey) holds for them.
std::string canonicalKey(std::string_view s);
std::string caselessKey(std::string_view s);

// Full Unicode case folding (default, not Turkic), no normalisation.
std::string caseFolded(std::string_view s);

// Equality ignoring case: canonical equality of the case-folded texts.
bool equalsIgnoringCase(std::string_view a, std::string_view b);

// Ordering ignoring case (of the NFC case-folded texts, by code point): <0, 0 or >0.
int compareIgnoringCase(std::string_view a, std::string_view b);

// Full Unicode lower- and upper-case mappings without a locale (root locale).
std::string lowercased(std::string_view s);
std::string uppercased(std::string_view s);

// True when any scalar is in general category Cc or Cf; false for the empty text.
bool containsControlCharacters(std::string_view s);

// True for a scalar in the white-space-and-newlines set: Unicode White_Space (Zs, U+0009 to
// U+000D, U+0085, U+2028, U+2029).
bool isWhitespaceOrNewline(char32_t c);

// The text without leading and trailing white space and newlines.
std::string trimmed(std::string_view s);

// The number of extended grapheme clusters.
std::size_t graphemeCount(std::string_view s);

// graphemeCount for many texts in turn (the cells of a table): the break iterator, far dearer
// to build than to use, is built once, on the first text that is not plain ASCII.
class GraphemeCounter {
  public:
    GraphemeCounter();
    ~GraphemeCounter();
    GraphemeCounter(const GraphemeCounter&) = delete;
    GraphemeCounter& operator=(const GraphemeCounter&) = delete;

    std::size_t count(std::string_view s);

  private:
    struct Breaks;
    std::unique_ptr<Breaks> breaks_;
};

// The first `count` grapheme clusters of the text (the whole text when it has fewer).
std::string graphemePrefix(std::string_view s, std::size_t count);

// Whether the bytes are well-formed UTF-8.
bool isValidUtf8(std::string_view s);

// The bytes as well-formed UTF-8: unchanged when they are, else with each invalid sequence
// replaced by U+FFFD (and nothing else changed: no normalisation).
std::string withValidUtf8(std::string_view s);

// The library's name key: trimmed of white space and newlines, NFC, full case folding, width
// folding (scalars whose decomposition type is wide or narrow become their decomposition),
// NFC again. Not NFKC: superscripts, circled digits and other compatibility forms stay
// distinct (a ligature changes only where case folding itself maps it, as U+FB01 to "fi").
std::string nameKey(std::string_view s);

// Search folding: case- and diacritic-insensitive (NFD, marks of category Mn removed, case
// folded, width folded, NFC). A haystack contains a needle when its fold contains the needle's.
std::string searchFolded(std::string_view s);
bool containsIgnoringCaseAndDiacritics(std::string_view haystack, std::string_view needle);

// File-name ordering as a file browser shows it: case-insensitive, digit runs compared by
// numeric value, then by the texts themselves for a total order. <0, 0 or >0.
int localizedStandardCompare(std::string_view a, std::string_view b);

// UTF-8 <-> UTF-32 helpers for scanners that work scalar by scalar.
std::u32string toUtf32(std::string_view s);
std::string fromUtf32(std::u32string_view s);

}  // namespace drivlet::text
