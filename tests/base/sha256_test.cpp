/*
 * Compares sha256HexText with known digests and checks that sha256Hex spells a digest as one text
 * piece per byte.
 */
#include "base/sha256.hpp"

#include <gtest/gtest.h>

#include <string>

namespace drivlet {
namespace {

TEST(Sha256Test, KnownDigests) {
    struct Case {
        std::string input, hex;
    };
    // The 56-byte message needs a second block: with the padding byte and the 8-byte length it
    // takes 65 bytes, one more than a block holds.
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {std::string("\0", 1), "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d"},
        // Two blocks, and many: the published test vectors.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) EXPECT_EQ(sha256HexText(c.input), c.hex);
}

TEST(Sha256Test, OneLowerCasePairPerByte) {
    Sha256Digest digest{};
    digest[0] = 0x00;
    // A value below 0x10 shows that the leading zero is kept, and its letter that the digits are
    // lower case: "0a", not "a" or "0A".
    digest[1] = 0x0A;
    digest[2] = 0xFF;
    digest[31] = 0xB7;
    auto pieces = sha256Hex(digest);
    ASSERT_EQ(pieces.size(), 32u);
    EXPECT_EQ(pieces[0], "00");
    EXPECT_EQ(pieces[1], "0a");
    EXPECT_EQ(pieces[2], "ff");
    EXPECT_EQ(pieces[31], "b7");
}

}  // namespace
}  // namespace drivlet
