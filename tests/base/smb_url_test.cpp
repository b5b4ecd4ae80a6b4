/*
 * Pins down how SmbUrl::parse splits and decodes an address, which texts it refuses, and how the
 * percent-encoding helpers treat reserved and non-ASCII characters.
 */
#include "base/smb_url.hpp"

#include <gtest/gtest.h>

namespace drivlet {
namespace {

TEST(SmbUrlTest, Components) {
    // Escapes are decoded after the split, so the %40 in the password becomes an "@" without
    // ending the user part. The scheme keeps its case, the host its brackets, and the port stays
    // text.
    const auto url = SmbUrl::parse("SMB://DOM%3Bann:p%40ss@[fe80::1]:445/My%20Share?q=1#frag");
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->scheme, "SMB");
    EXPECT_EQ(url->user, "DOM;ann");
    EXPECT_EQ(url->password, "p@ss");
    EXPECT_EQ(url->host, "[fe80::1]");
    EXPECT_EQ(url->port, "445");
    EXPECT_EQ(url->path, "/My Share");
    EXPECT_EQ(url->query, "q=1");
    EXPECT_EQ(url->fragment, "frag");

    const auto bare = SmbUrl::parse("smb://Nas.Example");
    ASSERT_TRUE(bare.has_value());
    EXPECT_EQ(bare->host, "Nas.Example");
    EXPECT_EQ(bare->path, "");
    EXPECT_FALSE(bare->user || bare->password || bare->port || bare->query || bare->fragment);

    // Here the delimiters are present with nothing between them, which gives empty strings; in the
    // bare address above the same parts are absent.
    const auto emptyParts = SmbUrl::parse("smb://@:/");
    ASSERT_TRUE(emptyParts.has_value());
    EXPECT_EQ(emptyParts->user, "");
    EXPECT_EQ(emptyParts->host, "");
    EXPECT_EQ(emptyParts->port, "");
}

TEST(SmbUrlTest, RefusesWhatTheSyntaxDoesNotAllow) {
    // %FF is a well-formed escape, but its byte is not valid UTF-8, so it is refused like the
    // broken escapes %2 and %G0.
    for (const char* text :
         {"smb:/nas", "smb:nas", "1smb://nas", "smb://nas share", "smb://a@b@nas", "smb://nas/%2",
          "smb://nas/%G0", "smb://nas:44x", "smb://[nas]/x", "smb://[fe80::1", "smb://nås/x",
          "smb://nas/%FF", "smb://nas/a b", "smb://nas/a\\b", "smb://nas/x#a#b"}) {
        EXPECT_FALSE(SmbUrl::parse(text).has_value()) << text;
    }
}

TEST(SmbUrlTest, PercentEncodingKeepsOnlyUnreservedCharacters) {
    EXPECT_EQ(percentEncodedUnreserved("DOM\\ann.b-c_d~e"), "DOM%5Cann.b-c_d~e");
    // Encoding works byte by byte: "é" is C3 A9 in UTF-8 and becomes two escapes. Decoding C3
    // alone leaves an incomplete character, hence nullopt below.
    EXPECT_EQ(percentEncodedUnreserved("a b@c:d/é"), "a%20b%40c%3Ad%2F%C3%A9");
    EXPECT_EQ(percentDecoded("a%20b%c3%a9"), "a bé");
    EXPECT_EQ(percentDecoded("%C3"), std::nullopt);
}

}  // namespace
}  // namespace drivlet
