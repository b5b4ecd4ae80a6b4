// The start's question to a real X server (run under with_display.sh, whose Xvfb has no other
// client): the connection that answered is kept, and while it is, the server has a client and
// does not reset, so what another client leaves on it stays. A server whose last client leaves
// resets, and drops whoever connects meanwhile: a start that let go of its question's
// connection before the toolkit connected could lose its own connection that way.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/desktop/display_answer.hpp"
#include "platform/system/unique_fd.hpp"
#include "support/command_output.hpp"

namespace drivlet::platform {
namespace {

using namespace std::chrono_literals;

TEST(DisplayAnswerOnAnXServer, TheConnectionThatAnsweredKeepsTheServerFromResetting) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under with_display.sh";
    const std::vector<DisplayPlace> places =
        displaysToAsk([](const char* name) { return std::getenv(name); });
    ASSERT_FALSE(places.empty());

    UniqueFd answered;
    ASSERT_EQ(askDisplay(places.front(), 30s, &answered), DisplayAnswer::answers);
    ASSERT_TRUE(answered.valid()) << "the connection that answered was not handed over";

    // Another client marks the root window and leaves. With the question's connection kept,
    // the server still has a client, does not reset, and the mark stays for the next client.
    const testing::CommandRun set =
        testing::runCommand("xprop -root -f DRIVLET_KEPT 8s -set DRIVLET_KEPT held 2>&1");
    ASSERT_TRUE(set.succeeded) << set.output;
    const testing::CommandRun read = testing::runCommand("xprop -root DRIVLET_KEPT 2>&1");
    ASSERT_TRUE(read.succeeded) << read.output;
    EXPECT_NE(read.output.find("\"held\""), std::string::npos)
        << "the server reset between two clients: " << read.output;
}

}  // namespace
}  // namespace drivlet::platform
