/*
 * Checks the answer to whether custom volume names can be used: from a given system build and
 * client version, which may each be unknown, and for the system the test runs on.
 */
#include "mount/routes/finder_name_support.hpp"

#include <gtest/gtest.h>

namespace drivlet {
namespace {

TEST(FinderNameSupport, VerifiedOnlyOnTheExactBuildAndClientVersion) {
    struct Case {
        std::optional<std::string> build;
        std::optional<std::int32_t> version;
        bool verified;
    };
    // Verified takes an exact match of both values. A neighbouring build or version, a missing
    // value or a different letter case is enough to lose it.
    const std::vector<Case> cases = {
        {"25G83", 600064, true},        {"25G84", 600064, false},      {"25G83", 600065, false},
        {"25G83", std::nullopt, false}, {std::nullopt, 600064, false}, {"25g83", 600064, false},
    };
    for (const Case& c : cases) {
        const FinderNameSupport support = FinderNameSupport::forSystem(c.build, c.version);
        EXPECT_TRUE(support.isSupported);
        EXPECT_EQ(support.isVerifiedBuild, c.verified);
        // rfind with position 0 can match at the very start only, so a result of 0 means that the
        // explanation begins with this text.
        EXPECT_EQ(support.explanation.rfind(c.verified ? "Custom volume names are available"
                                                       : "Custom volume names are experimental",
                                            0),
                  0u);
    }
}

TEST(FinderNameSupport, ThisSystemRefusesCustomVolumeNamesAndSaysWhy) {
    const FinderNameSupport support = FinderNameSupport::current();
    EXPECT_FALSE(support.isSupported);
    EXPECT_FALSE(support.isVerifiedBuild);
    // What the feature is, why it cannot work here, and the way to mount the share anyway.
    for (const char* part : {"the name a mounted share shows in the file manager",
                             "This system cannot set a volume name for SMB mounts",
                             "Turn the custom volume name off to mount the share normally."})
        EXPECT_NE(support.explanation.find(part), std::string::npos) << part;
    // The explanation is shown on a system that is not a Mac, so it must not speak of one.
    for (const char* word : {"Finder", "macOS", "Mac"})
        EXPECT_EQ(support.explanation.find(word), std::string::npos) << word;
}

}  // namespace
}  // namespace drivlet
