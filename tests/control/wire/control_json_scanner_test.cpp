/*
 * Holds scanJson to the behaviour of nlohmann::json's own SAX parser by running both over the same
 * text and comparing what they report. Each reader drives its own SaxRecorder, which turns the
 * events into strings and can refuse one of them; the result is gathered in an Outcome. The
 * library's answer is the expected value, so no verdicts are written down here. The texts range
 * from hand-picked edge cases to an encoded status reply that is cut at every length and damaged
 * in thousands of ways.
 */
#include "control/wire/control_json_scanner.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "control/wire/control_codec.hpp"
#include "control/wire/control_response.hpp"

namespace drivlet {
namespace {

using json::Json;

// Writes every token down, so that two readers of the same text can be compared token by token.
class SaxRecorder final : public nlohmann::json_sax<Json> {
  public:
    // With the default limit the recorder never refuses, since no text here yields that many
    // tokens.
    explicit SaxRecorder(std::size_t refuseAt = SIZE_MAX) : refuseAt_(refuseAt) {}

    bool null() override { return note("null"); }
    bool boolean(bool value) override { return note(value ? "true" : "false"); }
    // Keeping "int" apart from "unsigned" makes the kind of number part of the comparison: the
    // library reports 1 as unsigned and -2 as signed.
    bool number_integer(number_integer_t value) override {
        return note("int " + std::to_string(value));
    }
    bool number_unsigned(number_unsigned_t value) override {
        return note("unsigned " + std::to_string(value));
    }
    bool number_float(number_float_t value, const string_t& text) override {
        char bits[32];
        // The hexadecimal form is exact, so a difference in the last bit or in the sign of zero
        // shows. 3.5 gives 0x1.cp+1 with glibc, followed by the number's source text.
        std::snprintf(bits, sizeof bits, "%a", value);
        return note("float " + std::string(bits) + " " + text);
    }
    bool string(string_t& value) override { return note("string " + value); }
    bool binary(binary_t&) override { return note("binary"); }
    bool start_object(std::size_t size) override {
        // The library passes size_t(-1) when it cannot know the size in advance, as with JSON
        // text. The token records only whether that marker came, "{ 1" for yes.
        return note("{ " + std::to_string(size == static_cast<std::size_t>(-1)));
    }
    bool key(string_t& name) override { return note("key " + name); }
    bool end_object() override { return note("}"); }
    bool start_array(std::size_t size) override {
        return note("[ " + std::to_string(size == static_cast<std::size_t>(-1)));
    }
    bool end_array() override { return note("]"); }
    // Adds no token and ignores its arguments, so the position and wording of a fault are not
    // compared. The flag is what separates broken text from a token the recorder refused.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        faulted = true;
        return false;
    }

    std::vector<std::string> tokens;
    bool faulted = false;

