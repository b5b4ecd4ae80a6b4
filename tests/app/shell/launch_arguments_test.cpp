/*
 * Fixes how a launch reads its command line and environment: which arguments pass as URLs, in what
 * order they are gathered, and that the request for a hidden start is used up by reading it.
 */
#include "app/shell/launch_arguments.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace drivlet {
namespace {

TEST(LaunchArgumentsTest, OnlyArgumentsWithAURLSchemeCount) {
    // A leading digit, a space within the scheme or no scheme at all fails, and so does a line
    // break or tab after a sound one.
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

    // The count of 4 leaves out the closing null. The URLs keep their given order, b before a, and
    // the rest is dropped.
    const char* argv[] = {"/path/Drivlet", "drivlet://b", "--flag", "drivlet://a", nullptr};
    EXPECT_EQ(urlArguments(4, argv), (std::vector<std::string>{"drivlet://b", "drivlet://a"}));
}

TEST(LaunchArgumentsTest, TheHiddenStartRequestIsReadOnceAndRemoved) {
    const struct {
        const char* value;
        bool hidden;
    } cases[] = {{"1", true}, {"0", false}, {"", false}, {"yes", false}, {nullptr, false}};
    // Each row sets or clears the variable anew, as the read before has removed it.
    for (const auto& c : cases) {
        if (c.value) {
            ::setenv("PONDRIX_START_HIDDEN", c.value, 1);
        } else {
            ::unsetenv("PONDRIX_START_HIDDEN");
        }
        EXPECT_EQ(takeStartHiddenRequest(), c.hidden) << (c.value ? c.value : "(unset)");
        EXPECT_EQ(std::getenv("PONDRIX_START_HIDDEN"), nullptr) << "children must not inherit it";
        EXPECT_FALSE(takeStartHiddenRequest()) << "a second read finds nothing";
    }
}

}  // namespace
}  // namespace drivlet
