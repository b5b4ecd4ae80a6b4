#include "base/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace drivlet::text {
namespace {

// "é" precomposed (U+00E9) and decomposed (e + U+0301).
const std::string kPrecomposed = "Caf\u00E9";
const std::string kDecomposed = "Cafe\u0301";

TEST(TextTest, CanonicalEqualityAndHash) {
    struct Case {
        std::string a, b;
        bool equal;
    };
    const std::vector<Case> cases = {
        {kPrecomposed, kDecomposed, true},
        {"\u00C5ngstr\u00F6m", "A\u030Angstro\u0308m", true},
        {"\u212B", "\u00C5", true},  // the Angstrom sign is canonically A with ring
        {"Caf\u00E9", "caf\u00E9", false},
        {"Cafe", " Cafe", false},
        {"\uFB01", "fi", false},  // a ligature is only compatibility-equivalent
        {"", "", true},
        {"\xFF", "\xFE", false},  // distinct malformed texts are not merged
        {"\xFF", "\uFFFD", false},
        {"\xFF", "\xFF", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(canonicallyEqual(c.a, c.b), c.equal) << c.a << " / " << c.b;
        if (c.equal) {
            EXPECT_EQ(canonicalHash(c.a), canonicalHash(c.b)) << c.a;
        }
    }
    EXPECT_EQ(nfc(kDecomposed), kPrecomposed);
    EXPECT_EQ(nfc("a\xFF"), "a\uFFFD");
}

TEST(TextTest, CaseFoldingWithoutLocale) {
    EXPECT_EQ(caseFolded("Stra\u00DFe"), "strasse");
    EXPECT_EQ(caseFolded("I\u0130"), "ii\u0307");  // not the Turkic mapping
    EXPECT_TRUE(equalsIgnoringCase("STRASSE", "stra\u00DFe"));
    EXPECT_TRUE(equalsIgnoringCase("CAF\u00C9", kDecomposed));
    EXPECT_TRUE(equalsIgnoringCase("\u03A3\u0399\u03A3", "\u03C3\u03B9\u03C2"));  // final sigma
    EXPECT_FALSE(equalsIgnoringCase("\u0131", "i"));  // dotless i stays distinct
    EXPECT_FALSE(equalsIgnoringCase("Cafe", "Caf\u00E9"));
    EXPECT_FALSE(equalsIgnoringCase("\uFF2D", "M"));  // width is not case

    EXPECT_EQ(compareIgnoringCase("apple", "APPLE"), 0);
    EXPECT_LT(compareIgnoringCase("Apple", "banana"), 0);
    EXPECT_GT(compareIgnoringCase("b", "A"), 0);

    EXPECT_EQ(lowercased("\u0130STANBUL"), "i\u0307stanbul");
    EXPECT_EQ(lowercased("SERVER.LOCAL"), "server.local");
    // Plain ASCII takes a shorter road; one accented letter sends the same bytes through ICU.
    std::string ascii;
    for (int c = 0; c < 128; ++c) ascii.push_back(static_cast<char>(c));
    EXPECT_EQ(lowercased(ascii) + "\u00E9", lowercased(ascii + "\u00C9"));
    EXPECT_EQ(uppercased("stra\u00DFe"), "STRASSE");
    EXPECT_EQ(uppercased("i"), "I");
}

TEST(TextTest, LookupKeysAgreeWithTheComparisons) {
    // Every pair of texts: equal keys exactly when the comparison holds.
    const std::vector<std::string> texts = {
        kPrecomposed, kDecomposed, "CAF\u00C9", "cafe",   "Cafe",   "Stra\u00DFe", "STRASSE",
        "\u212B",     "\u00C5",    "\u00E5",    "I",      "i",      "\u0131",      "\uFF2D",
        "M",          "m",         "\xFF",      "\xFE",   "\uFFFD", "a\xFF",       "A\xFF",
        "",           " cafe",     "\u03A3",    "\u03C3", "\u03C2", "\uFB01",      "fi"};
    for (const auto& a : texts) {
        for (const auto& b : texts) {
            EXPECT_EQ(canonicalKey(a) == canonicalKey(b), canonicallyEqual(a, b))
                << "'" << a << "' / '" << b << "'";
            EXPECT_EQ(caselessKey(a) == caselessKey(b), equalsIgnoringCase(a, b))
                << "'" << a << "' / '" << b << "'";
        }
    }
}

TEST(TextTest, ControlCharacters) {
    struct Case {
        std::string text;
        bool control;
    };
    const std::vector<Case> cases = {
        {"", false},
        {"plain name", false},
        {"tab\there", true},
        {std::string("nul\0x", 5), true},
        {"del\x7F", true},
        {"\u0085", true},           // NEL is Cc
        {"zero\u200Bwidth", true},  // Cf
        {"\u200Dx", true},          // zero-width joiner, Cf
        {"\uFEFF", true},           // byte-order mark, Cf
        {"soft\u00ADhyphen", true},
        {"line\u2028sep", false},  // Zl, not a control character
        {"\u00A0", false},
        {"Caf\u00E9 \U0001F600", false},
    };
    for (const auto& c : cases) EXPECT_EQ(containsControlCharacters(c.text), c.control) << c.text;
}

TEST(TextTest, Trimming) {
    struct Case {
        std::string in, out;
    };
    const std::vector<Case> cases = {
        {"  name  ", "name"},
        {"\t\n\r\v\fname\n", "name"},
        {"\u00A0name\u00A0", "name"},
        {"\u2028name\u2029", "name"},
        {"\u3000\u0085name\u2003", "name"},
        {"inner  space", "inner  space"},
        {" \u200Bname", "\u200Bname"},  // zero-width space is not white space
        {"   ", ""},
        {"", ""},
        {" a\xFF ", "a\xFF"},  // malformed bytes are kept as they are
    };
    for (const auto& c : cases) EXPECT_EQ(trimmed(c.in), c.out) << c.in;
    EXPECT_TRUE(isWhitespaceOrNewline(U'\u00A0'));
    EXPECT_FALSE(isWhitespaceOrNewline(U'x'));
}

TEST(TextTest, Graphemes) {
    struct Case {
        std::string text;
        std::size_t count;
        std::string firstTwo;
    };
    const std::vector<Case> cases = {
        {"", 0, ""},
        {"abc", 3, "ab"},
        {kDecomposed, 4, "Ca"},
        {"e\u0301\u0302x", 2, "e\u0301\u0302x"},
        {"\U0001F468\u200D\U0001F469\u200D\U0001F467ab", 3,
         "\U0001F468\u200D\U0001F469\u200D\U0001F467a"},
        {"\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7", 2, "\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7"},
        {"\U0001F44D\U0001F3FDz", 2, "\U0001F44D\U0001F3FDz"},
        {"\r\nx", 2, "\r\nx"},
        {"a\r\r\n\n", 4, "a\r"},
        {"x\r\n\u00E9\r\n", 4, "x\r\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(graphemeCount(c.text), c.count) << c.text;
        EXPECT_EQ(graphemePrefix(c.text, 2), c.firstTwo) << c.text;
        EXPECT_EQ(graphemePrefix(c.text, 100), c.text);
    }
    EXPECT_EQ(graphemePrefix("abc", 0), "");

    // One counter over all the texts in turn, in both orders, so that a long text measured
    // before a short one (or plain ASCII between others) leaves nothing behind.
    GraphemeCounter counter;
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const Case& c = cases[pass == 0 ? i : cases.size() - 1 - i];
            EXPECT_EQ(counter.count(c.text), c.count) << c.text;
        }
    }
}

TEST(TextTest, Utf8Validation) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"", true},
        {"ascii", true},
        {"\u00E9\u4E2D\U0001F600", true},
        {std::string("a\0b", 3), true},
        {"\xC3", false},              // truncated
        {"\xC0\xAF", false},          // overlong
        {"\xE0\x80\xAF", false},      // overlong
        {"\xED\xA0\x80", false},      // surrogate
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\x80", false},              // lone continuation byte
        {"\xFF", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isValidUtf8(c.bytes), c.valid) << ::testing::PrintToString(c.bytes);
}