  private:
    // The token is stored before the limit is checked, so the refused one is the last in the list.
    // With a limit of 3, two tokens are accepted and the third is recorded and refused.
    bool note(std::string token) {
        tokens.push_back(std::move(token));
        return tokens.size() < refuseAt_;
    }
    std::size_t refuseAt_;
};

// `accepted` and `faulted` both false means that the handler stopped the reading, not the text.
struct Outcome {
    bool accepted;
    bool faulted;
    std::vector<std::string> tokens;
};

Outcome withLibrary(const std::string& text, std::size_t refuseAt = SIZE_MAX) {
    SaxRecorder recorder(refuseAt);
    // Passing iterators keeps NUL bytes inside the text from shortening it. The library also
    // insists on reaching the end of the input, so "[1] [2]" is refused.
    const bool accepted = Json::sax_parse(text.begin(), text.end(), &recorder);
    return {accepted, recorder.faulted, recorder.tokens};
}

Outcome withScanner(const std::string& text, std::size_t refuseAt = SIZE_MAX) {
    SaxRecorder recorder(refuseAt);
    const bool accepted = scanJson(text, recorder);
    return {accepted, recorder.faulted, recorder.tokens};
}

// Same verdict as the library; the same tokens whenever the text is accepted (after a fault the
// tokens already handed out are thrown away by every caller).
void expectSameAsLibrary(const std::string& text) {
    const Outcome expected = withLibrary(text);
    const Outcome actual = withScanner(text);
    EXPECT_EQ(actual.accepted, expected.accepted) << text;
    // Nothing is refused by the handler here, so a text that is not accepted must also have been
    // reported as a fault.
    EXPECT_EQ(actual.faulted, expected.faulted) << text;
    if (expected.accepted) {
        EXPECT_EQ(actual.tokens, expected.tokens) << text;
    }
}

TEST(ControlJsonScanner, ReadsEveryTextAsTheLibraryDoes) {
    // A new case needs only its text, as the library supplies the verdict. In the raw literals the
    // backslashes reach the JSON reader as escapes, while \xC3 and the like in ordinary literals
    // become single raw bytes.
    const std::vector<std::string> texts = {
        // Values of every kind, nesting, blanks.
        R"({"a":1,"b":[true,false,null],"c":{"d":"e"},"f":[],"g":{}})",
        " \t\r\n[ 1 , -2 , 3.5 , -0 , 0 , 1e3 , 1E+3 , 2e-3 , -0.0 ] \n",
        "\"\"",
        "[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]",
        // Integer limits, and integers beyond them read as floating point.
        "[9223372036854775807,-9223372036854775808,18446744073709551615]",
        "[18446744073709551616,-9223372036854775809,123456789012345678901234567890]",
        // Floats: beyond the double range is refused; below it reads as zero.
        "[1e308,1e309]",
        "-1e999",
        "[1e-400,4.9e-324]",
        // Escapes, surrogate pairs and their faults.
        R"(["\"\\\/\b\f\n\r\t","\u0000\u001f\u00e9\u20AC\uffff","\ud83d\ude00"])",
        R"(["\ud83d"])",
        R"(["\ude00"])",
        R"(["\ud83d\u0041"])",
        R"(["\ud83dx"])",
        R"(["\u12"])",
        R"(["\u12g4"])",
        R"(["\x"])",
        "[\"\\",
        // UTF-8: well formed, overlong, surrogates, beyond U+10FFFF, cut short, stray bytes.
        "[\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBF \xF4\x8F\xBF\xBF\"]",
        "[\"\xC0\xAF\"]",
        "[\"\xC1\xBF\"]",
        "[\"\xE0\x80\xAF\"]",
        "[\"\xED\xA0\x80\"]",
        "[\"\xF4\x90\x80\x80\"]",
        "[\"\xF5\x80\x80\x80\"]",
        "[\"\xC3\"]",
        "[\"\xE2\x82\"]",
        "[\"\x80\"]",
        "[\"\xFF\"]",
        "\xC3\xA9",
        // Control characters inside a string; DEL is allowed.
        "[\"a\tb\"]",
        "[\"a\nb\"]",
        "[\"a\x7F b\"]",
        std::string("[\"a\0b\"]", 7),
        std::string("[1]\0", 4),
        std::string("[1] \0garbage", 13),
        std::string("\0", 1),
        std::string("[1,\0]", 6),
        std::string("{\"a\"\0:1}", 9),
        // Byte order marks.
        "\xEF\xBB\xBF{}",
        "\xEF\xBB{}",
        " \xEF\xBB\xBF{}",
        "\xEF\xBB\xBF",
        // Malformed structure and numbers.
        "",
        " ",
        "{",
        "}",
        "[1,]",
        "[,1]",
        "[1 2]",
        R"({"a" 1})",
        R"({"a":})",
        R"({"a":1,})",
        R"({1:2})",
        R"({"a":1 "b":2})",
        "[1}",
        "{\"a\":1]",
        "[01]",
        "[-]",
        "[1.]",
        "[.5]",
        "[1e]",
        "[1e+]",
        "[+1]",
        "[--1]",
        "[tru]",
        "[nul]",
        "[True]",
        "[1] [2]",
        "[1]x",
        "{}}",
        "/* */[]",
        "[NaN]",
        "[Infinity]",
        "'a'",
    };
    for (const std::string& text : texts) expectSameAsLibrary(text);
}

