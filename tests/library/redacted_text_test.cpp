#include "library/redacted_text.hpp"

#include <gtest/gtest.h>

#include "support/cpu_time.hpp"

namespace drivlet {
namespace {

struct RedactionCase {
    const char* text;
    const char* user;
    std::vector<RedactionPair> pairs;
    const char* expected;
};

TEST(RedactedText, ReplacesWholeWordsIgnoringCase) {
    const std::vector<RedactionCase> cases = {
        // The longer needle wins, so no "CORP\<user>" remains.
        {"error for CORP\\alice", "CORP\\alice", {}, "error for <user>"},
        {"alice and Alice and ALICE", "CORP\\alice", {}, "<user> and <user> and <user>"},
        {"malice alice2 alice", "CORP\\alice", {}, "malice alice2 <user>"},
        {"bob's share", "bob", {}, "<user>'s share"},
        {"Bob was here", "bob", {}, "<user> was here"},
        {"bobby 2bob bob", "bob", {}, "bobby 2bob <user>"},
        {"mail from carol and carol@corp.example",
         "carol@corp.example",
         {},
         "mail from <user> and <user>"},
        {"nothing to do", "", {}, "nothing to do"},
        {"", "bob", {}, ""},
        // Parts that come out empty are dropped.
        {"x\\ y", "x\\", {}, "<user> y"},
        {"@host ok", "@host", {}, "<user> ok"},
        // Further pairs after the account, tried by length.
        {"cannot reach nas.local/Media for bob",
         "bob",
         {{"nas.local", "<server>"}, {"Media", "<share>"}},
         "cannot reach <server>/<share> for <user>"},
        {"Media Library on media",
         "bob",
         {{"Media", "<share>"}, {"Media Library", "<share>"}},
         "<share> on <share>"},
        // Case-insensitive matching beyond ASCII.
        {"STRASSE is mounted", "", {{"straße", "<share>"}}, "<share> is mounted"},
        {"Ünïcode share", "", {{"ünïcode", "<share>"}}, "<share> share"},
        // A needle that occurs only as the start of a longer word stays.
        {"Mediathek", "", {{"Media", "<share>"}}, "Mediathek"},
    };
    for (const RedactionCase& c : cases) {
        EXPECT_EQ(redactedText(c.text, c.user, c.pairs), c.expected) << c.text;
    }
}

TEST(RedactedText, KeepsDecomposedCharactersWhole) {
    // "e" followed by a combining acute accent is one character: a needle "e" must not match
    // inside it, and the accent must not be split off.
    const std::string decomposed = "caf\x65\xCC\x81 e";
    EXPECT_EQ(redactedText(decomposed, "", {{"e", "<x>"}}), "caf\x65\xCC\x81 <x>");
}

TEST(RedactedText, MatchesWholeCharactersOfTheFoldedText) {
    const std::vector<RedactionCase> cases = {
        // One character that folds to two letters matches a needle of those two...
        {"Straße", "", {{"strasse", "<x>"}}, "<x>"},
        {"ß ok", "", {{"SS", "<x>"}}, "<x> ok"},
        {"ﬃ", "", {{"FFI", "<x>"}}, "<x>"},
        // ...but never in part: a match must end where a character of the text ends.
        {"ß", "", {{"s", "<x>"}}, "ß"},
        {"ﬃ", "", {{"ff", "<x>"}}, "ﬃ"},
        // Overlapping candidates: the first character where one is accepted wins.
        {"!!!!!", "!!!", {}, "<user>!!"},
        {"..x ...x", "..x", {}, "<user> .<user>"},
    };
    for (const RedactionCase& c : cases) {
        EXPECT_EQ(redactedText(c.text, c.user, c.pairs), c.expected) << c.text;
    }
}

TEST(RedactedText, LongAccountsOfPunctuationCostLittle) {
    // A user name of 1,081 punctuation characters (or dots) over 3,011 characters of tool
    // output of the same punctuation: at every position all but the last character of the name
    // matches. Trying each position afresh took seconds.
    struct Shape {
        std::string text;
        std::string account;
        std::string expected;
    };
    const std::string bangs(3011, '!');
    const std::string dots(3011, '.');
    const Shape shapes[] = {
        {bangs, std::string(1080, '!') + "#", bangs},
        {dots, std::string(1080, '.') + "x", dots},
        {dots, "CORP\\" + std::string(1080, '.') + "x", dots},
        {dots, std::string(1080, '.') + "x@corp.example", dots},
        {bangs, std::string(1081, '!'), "<user><user>" + std::string(3011 - 2 * 1081, '!')},
    };
    for (const Shape& shape : shapes) {
        std::string redacted;
        const auto cost =
            testing::cpuTimeOf([&] { redacted = redactedText(shape.text, shape.account); });
        EXPECT_EQ(redacted, shape.expected) << shape.account.substr(0, 8);
        // About a millisecond optimised; five seconds and more when each start is tried anew.
        EXPECT_LT(cost.count(), 0.5) << shape.account.substr(0, 8);
    }
}

}  // namespace
}  // namespace drivlet
