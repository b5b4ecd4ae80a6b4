/*
 * Checks how raw sysctl bytes become text, first through a table of byte strings fed to
 * sysctlStringFromBytes, then through lookups by name on the running system. The lookups expect
 * "Linux", so they pass only on a Linux host.
 */
#include "platform/facts/sysctl.hpp"

#include <gtest/gtest.h>

namespace drivlet::platform {
namespace {

TEST(Sysctl, StringRuleOverRawBytes) {
    using namespace std::string_literals;
    struct Case {
        std::optional<std::string> bytes;
        std::optional<std::string> expected;
    };
    // The s suffix keeps the NULs: "ab\0cd\0"s holds six bytes, while a string built from the
    // plain literal would end after "ab" and never test the cut.
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt},                    // read failed
        {""s, std::nullopt},                             // size 0
        {std::string(256, 'a'), std::string(256, 'a')},  // 256 bytes, no NUL
        {std::string(257, 'a'), std::nullopt},           // over 256 bytes
        {"6.1.0\0"s, "6.1.0"s},                          // C string
        {"ab\0cd\0"s, "ab"s},                            // text ends at the first NUL
        {"\xff\x41\0"s, "\xEF\xBF\xBD\x41"s},            // invalid UTF-8 replaced
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sysctlStringFromBytes(c.bytes), c.expected);
    }
}

TEST(Sysctl, KnownNamesReadTheRunningSystemAndOthersHaveNone) {
    const auto ostype = sysctlString("kern.ostype");
    ASSERT_TRUE(ostype.has_value());
    EXPECT_EQ(*ostype, "Linux");
    EXPECT_TRUE(sysctlString("hw.machine").has_value());
    EXPECT_FALSE(sysctlString("kern.osversion").has_value());
    EXPECT_FALSE(sysctlString("no.such.name").has_value());
    EXPECT_FALSE(sysctlInt32("net.smb.fs.version").has_value());
}

}  // namespace
}  // namespace drivlet::platform
