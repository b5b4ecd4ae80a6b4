#include "app/shell/launch_arguments.hpp"

#include <gtest/gtest.h>

namespace drivlet {
namespace {

TEST(LaunchArgumentsTest, OnlyArgumentsWithAURLSchemeCount) {
    const struct {
        const char* argument;
        bool url;
    } cases[] = {
        {"drivlet://connect?share=Media", true},
        {"DRIVLET://connect", true},
        {"x-scheme.a+b-c:rest", true},
        {"mailto:a@example.com", true},
        {"-psn_0_12345", false},
        {"--help", false},
        {"/home/alice/file", false},
        {"relative/path", false},
        {":nothing", false},
        {"1drivlet://x", false},
        {"dr ivlet://x", false},
        {"drivlet", false},
        {"", false},
        {"drivlet://x\ny", false},
        {"drivlet://x\ty", false},
    };
    for (const auto& c : cases) EXPECT_EQ(hasURLScheme(c.argument), c.url) << c.argument;

    const char* argv[] = {"/path/Drivlet", "drivlet://b", "--flag", "drivlet://a", nullptr};
    EXPECT_EQ(urlArguments(4, argv), (std::vector<std::string>{"drivlet://b", "drivlet://a"}));
}

}  // namespace
}  // namespace drivlet