TEST(TextTest, NameKeys) {
    // Texts in one group share a key; groups have different keys.
    const std::vector<std::vector<std::string>> groups = {
        {"Media", " MEDIA ", "\uFF2D\uFF45\uFF44\uFF49\uFF41", "media\n", "\u00A0Media\u2028"},
        {"M\u00E9dia", "Me\u0301dia", "ME\u0301DIA"},
        {"Stra\u00DFe", "STRASSE", "strasse"},
        {"\uFF76\uFF9E", "\u30AC", "\u30AB\u3099"},  // half-width katakana with voicing mark
        {"\uFB01le", "file", "FILE"},                // full case folding maps this ligature to "fi"
        {"\u0133"},                                  // but not the compatibility ligature ij
        {"ij"},
        {"\u2460"},  // nor a circled digit
        {"1"},
        {"x\u00B2"},  // superscript two stays distinct
        {"x2"},
        {"\u0130stanbul"},
        {"istanbul", "ISTANBUL"},
        {"\u0131stanbul"},
    };
    std::vector<std::string> keys;
    for (const auto& group : groups) {
        std::string key = nameKey(group.front());
        for (const auto& text : group) EXPECT_EQ(nameKey(text), key) << text;
        for (const auto& other : keys) EXPECT_NE(key, other) << group.front();
        keys.push_back(key);
    }
    EXPECT_EQ(nameKey(" \uFF2D\uFF45\uFF44\uFF49\uFF41 "), "media");
}