// A handler that refuses a token stops both readers right there.
TEST(ControlJsonScanner, StopsWhereTheHandlerRefuses) {
    const std::string text = R"({"a":[1,-2,3.5,"x",true,null,{}],"b":{"c":[]}})";
    // A full run first counts the tokens, 19 for this text, so the loop can refuse each of them
    // once.
    const std::size_t tokenCount = withLibrary(text).tokens.size();
    for (std::size_t refuseAt = 1; refuseAt <= tokenCount; ++refuseAt) {
        const Outcome expected = withLibrary(text, refuseAt);
        const Outcome actual = withScanner(text, refuseAt);
        // Holds in the last round too: refusing the final closing brace must fail the read even
        // though the whole text was well formed.
        EXPECT_FALSE(actual.accepted) << refuseAt;
        EXPECT_EQ(actual.accepted, expected.accepted) << refuseAt;
        // The tokens are compared although the text was not accepted, so the scanner must hand out
        // nothing after the refused token.
        EXPECT_EQ(actual.tokens, expected.tokens) << refuseAt;
    }
}

// Even numbers give a mounted share with a path, odd ones a waiting share with a retry time, so
// both keys occur filled and null. The quotes, backslash, tab and multi-byte characters give the
// cuts and damage below escapes and UTF-8 sequences to break.
ControlShareStatus sampleShare(int number) {
    ControlShareStatus share;
    share.id = "7C1A9A2E-0000-4000-8000-00000000000" + std::to_string(number % 10);
    share.name = "Share \"" + std::to_string(number) + "\" caf\xC3\xA9 \xF0\x9F\x98\x80\t";
    share.server = "server" + std::to_string(number);
    share.share = "share\\" + std::to_string(number);
    share.state = number % 2 == 0 ? "mounted" : "waiting";
    share.mounted = number % 2 == 0;
    if (share.mounted) share.mountPath = "/Volumes/x";
    share.autoReconnect = true;
    // A quarter second is exact in binary, so adding the number loses nothing: share 1 gets
    // 787000001.25.
    if (!share.mounted) share.retryAt = 787000000.25 + number;
    return share;
}

// A status reply as the application writes it, then every cut and many corrupted copies of it.
TEST(ControlJsonScanner, AgreesWithTheLibraryOnDamagedReplies) {
    std::vector<ControlShareStatus> shares;
    for (int i = 0; i < 3; ++i) shares.push_back(sampleShare(i));
    ControlResponse response;
    response.ok = true;
    response.appVersion = "1.0";
    response.shares = shares;
    const std::string reply = ControlCodec::makeEncoder().encode(response);
    expectSameAsLibrary(reply);
    // Starts with the empty text and stops one byte short of the full reply, so cuts also fall
    // inside escapes, literals and multi-byte characters.
    for (std::size_t length = 0; length < reply.size(); ++length)
        expectSameAsLibrary(reply.substr(0, length));

    // The seed is fixed and the numbers are reduced with %, not with a standard distribution whose
    // results vary between libraries, so a failing round comes back the same on each run.
    std::mt19937 random(20261214);
    // Mostly bytes that mean something to a JSON reader, plus pieces of UTF-8 and a control
    // character, so that much of the damage hits the grammar and not just the text inside strings.
    const std::string bytes = "{}[],:\"\\-+.0123456789eEtfnu \t\n\x80\xC3\xA9\xF0\xFF\x01";
    for (int round = 0; round < 4000; ++round) {
        std::string damaged = reply;
        const int changes = 1 + static_cast<int>(random() % 3);
        for (int change = 0; change < changes; ++change) {
            // The modulo needs a non-empty text. A round erases at most three bytes, far fewer
            // than the reply has.
            const std::size_t at = random() % damaged.size();
            const char byte = bytes[random() % bytes.size()];
            switch (random() % 3) {
                case 0:
                    // May write the byte that was already there. The text is then unchanged and
                    // the comparison still holds.
                    damaged[at] = byte;
                    break;
                case 1:
                    damaged.insert(damaged.begin() + static_cast<std::ptrdiff_t>(at), byte);
                    break;
                default:
                    damaged.erase(at, 1);
                    break;
            }
        }
        expectSameAsLibrary(damaged);
    }
}

}  // namespace
}  // namespace drivlet
