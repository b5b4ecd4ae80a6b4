/*
 * Parses a JSON release feed into version, archive URL, length and signature, and compares dotted
 * version numbers. Input that breaks a rule is refused with ReleaseUpdateFailure, so a caller gets
 * either a complete feed or an exception.
 */
#include "platform/update/release_feed.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/base64.hpp"
#include "platform/update/update_error.hpp"

namespace drivlet::platform {
namespace {

const std::string kSignature = base64Encoded(std::string(64, 's'));

// The members are spliced in as raw JSON before the closing brace, so they must not be empty or
// end in a comma, or the feed would be refused for the wrong reason.
std::string feedWith(const std::string& members) {
    return "{\"version\":\"1.2.0\",\"archive\":\"https://h/a.tar\"," + members + "}";
}

TEST(ReleaseFeed, ReadsTheFourMembersAndNothingLooser) {
    const ReleaseFeed feed =
        parseReleaseFeed(feedWith("\"length\":42,\"signature\":\"" + kSignature + "\""));
    EXPECT_EQ(feed.version, "1.2.0");
    EXPECT_EQ(feed.archiveURL, "https://h/a.tar");
    EXPECT_EQ(feed.length, 42);
    // The signature comes out decoded, as 64 raw bytes and not as the base64 text in the feed.
    EXPECT_EQ(feed.signature, std::string(64, 's'));

    // Most entries break a single rule. The length 536870913 is 512 MiB plus one byte, and the
    // line break is valid JSON that puts a newline inside the base64 text.
    const std::vector<std::pair<const char*, std::string>> broken = {
        {"not JSON", "{"},
        {"an array", "[]"},
        {"length as text", feedWith("\"length\":\"42\",\"signature\":\"" + kSignature + "\"")},
        {"length zero", feedWith("\"length\":0,\"signature\":\"" + kSignature + "\"")},
        {"length above the cap",
         feedWith("\"length\":536870913,\"signature\":\"" + kSignature + "\"")},
        {"signature missing", feedWith("\"length\":42")},
        {"signature of 63 bytes",
         feedWith("\"length\":42,\"signature\":\"" + base64Encoded(std::string(63, 's')) + "\"")},
        {"signature with a line break",
         feedWith("\"length\":42,\"signature\":\"" + kSignature.substr(0, 8) + "\\n" +
                  kSignature.substr(8) + "\"")},
        {"version not dotted decimal",
         "{\"version\":\"v1\",\"archive\":\"https://h/a.tar\",\"length\":42,\"signature\":\"" +
             kSignature + "\"}"},
        {"too large", std::string(kReleaseFeedByteLimit + 1, ' ')},
    };
    for (const auto& [name, text] : broken)
        EXPECT_THROW(parseReleaseFeed(text), ReleaseUpdateFailure) << name;
}

TEST(ReleaseFeed, ComparesDottedVersionsNumerically) {
    // Compared as text, "1.10" would sort before "1.9"; as numbers, 10 is above 9. A missing part
    // counts as 0.
    EXPECT_EQ(compareDottedVersions("1.10", "1.9"), std::strong_ordering::greater);
    EXPECT_EQ(compareDottedVersions("1.2", "1.2.0"), std::strong_ordering::equal);
    EXPECT_EQ(compareDottedVersions("0.1.0", "0.1.1"), std::strong_ordering::less);
    // The last entry has ten digits and is refused although its value would fit in 32 bits.
    for (const char* bad : {"", "1.", ".1", "1..2", "1.2a", "1 .2", "+1", "1234567890"})
        EXPECT_THROW(parseDottedVersion(bad), ReleaseUpdateFailure) << bad;
}

}  // namespace
}  // namespace drivlet::platform