TEST(TextTest, SearchFolding) {
    EXPECT_TRUE(containsIgnoringCaseAndDiacritics("M\u00E9dia Server", "media"));
    EXPECT_TRUE(containsIgnoringCaseAndDiacritics("Media Server", "M\u00C9DIA"));
    EXPECT_TRUE(containsIgnoringCaseAndDiacritics("Me\u0301dia", "\u00E9d"));
    EXPECT_TRUE(containsIgnoringCaseAndDiacritics("\uFF2D\uFF45\uFF44\uFF49\uFF41", "med"));
    EXPECT_TRUE(containsIgnoringCaseAndDiacritics("Gro\u00DFe Dateien", "grosse"));
    EXPECT_FALSE(containsIgnoringCaseAndDiacritics("Media", "mediar"));
    EXPECT_FALSE(containsIgnoringCaseAndDiacritics("nas", "nias"));
    EXPECT_EQ(searchFolded("Cr\u00E8me BR\u00DBL\u00C9E"), "creme brulee");
}

TEST(TextTest, FileNameOrdering) {
    const std::vector<std::string> sorted = {"file1", "File2", "file10", "file10b", "Zeta"};
    for (std::size_t i = 0; i + 1 < sorted.size(); ++i) {
        EXPECT_LT(localizedStandardCompare(sorted[i], sorted[i + 1]), 0) << sorted[i];
        EXPECT_GT(localizedStandardCompare(sorted[i + 1], sorted[i]), 0) << sorted[i];
    }
    // Equal ignoring case, but still totally ordered.
    int order = localizedStandardCompare("Data", "data");
    EXPECT_NE(order, 0);
    EXPECT_EQ(localizedStandardCompare("data", "Data"), -order);
    EXPECT_EQ(localizedStandardCompare("data", "data"), 0);
}

TEST(TextTest, Utf32RoundTrip) {
    const std::string text = "a\u00E9\u4E2D\U0001F600";
    EXPECT_EQ(toUtf32(text), U"a\u00E9\u4E2D\U0001F600");
    EXPECT_EQ(fromUtf32(toUtf32(text)), text);
    EXPECT_EQ(toUtf32("a\xFF"), U"a\uFFFD");
    EXPECT_EQ(fromUtf32(std::u32string{U'a', char32_t{0xD800}, char32_t{0x110000}}),
              "a\uFFFD\uFFFD");
}

// Each ill-formed part becomes one U+FFFD, as Unicode recommends (the maximal subpart): a lone
// byte, a sequence cut short, an encoded surrogate or an overlong form byte by byte.
TEST(TextTest, TextThatIsNotUtf8IsMadeUtf8) {
    const std::string r = "\xEF\xBF\xBD";
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
        {"a\xFF" "b", "a" + r + "b"},
        {"\xE2\x82", r},
        {"\xE2\x82z", r + "z"},
        {"\xED\xA0\x80", r + r + r},
        {"\xC0\x80", r + r},
        {"\xF4\x90\x80\x80", r + r + r + r},
        {"\x80\x80x\xC3", r + r + "x" + r},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(withValidUtf8(c.in), c.out);
        EXPECT_EQ(isValidUtf8(c.in), c.in == c.out);
    }
}

}  // namespace
}  // namespace drivlet::text
