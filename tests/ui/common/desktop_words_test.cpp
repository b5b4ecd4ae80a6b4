// The user reads this desktop's words: no string literal of the sources and no line of the
// README names a part of the other desktop (the left-hand words of desktop_words.hpp), apart
// from the paths and names that stay.

#include "ui/common/desktop_words.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace drivlet::ui {
namespace {

namespace fs = std::filesystem;

// Scans the program's sources and README for words that belong to another desktop. For sources,
// stringLiterals cuts a file into literals with their lines, isName drops those that look like
// identifiers, and otherDesktopWords tries the patterns on the rest; README lines go straight to
// the patterns. The first two tests try these helpers on fixed samples, the last two run them on
// the real files. The root is two levels above DRIVLET_FIXTURES, so /p/tests/fixtures gives /p; a
// trailing slash would use up one level.
const fs::path kRoot = fs::path(DRIVLET_FIXTURES).parent_path().parent_path();

// The text stays as spelled in the source, escapes undecoded; the line counts from 1 and is where
// the first joined piece starts.
struct Literal {
    int line = 0;
    std::string text;
    friend bool operator==(const Literal&, const Literal&) = default;
};

bool isIdentifierCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The identifier that ends just before `at`, if any.
std::string_view identifierBefore(std::string_view source, std::size_t at) {
    std::size_t start = at;
    while (start > 0 && isIdentifierCharacter(source[start - 1])) --start;
    return source.substr(start, at - start);
}

// No prefix counts as well, so one check serves the quote of a plain literal and what is left
// before the R of a raw one.
bool isEncodingPrefix(std::string_view word) {
    return word.empty() || word == "u8" || word == "u" || word == "U" || word == "L";
}

// The string literals of a C++ source as the compiler reads them: comments, character
// literals and digit separators skipped, raw strings whole, and literals that follow each other
// with only white space between them joined into one (at the line of the first).
std::vector<Literal> stringLiterals(std::string_view source) {
    std::vector<Literal> literals;
    int line = 1;
    std::size_t i = 0;
    bool joinNext = false;  // the last token was a string literal
    const auto add = [&](int at, std::string text) {
        if (joinNext)
            literals.back().text += text;
        else
            literals.push_back({at, std::move(text)});
        joinNext = true;
    };
    while (i < source.size()) {
        const char c = source[i];
        // Counts the newlines the loop itself meets; the branches below that jump over a block
        // comment or a raw string count theirs.
        if (c == '\n') ++line;
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            ++i;
            continue;
        }
        if (source.compare(i, 2, "//") == 0) {
            // Stops on the newline, not after it, so the next round counts it. Comments leave
            // joinNext alone, so literals on both sides of one still join.
            i = source.find('\n', i);
            if (i == std::string_view::npos) break;
            continue;
        }
        if (source.compare(i, 2, "/*") == 0) {
            const std::size_t end = source.find("*/", i + 2);
            const std::size_t stop = end == std::string_view::npos ? source.size() : end + 2;
            for (std::size_t k = i; k < stop; ++k) line += source[k] == '\n';
            i = stop;
            continue;
        }
        // The letters of a prefix have already gone by one at a time in the last branch, so they
        // are looked up backwards from the quote.
        const std::string_view before = identifierBefore(source, i);
        if (c == '"' && before.size() > 0 && before.back() == 'R' &&
            isEncodingPrefix(before.substr(0, before.size() - 1))) {
            const std::size_t open = source.find('(', i);
            // The delimiter between quote and parenthesis is part of the end mark: for R"x( it is
            // )x", so a )" inside the text does not end it.
            const std::string close = ")" + std::string(source.substr(i + 1, open - i - 1)) + "\"";
            const std::size_t end = source.find(close, open);
            const int at = line;
            for (std::size_t k = i; k < end; ++k) line += source[k] == '\n';
            add(at, std::string(source.substr(open + 1, end - open - 1)));
            i = end + close.size();
            continue;
        }
        // An apostrophe after a word that is no prefix is passed over as a digit separator: in
        // 1'000 the word before it is 1, so it falls through to the last branch.
        if (c == '"' || (c == '\'' && isEncodingPrefix(before))) {
            // A backslash takes the next character with it, so an escaped quote does not end the
            // literal.
            std::size_t k = i + 1;
            while (k < source.size() && source[k] != c) k += source[k] == '\\' ? 2 : 1;
            if (c == '"') {
                add(line, std::string(source.substr(i + 1, k - i - 1)));
            } else {
                joinNext = false;
            }
            i = k + 1;
            continue;
        }
        // Anything else (an identifier, a number with its separators, punctuation) ends a run
        // of literals.
        joinNext = false;
        ++i;
    }
    return literals;
}

// A literal of one word that begins with a small letter names something (a symbol, a key, an
// object name); only texts are read by the user.
bool isName(const std::string& text) {
    static const std::regex name(R"([a-z][A-Za-z0-9._-]*)");
    return std::regex_match(text, name);
}

// Every left-hand word a text holds, with what to say instead.
std::vector<std::string> otherDesktopWords(std::string text) {
    // The kept path is cut out first, since the Applications pattern would match inside it. The
    // text shrinks at each removal, so the search goes on from the same place; an empty kept text
    // would make it endless.
    for (const std::string_view kept : kKeptDesktopTexts) {
        for (std::size_t at = text.find(kept); at != std::string::npos; at = text.find(kept, at))
            text.replace(at, kept.size(), "");
    }
    // Compiled once: the sources hold tens of thousands of literals.
    static const std::vector<std::regex> patterns = [] {
        std::vector<std::regex> compiled;
        for (const DesktopWord& word : kDesktopWords)
            compiled.emplace_back(std::string(word.pattern));
        return compiled;
    }();
    std::vector<std::string> found;
    // The index ties a compiled pattern to its row in kDesktopWords, so both must keep the same
    // order. A pattern adds at most one entry, for its first match.
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        std::smatch match;
        if (std::regex_search(text, match, patterns[i]))
            found.push_back("\"" + match.str() +
                            "\" (say: " + std::string(kDesktopWords[i].instead) + ")");
    }
    return found;
}

