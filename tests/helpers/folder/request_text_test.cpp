#include "helpers/folder/request_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace drivlet {
namespace {

TEST(RequestTextTest, MarksOnlyTextWithNoUtf8FormInsideStrings) {
    const struct {
        std::string line;
        std::string expected;
    } cases[] = {
        {R"({"a":["caf\u00e9","\ud83d\ude00","\\ud800"]})",
         R"({"a":["caf\u00e9","\ud83d\ude00","\\ud800"]})"},
        {"[\"caf\xC3\xA9 \xF0\x9F\x98\x80\"]", "[\"caf\xC3\xA9 \xF0\x9F\x98\x80\"]"},
        {R"(["\ud800","x\udfffy","\ud800\u0041","\ud800\ud800\udc00"])",
         R"(["\u0000","x\u0000y","\u0000\u0041","\u0000\ud800\udc00"])"},
        {"[\"\xFF\",\"\xC0\xAF\",\"\xED\xA0\x80\",\"\xF4\x90\x80\x80\",\"cut\xE2\x82\"]",
         R"(["\u0000","\u0000\u0000","\u0000\u0000\u0000","\u0000\u0000\u0000\u0000","cut\u0000\u0000"])"},
        // Outside strings nothing changes: the parser refuses it as it stands.
        {"[1,\xFF]", "[1,\xFF]"},
        {R"(["quote \" \ud800"])", R"(["quote \" \u0000"])"},
    };
    for (const auto& c : cases) EXPECT_EQ(withUnreadableTextMarked(c.line), c.expected) << c.line;
}

}  // namespace
}  // namespace drivlet
