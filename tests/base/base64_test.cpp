/*
 * Pins the Base64 encoder and decoder to each other: fixed pairs are checked in both directions,
 * binary data makes a round trip, and text that differs from the encoder's form must be refused.
 */
#include "base/base64.hpp"

#include <gtest/gtest.h>

#include <string>

namespace drivlet {
namespace {

TEST(Base64Test, EncodesAndDecodesTheStandardVectors) {
    struct Case {
        std::string bytes, text;
    };
    // For "f" (01100110) the first six bits give Z and the last two, padded with zeros, give g.
    // The explicit length 4 keeps the zero byte, where a plain C string would end.
    const Case cases[] = {
        {"", ""},        {"f", "Zg=="},          {"fo", "Zm8="},
        {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {std::string("\xfb\xff\xbf\x00", 4), "+/+/AA=="},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base64Encoded(c.bytes), c.text);
        EXPECT_EQ(base64Decoded(c.text), c.bytes) << c.text;
    }
}

TEST(Base64Test, EveryByteValueSurvivesARoundTrip) {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    // This rotates the 256 bytes rather than shortening them, so different neighbours share a
    // group of three each time.
    for (std::size_t length = 0; length < 5; ++length) {
        const std::string piece = bytes.substr(length) + bytes.substr(0, length);
        EXPECT_EQ(base64Decoded(base64Encoded(piece)), piece);
    }
}

TEST(Base64Test, RefusesWhatTheEncoderNeverWrites) {
    const char* refused[] = {
        "Zg",        // no padding
        "Zg=",       // short padding
        "Zm9v\n",    // a line break
        "Zm 9v",     // a blank
        "Zm9-",      // the URL alphabet
        "Zm9_",      //
        "Z===",      // too much padding
        "=Zm9",      // padding first
        "Zg==Zm9v",  // padding in the middle
        "Zh==",      // unused bits set
        "Zm9=",      //
    };
    // Refusal is nullopt, distinct from the empty string that empty text decodes to. In "Zh==" the
    // h is 33 (100001), whose low four bits belong to no byte and must be zero.
    for (const char* text : refused) EXPECT_EQ(base64Decoded(text), std::nullopt) << text;
}

}  // namespace
}  // namespace drivlet
