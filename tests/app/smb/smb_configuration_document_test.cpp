/*
 * Checks the parser and the editor of the settings text on plain strings, without files or an
 * executor. The tables lead from refused input through the split into lines and the reading of
 * single lines to lookups and edits. One rule runs through them: bytes that an edit has no reason
 * to touch come back as they were, with their spacing, letter case, comments and line endings.
 */
#include "app/smb/smb_configuration_document.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/smb/printing.hpp"
#include "app/smb/smb_preferences_error.hpp"

namespace drivlet {
namespace {

using Choice = SMBPreferenceChoice;
using Case = SMBPreferencesError::Case;

constexpr Choice S = Choice::system;
constexpr Choice E = Choice::enabled;
constexpr Choice D = Choice::disabled;

// The constructor does the whole check, so building the document is enough. Exceptions of another
// type pass through and fail the test.
std::optional<Case> initError(const std::string& bytes) {
    try {
        SMBConfigurationDocument document(bytes);
        return std::nullopt;
    } catch (const SMBPreferencesError& e) {
        return e.errorCase();
    }
}

// Body plus ending, line by line, must give back the input, which shows that the split loses no
// byte.
std::string joined(const SMBConfigurationDocument& document) {
    std::string out;
    for (const auto& line : document.lines()) out += line.body + line.ending;
    return out;
}

TEST(SMBConfigurationDocumentTest, RefusesBadInputWithTheFirstOffendingLinesError) {
    struct Row {
        const char* why;
        std::string bytes;
        // nullopt means that the bytes must be accepted.
        std::optional<Case> error;
    };
    // The zero byte row passes its length because a plain literal would end at the zero: 9 bytes
    // for the header, then line feed, zero and line feed make 12. Section names and keys are
    // compared without regard to case. A second default is refused, while another section may come
    // twice; its parts then count as one, so mc_on in [srv] and again in [SRV] is a duplicate key.
    const Row rows[] = {
        {"invalid UTF-8", "[default]\nmc_on=yes\xff\n", Case::unsupportedEncoding},
        {"a zero byte", std::string("[default]\n\0\n", 12), Case::unsupportedEncoding},
        {"an encoded surrogate", "\xed\xa0\x80", Case::unsupportedEncoding},
        {"empty input", "", std::nullopt},
        {"capital value", "[default]\nmc_on=YES\n", Case::malformed},
        {"empty value", "[default]\nmc_on=\n", Case::malformed},
        {"other word", "[default]\nmc_on=true\n", Case::malformed},
        {"lone CR after the value", "[default]\nmc_on=yes\r\r\n", Case::malformed},
        {"key without =", "[default]\nmc_on\n", Case::malformed},
        {"text glued to the key", "[default]\nmc_onx=yes\n", Case::malformed},
        {"capital key without =", "  MC_PREFER_WIRED yes\n", Case::malformed},
        {"bracket line with text after ]", "[default] x\n", Case::malformed},
        {"bracket line without ]", "[default\n", Case::malformed},
        {"header with a comment", "[default] # c\n[srv] ; c\n", std::nullopt},
        {"commented setting", "[default]\n# mc_on=maybe\n;mc_on\n", std::nullopt},
        {"other keys are not read", "[default]\nsigning_required=whatever\n", std::nullopt},
        {"second default, other case", "[default]\n[srv]\n[DEFAULT]\n", Case::duplicateSection},
        {"server section twice", "[srv]\nmc_on=yes\n[srv]\nmc_prefer_wired=no\n", std::nullopt},
        {"key twice in a repeated section", "[srv]\nmc_on=yes\n[SRV]\nmc_on=no\n",
         Case::duplicateKey},
        {"key twice before any header", "mc_on=yes\nMC_ON=no\n", Case::duplicateKey},
        {"the first offence decides", "[default]\nmc_on=bad\n[default]\n", Case::malformed},
    };
    // In the last row the second line is malformed and the third repeats the default section; the
    // result is malformed because that line comes first.
    for (const auto& row : rows) EXPECT_EQ(initError(row.bytes), row.error) << row.why;
}

TEST(SMBConfigurationDocumentTest, SplitsAtLineFeedBytesOnly) {
    struct Row {
        std::string bytes;
        // Empty input has no lines at all, while a single line feed makes one line with an empty
        // body.
        std::vector<SMBConfigurationDocument::Line> lines;
    };
    // A carriage return belongs to the ending only directly before a line feed. Elsewhere it stays
    // in the body, as in "a\rb" or in a last line that is nothing but "\r". A byte order mark also
    // stays in the body of the first line.
    const Row rows[] = {
        {"", {}},
        {"\n", {{"", "\n"}}},
        {"a\r\nb", {{"a", "\r\n"}, {"b", ""}}},
        {"a\rb\n", {{"a\rb", "\n"}}},
        {"a\n\r\n\r", {{"a", "\n"}, {"", "\r\n"}, {"\r", ""}}},
        {"\xef\xbb\xbf[default]\n", {{"\xef\xbb\xbf[default]", "\n"}}},
    };
    for (const auto& row : rows) {
        SMBConfigurationDocument document(row.bytes);
        EXPECT_EQ(document.lines(), row.lines);
        EXPECT_EQ(joined(document), row.bytes);
        EXPECT_EQ(document.original(), row.bytes);
    }
}

TEST(SMBConfigurationDocumentTest, RecognisesHeadersAndSettings) {
    EXPECT_EQ(SMBConfigurationDocument::sectionName("  [DeFault]  "), "default");
    // Blanks outside the brackets are dropped but those inside belong to the name, so this is not
    // the default section.
    EXPECT_EQ(SMBConfigurationDocument::sectionName("[ default ]"), " default ");
    EXPECT_EQ(SMBConfigurationDocument::sectionName("[Srv];x"), "srv");
    EXPECT_EQ(SMBConfigurationDocument::sectionName("[a]b"), std::nullopt);
    EXPECT_EQ(SMBConfigurationDocument::sectionName("x[a]"), std::nullopt);

    using Setting = SMBConfigurationDocument::Setting;
    // The key comes back in lower case, while the prefix keeps the text up to the value as written
    // and the suffix keeps the blanks and the comment after it. A new value between the two
    // changes nothing else on the line.
    EXPECT_EQ(SMBConfigurationDocument::setting("  MC_On =\t yes  ;note"),
              (Setting{"mc_on", "yes", "  MC_On =\t ", "  ;note"}));
    EXPECT_EQ(SMBConfigurationDocument::setting("mc_prefer_wired=no"),
              (Setting{"mc_prefer_wired", "no", "mc_prefer_wired=", ""}));
    // A non-breaking space is white space for the value but not part of prefix or suffix.
    EXPECT_EQ(SMBConfigurationDocument::setting("mc_on=\u00a0yes #c")->value, "yes");
    EXPECT_EQ(SMBConfigurationDocument::setting("# mc_on=yes"), std::nullopt);
    EXPECT_EQ(SMBConfigurationDocument::setting("other=yes"), std::nullopt);
    // Not a setting when read alone, yet the constructor refuses a document with such a line as
    // malformed.
    EXPECT_EQ(SMBConfigurationDocument::setting("mc_on yes"), std::nullopt);
}

TEST(SMBConfigurationDocumentTest, LooksUpOnlyTheRequestedSections) {
    SMBConfigurationDocument document(
        "mc_on=yes\n"
        "[default]\n"
        "MC_ON = no # off\n"
        "[Server1]\n"
        "mc_prefer_wired=yes\n"
        "[server1]\n"
        "mc_on=yes\n"
        "[ default ]\n"
        "mc_prefer_wired=no\n");
    // The mc_on=yes before the first header does not count for the default section, so the answer
    // is the "no" below it.
    EXPECT_EQ(document.value("mc_on", "default"), D);
    // The wired value stands under "[ default ]" with blanks, which is another section, so the key
    // counts as unset.
    EXPECT_EQ(document.value("mc_prefer_wired", "default"), S);
    EXPECT_EQ(document.value("mc_on", "SERVER1"), E);
    // The two server1 sections are read as one: the first holds this key, the second holds mc_on.
    EXPECT_EQ(document.value("mc_prefer_wired", "server1"), E);
    EXPECT_EQ(document.value("mc_on", "other"), S);
}

TEST(SMBConfigurationDocumentTest, EditsOnlyTheManagedSettingsOfDefault) {
    struct Row {
        const char* why;
        std::string bytes;
        // In the same order as the braces passed to edited below. Both have one type, so a swap
        // would still compile.
        Choice multichannel, preferWired;
        std::string expected;
    };
    // A change replaces only the value word. Choosing system removes the line with its ending,
    // unless it has a comment, which stays with the line's indentation. A missing key goes to the
    // end of the default section, after blank lines and before the next header; a missing section
    // goes to the end of the file. Added lines use CRLF in the CRLF file, and an unterminated last
    // line is ended first.
    const Row rows[] = {
        {"already as wanted: byte-exact", "# top\r\n[default]\r\n mc_on =\tyes \t\r\n[x]\r\n", E, S,
         "# top\r\n[default]\r\n mc_on =\tyes \t\r\n[x]\r\n"},
        {"empty file", "", E, S, "[default]\nmc_on=yes\n"},
        {"empty file, nothing wanted", "", S, S, ""},
        {"no default, both system: unchanged", "[srv]\nmc_on=yes", S, S, "[srv]\nmc_on=yes"},
        {"no default: unterminated last line gets one", "[srv]\nmc_on=yes", S, D,
         "[srv]\nmc_on=yes\n[default]\nmc_prefer_wired=no\n"},
        {"CRLF file gets CRLF on added lines", "[srv]\r\nx=1\r\n", E, E,
         "[srv]\r\nx=1\r\n[default]\r\nmc_on=yes\r\nmc_prefer_wired=yes\r\n"},
        {"capital key and header kept", "[DEFAULT]\nMC_ON=no\n", E, S, "[DEFAULT]\nMC_ON=yes\n"},
        {"blank header is another section", "[ default ]\nmc_on=no\n", E, S,
         "[ default ]\nmc_on=no\n[default]\nmc_on=yes\n"},
        {"inline comment kept through enabled", "[default]\nmc_on = no ;why\n", E, S,
         "[default]\nmc_on = yes ;why\n"},
        {"inline comment kept through disabled", "[default]\nmc_on=yes\t# why\n", D, S,
         "[default]\nmc_on=no\t# why\n"},
        {"system with a comment keeps it, indented", "[default]\n\t mc_on = yes  # why\nz=1\n", S,
         S, "[default]\n\t # why\nz=1\n"},
        {"system without a comment removes the line", "[default]\nmc_on=yes\r\nz=1\n", S, S,
         "[default]\nz=1\n"},
        {"other sections and lines before headers untouched", "mc_on=no\n[srv]\nmc_on=no\n", E, S,
         "mc_on=no\n[srv]\nmc_on=no\n[default]\nmc_on=yes\n"},
        {"insert before the next header after blank lines",
         "[default]\nmc_on=yes # c\n\n[srv]\nk=v\n", S, D,
         "[default]\n# c\n\nmc_prefer_wired=no\n[srv]\nk=v\n"},
        {"unterminated last line of default", "[default]\nz=1", S, E,
         "[default]\nz=1\nmc_prefer_wired=yes\n"},
        {"removed line before the next header leaves no blank line",
         "[default]\nmc_on=yes\n[srv]\n", S, E, "[default]\nmc_prefer_wired=yes\n[srv]\n"},
        {"removed unterminated last line", "[default]\nmc_on=yes", S, E,
         "[default]\nmc_prefer_wired=yes\n"},
        {"both keys present, both changed", "[default]\nmc_prefer_wired=no\nmc_on=no\n", E, E,
         "[default]\nmc_prefer_wired=yes\nmc_on=yes\n"},
        {"one present, the other added", "[default]\nmc_prefer_wired=no\n", D, S,
         "[default]\nmc_on=no\n"},
    };
    for (const auto& row : rows) {
        SMBConfigurationDocument document(row.bytes);
        EXPECT_EQ(document.edited({row.multichannel, row.preferWired}), row.expected) << row.why;
    }
}

}  // namespace
}  // namespace drivlet
