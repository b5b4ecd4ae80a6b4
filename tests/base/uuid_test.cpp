/*
 * Checks that UUIDs survive the way between bytes and text, that only the plain dashed form of 36
 * characters is parsed, and that equality, order and hash depend on the 16 bytes alone. Random
 * values are tested by their fixed bits and by being distinct, the rest with fixed texts and byte
 * patterns.
 */
#include "base/uuid.hpp"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

namespace drivlet {
namespace {

TEST(UuidTest, RandomIsVersion4AndDistinct) {
    std::set<Uuid> seen;
    for (int i = 0; i < 200; ++i) {
        Uuid u = Uuid::random();
        // The upper half of byte 6 holds the version, and the top two bits of byte 8 hold the
        // variant, binary 10.
        EXPECT_EQ(u.bytes()[6] >> 4, 4);
        EXPECT_EQ(u.bytes()[8] & 0xC0, 0x80);
        // Index 14 is the first digit of the third group: 8 digits, a dash, 4 digits and a dash
        // come before it.
        EXPECT_EQ(u.text()[14], '4');
        seen.insert(u);
    }
    EXPECT_EQ(seen.size(), 200u);
    EXPECT_NE(Uuid::random(), Uuid());
}

TEST(UuidTest, ParsesEitherCaseAndWritesUpperCase) {
    auto lower = Uuid::parse("0f8e2a4c-9b1d-4e6f-a0b1-c2d3e4f5a6b7");
    auto upper = Uuid::parse("0F8E2A4C-9B1D-4E6F-A0B1-C2D3E4F5A6B7");
    ASSERT_TRUE(lower && upper);
    EXPECT_EQ(*lower, *upper);
    EXPECT_EQ(lower->text(), "0F8E2A4C-9B1D-4E6F-A0B1-C2D3E4F5A6B7");
    EXPECT_EQ(lower->bytes()[0], 0x0F);
    EXPECT_EQ(lower->bytes()[15], 0xB7);
    EXPECT_EQ(Uuid().text(), "00000000-0000-0000-0000-000000000000");
    Uuid random = Uuid::random();
    EXPECT_EQ(Uuid::parse(random.text()), random);
}

TEST(UuidTest, RefusesEveryOtherForm) {
    // Several of these are exactly 36 bytes long, such as the one with the embedded nul and the
    // one ending in a two-byte letter, so a check of the length alone would let them through.
    const std::vector<std::string> bad = {
        "",
        "0f8e2a4c9b1d4e6fa0b1c2d3e4f5a6b7",        // no dashes
        "{0f8e2a4c-9b1d-4e6f-a0b1-c2d3e4f5a6b7}",  // braces
        "0f8e2a4c-9b1d-4e6f-a0b1-c2d3e4f5a6b",     // short
        "0f8e2a4c-9b1d-4e6f-a0b1-c2d3e4f5a6b70",   // long
        "0f8e2a4c-9b1d-4e6f-a0b1c-2d3e4f5a6b7",    // dash misplaced
        "0f8e2a4c-9b1d-4e6f-a0b1-c2d3e4f5a6bg",    // not hexadecimal
        " 0f8e2a4c-9b1d-4e6f-a0b1-c2d3e4f5a6b",    // white space
        "0f8e2a4c-9b1d-4e6f-a0b1-c2d3e4f5a6b\n",
        "0f8e2a4c+9b1d-4e6f-a0b1-c2d3e4f5a6b7",
        "urn:uuid:0f8e2a4c-9b1d-4e6f-a0b1-c2d3",
        std::string("0f8e2a4c-9b1d-4e6f-a0b1-c2d3e4f5a6b\0", 36),
        "0f8e2a4c-9b1d-4e6f-a0b1-c2d3e4f5a6\u00E9",  // non-ASCII
    };
    for (const auto& text : bad) EXPECT_FALSE(Uuid::parse(text)) << ::testing::PrintToString(text);
}

TEST(UuidTest, OrderingAndHashFollowBytes) {
    Uuid a = *Uuid::parse("00000000-0000-0000-0000-0000000000FF");
    Uuid b = *Uuid::parse("00000000-0000-0000-0000-000000000100");
    Uuid c = *Uuid::parse("01000000-0000-0000-0000-000000000000");
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    // The fourth text is the first in lower case, hence the same bytes and only 3 entries.
    std::unordered_set<Uuid> set = {a, b, c, *Uuid::parse("00000000-0000-0000-0000-0000000000ff")};
    EXPECT_EQ(set.size(), 3u);
    EXPECT_EQ(std::hash<Uuid>{}(a), std::hash<Uuid>{}(Uuid(a.bytes())));

    // The order is the bytes' order, unsigned, at every position of both halves.
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t position = 0; position < 16; ++position) {
        // 0x7F against 0x80 is where a signed comparison of bytes would give the reverse order.
        for (const std::uint8_t low : {0x00, 0x7F}) {
            for (const std::uint8_t high : {0x80, 0xFF}) {
                auto lower = bytes;
                auto higher = bytes;
                lower[position] = low;
                higher[position] = high;
                // At position 0 this lands in byte 15 and changes nothing, but at position 15 it
                // lands in byte 0 and makes "lower" the greater. The expected order is therefore
                // taken from the arrays, not from the names.
                lower[15 - position] = 0xFF;  // and a high byte elsewhere in one of them
                EXPECT_EQ(Uuid(lower) <=> Uuid(higher), lower <=> higher) << position;
                EXPECT_EQ(Uuid(higher) <=> Uuid(lower), higher <=> lower) << position;
            }
        }
    }
}

}  // namespace
}  // namespace drivlet