// A file that cannot be opened gives an empty string, which the README test catches by first
// looking for a word the file must hold.
std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(DesktopWords, StringLiteralsAreReadLikeTheCompilerReadsThem) {
    struct Case {
        const char* name;
        std::string source;
        std::vector<Literal> literals;
    };
    const Case cases[] = {
        {"plain and joined", "f(\"a\", \"b\"\n  \"c\");", {{1, "a"}, {1, "bc"}}},
        {"comments hold no literals", "// \"Finder\"\n/* \"Mac\"\n */ g(\"x\");", {{3, "x"}}},
        {"escaped quote", R"(s = "say \"hi\"";)", {{1, R"(say \"hi\")"}}},
        {"character literals", "c == '\"' || d == u'\\'' ? \"q\" : U'x';", {{1, "q"}}},
        {"digit separator", "n = 1'000'000; t = \"k\";", {{1, "k"}}},
        {"prefixes", "a = u8\"one\"; b = L\"two\";", {{1, "one"}, {1, "two"}}},
        {"raw string", "r = R\"(a \"quoted\"\nline)\" \"tail\";", {{1, "a \"quoted\"\nlinetail"}}},
        {"delimited raw string", "r = R\"x(a )\" b)x\";\nz = \"z\";", {{1, "a )\" b"}, {2, "z"}}},
        {"an identifier between", "f(\"a\" MACRO \"b\");", {{1, "a"}, {1, "b"}}},
        {"lines counted", "\n\n/*\n*/\n\"five\"", {{5, "five"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(stringLiterals(c.source), c.literals);
    }
}

TEST(DesktopWords, TheWordsOfTheOtherDesktopAreFoundAndKeptNamesAreNot) {
    const char* const flagged[] = {
        "Saved in Keychain",
        "Open in Finder",
        "Custom Finder name",
        "Restart your Mac to switch to the new one",
        "This Mac’s network settings",
        "macOS has no usable launch-at-login record",
        "Mount every saved share (Shift-Command-M)",
        "Press ⌘N",
        "Drivlet keeps running in the menu bar when you close its window.",
        "from the menu-bar menu",
        "Turn on Drivlet in System Settings > General",
        "Allow Drivlet in Login Items",
        "Open a Developer ID signed Drivlet app",
        "Eject the intended volume",
        "Open the installed app in Applications to change it.",
        "exiting until launchd starts it again",
    };
    for (const char* text : flagged) EXPECT_FALSE(otherDesktopWords(text).empty()) << text;

    // The patterns heed case and word boundaries: MacOS is not macOS, the Finder in FinderName has
    // no boundary after it, and Command-line lacks the capital that Command-M has.
    const char* const kept[] = {
        "Open the installed copy at /Applications/Drivlet.app (sudo scripts/install).",
        "Contents/MacOS/Drivlet",
        "Command-line tool",
        "Saved in keyring",
        "Open in File Manager",
        "Custom volume name",
        "Mount every saved share (Ctrl+Shift+M)",
        "Pondrix.FinderName.networkPreflight",
        "FinderNameProcessError",
    };
    for (const char* text : kept) EXPECT_TRUE(otherDesktopWords(text).empty()) << text;

    for (const char* name : {"eject", "externaldrive.badge.timemachine", "customFinderName"})
        EXPECT_TRUE(isName(name)) << name;
    for (const char* text : {"Eject", "Finder name", "Keychain"}) EXPECT_FALSE(isName(text));
}

TEST(DesktopWords, NoTextOfTheProgramNamesTheOtherDesktop) {
    std::vector<std::string> findings;
    int files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(kRoot / "src")) {
        const std::string extension = entry.path().extension().string();
        if (!entry.is_regular_file() ||
            (extension != ".cpp" && extension != ".hpp" && extension != ".h" && extension != ".c"))
            continue;
        ++files;
        // The string from readAll may be gone once the loop starts, so the literals must own their
        // text, as std::string does.
        for (const Literal& literal : stringLiterals(readAll(entry.path()))) {
            if (isName(literal.text)) continue;
            for (const std::string& word : otherDesktopWords(literal.text)) {
                findings.push_back(fs::relative(entry.path(), kRoot).string() + ":" +
                                   std::to_string(literal.line) + ": " + word);
            }
        }
    }
    // With no files read there would be no findings either, and the test would pass on nothing.
    EXPECT_GT(files, 100) << "the sources were not found under " << kRoot;
    std::string report;
    for (const std::string& finding : findings) report += finding + "\n";
    EXPECT_TRUE(findings.empty()) << report;
}

TEST(DesktopWords, TheReadmeSpeaksOfThisDesktop) {
    std::istringstream readme(readAll(kRoot / "README.md"));
    ASSERT_TRUE(readme.str().find("drivlet-cli") != std::string::npos) << "README.md not found";
    std::string report;
    std::string text;
    // isName is not asked here: a line that is just launchd is reported, while the same source
    // literal is skipped as a name.
    for (int line = 1; std::getline(readme, text); ++line) {
        for (const std::string& word : otherDesktopWords(text))
            report += "README.md:" + std::to_string(line) + ": " + word + "\n";
    }
    EXPECT_EQ(report, "");
}

}  // namespace
}  // namespace drivlet::ui
