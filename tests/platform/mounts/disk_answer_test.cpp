// The asking program run as an ordinary account, against user-space volumes of the test's own in
// a mount namespace of its own (as root): what it reads of a volume's folders, and what it holds
// while it waits in one.

#include "platform/mounts/disk_answer.hpp"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/fuse_connections.hpp"
#include "support/fuse_test_server.hpp"
#include "support/private_mounts.hpp"
#include "support/within.hpp"

namespace drivlet::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An account other than root, and other than the one a user namespace shows unmapped owners as.
constexpr uid_t account = 4242;

using testing::within;

class AskingAsAnAccountTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no usable /dev/fuse";
        if (const std::string reason = testing::enterPrivateMountNamespace(); !reason.empty())
            GTEST_SKIP() << reason;
        base = fs::temp_directory_path() / ("drivlet-asking-" + std::to_string(::getpid()));
        fs::create_directories(base);
        fs::permissions(base, fs::perms(0755));
    }
    void TearDown() override {
        for (const pid_t server : servers) {
            ::kill(server, SIGKILL);
            ::waitpid(server, nullptr, 0);
        }
        for (auto folder = mounted.rbegin(); folder != mounted.rend(); ++folder)
            ::umount2(folder->c_str(), MNT_DETACH);
        if (asker > 0) {
            ::kill(asker, SIGKILL);
            ::waitpid(asker, nullptr, 0);
        }
        std::error_code ignored;
        fs::remove_all(base, ignored);
    }

    // A volume of the account's at `folder` that other accounts may enter, as a network volume
    // is, whose root holds one empty folder of root's, "inside". Its server is a child of the
    // test, which answers until it is told by a byte on `hush` (when given), and then holds
    // every request unread. Its server's ID.
    pid_t volumeAt(const fs::path& folder, int hush = -1) {
        fs::create_directories(folder);
        const int device =
            testing::mountFuseDevice(folder, "//alice@fileserver/Media", 0, account, account, true);
        EXPECT_GE(device, 0) << std::strerror(errno);
        if (device < 0) return -1;
        mounted.push_back(folder);
        testing::FuseTestServer server(testing::FuseTestServer::Policy::answer,
                                       testing::FuseTestServer::Thread::caller);
        server.addFolder("inside", 0);
        server.serve(device, folder);
        const pid_t child = server.serveInAChild(hush);
        servers.push_back(child);
        return child;
    }

    // Starts the asking program as the account: a walk to `path` on the volume at `mountPoint`,
    // its report in the file `report`.
    pid_t askAsTheAccount(const std::string& mountPoint, const std::string& path,
                          const std::string& report) {
        const pid_t child = ::fork();
        if (child == 0) {
            const int out = ::open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (out < 0 || ::fchown(out, account, account) != 0 || ::dup2(out, 1) < 0 ||
                ::setgroups(0, nullptr) != 0 || ::setgid(account) != 0 || ::setuid(account) != 0)
                ::_exit(90);
            ::execl(DRIVLET_DISK_QUESTIONS_PROGRAM, "DrivletDiskQuestions", "walk",
                    mountPoint.c_str(), path.c_str(), static_cast<char*>(nullptr));
            ::_exit(91);
        }
        return child;
    }

    fs::path base;
    std::vector<fs::path> mounted;
    std::vector<pid_t> servers;
    pid_t asker = -1;
};

// A folder below a root-owned folder of the account's user-space volume (a home on a network
// volume whose top folders are root's) reads as the system has it: root's, not nobody's.
TEST_F(AskingAsAnAccountTest, FoldersOfAVolumeReadAsTheSystemHasThem) {
    const fs::path volume = base / "net";
    volumeAt(volume);
    const std::string report = (base / "report").string();
    const fs::path target = volume / "inside" / "alice";
    const pid_t walker = askAsTheAccount(volume, target.string(), report);
    int status = 0;
    ASSERT_EQ(::waitpid(walker, &status, 0), walker);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    DiskWalkReport walk{};
    std::ifstream(report, std::ios::binary).read(reinterpret_cast<char*>(&walk), sizeof walk);
    std::uint32_t components = 0;
    for (const fs::path& part : target)
        if (part != "/") ++components;
    ASSERT_EQ(walk.steps, components) << "the walk stopped early";
    // The volume's root and its folder inside: root's, as the server says, and folders.
    for (std::uint32_t step = walk.steps - 3; step < walk.steps - 1; ++step) {
        EXPECT_EQ(walk.step[step].error, 0) << "step " << step;
        EXPECT_EQ(walk.step[step].owner, 0u) << "step " << step;
        EXPECT_EQ(walk.step[step].mode, S_IFDIR | 0755u) << "step " << step;
    }
    EXPECT_EQ(walk.step[walk.steps - 1].error, ENOENT);
}

// A volume mounted inside another one that stops answering, while the account's asking program
// waits in the outer one: once the inner volume is unmounted, nothing keeps it, and its server
// ends (as a volume's server does when the kernel lets its volume go).
TEST_F(AskingAsAnAccountTest, AVolumeInsideOneWhereTheAskerWaitsEndsWithItsUnmount) {
    ASSERT_EQ(::geteuid(), 0u);
    const fs::path outer = base / "outer";
    int hush[2];
    ASSERT_EQ(::pipe2(hush, O_CLOEXEC), 0);
    volumeAt(outer, hush[0]);
    ::close(hush[0]);
    const fs::path inner = outer / "inside";
    const pid_t innerServer = volumeAt(inner);
    ASSERT_GT(innerServer, 0);
    struct stat outerStatus {};
    ASSERT_EQ(::stat(outer.c_str(), &outerStatus), 0) << std::strerror(errno);
    testing::mountFuseControl();
    const std::string waiting =
        "/sys/fs/fuse/connections/" + std::to_string(minor(outerStatus.st_dev)) + "/waiting";
    const auto waitingInOuter = [&] {
        std::ifstream count(waiting);
        int requests = 0;
        return (count >> requests) && requests > 0;
    };
    // The outer volume's server stops answering; the asking program waits in it.
    ASSERT_EQ(::write(hush[1], "x", 1), 1);
    asker = askAsTheAccount(outer, (outer / "elsewhere").string(), (base / "report").string());
    ASSERT_TRUE(within(10s, waitingInOuter))
        << "the walk never reached the outer volume: " << testing::processState(asker);

    ASSERT_EQ(::umount2(inner.c_str(), 0), 0) << std::strerror(errno);
    mounted.pop_back();
    EXPECT_TRUE(within(10s, [&] {
        return ::waitpid(innerServer, nullptr, WNOHANG) == innerServer;
    })) << "the inner volume's server still runs: something keeps its volume";
    std::erase(servers, innerServer);
    EXPECT_TRUE(waitingInOuter()) << "the asking program no longer waits in the outer volume";
    ::close(hush[1]);
}

}  // namespace
}  // namespace drivlet::platform
