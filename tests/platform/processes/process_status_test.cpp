// A kill on its way, as /proc/<pid>/status shows it: read from the status's text, and seen on a
// process that a silent volume holds in the kernel after it was killed.

#include "platform/processes/process_status.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "support/fuse_test_server.hpp"
#include "support/private_mounts.hpp"
#include "support/temporary_folder.hpp"

namespace drivlet::platform {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

TEST(ProcessStatusTest, AKillIsPendingOnlyWhereSigkillsBitIsSet) {
    const std::string head = "Name:\tchooser\nState:\tD (disk sleep)\n";
    const struct {
        const char* what;
        std::string text;
        bool pending;
    } cases[] = {
        {"nothing pending", head + "SigPnd:\t0000000000000000\nShdPnd:\t0000000000000000\n", false},
        {"SIGKILL for the thread", head + "SigPnd:\t0000000000000100\nShdPnd:\t0000000000000000\n",
         true},
        {"SIGKILL for the process", head + "SigPnd:\t0000000000000000\nShdPnd:\t0000000000000100\n",
         true},
        {"SIGTERM alone, which a handler may take",
         head + "SigPnd:\t0000000000004000\nShdPnd:\t0000000000004000\n", false},
        {"SIGKILL among others", head + "SigPnd:\t0000000000000000\nShdPnd:\t0000000000004101",
         true},
        {"a look-alike line", head + "XSigPnd:\t0000000000000100\nSigPnd:\t0000000000000000\n",
         false},
        {"a mask of another shape", head + "SigPnd:\t00000000000001zz\nShdPnd:\t\n", false},
        {"no masks at all", head, false},
        {"empty", "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(killPendingInStatusText(c.text), c.pending) << c.what;
}

// A child that waits in a volume whose server reads each request and never answers, killed:
// it stays, and the kill shows pending for as long as the volume holds it.
TEST(ProcessStatusTest, AKilledProcessThatAVolumeHoldsShowsItsKillPending) {
    if (const std::string reason = testing::enterPrivateMountNamespace(); !reason.empty())
        GTEST_SKIP() << reason;
    testing::TemporaryFolder disk("process-status");
    const std::string stuck = (disk.path() / "Stuck").string();
    std::filesystem::create_directory(stuck);
    testing::FuseTestServer server;
    ASSERT_TRUE(server.mount(stuck)) << std::strerror(errno);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Nothing of the server: a child holding the volume's device would keep the volume up
        // after the server goes, and itself in it.
        ::close_range(3, ~0U, 0);
        struct stat status {};
        ::stat((stuck + "/file").c_str(), &status);
        ::_exit(0);
    }
    EXPECT_FALSE(killPending(child));
    const Steady::time_point giveUp = Steady::now() + 10s;
    while (!server.requesters().contains(child) && Steady::now() < giveUp)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(server.requesters().contains(child)) << "the child never waited in the volume";
    EXPECT_FALSE(killPending(child));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(::waitpid(child, nullptr, WNOHANG), 0) << "the volume did not hold the child";
    EXPECT_TRUE(killPending(child));
    // The volume goes, and the child with it.
    server.stop();
    EXPECT_EQ(::waitpid(child, nullptr, 0), child);
    EXPECT_FALSE(killPending(child));
}

}  // namespace
}  // namespace drivlet::platform
