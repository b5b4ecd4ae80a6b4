// The tests' FUSE server keeps to its policy as the kernel meets it: it answers as a disk, holds
// the kinds of request named until they are let go, holds every request, or reads none, and
// serves as well from a child process of the test.

#include "support/fuse_test_server.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <set>
#include <string>

#include "support/fuse_connections.hpp"
#include "support/private_mounts.hpp"
#include "support/temporary_folder.hpp"
#include "support/within.hpp"

namespace drivlet {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FuseTestServer;

// Drives FUSE volumes, mounted under a temporary folder in a private mount namespace, with
// ordinary system calls, and compares what the caller gets with what the server and the kernel
// count. Calls expected to block run on another thread, so the test thread can see the request
// waiting before it lets it end. The order is the same in each blocking test: mount, start the
// call, poll until the request shows, check that it still waits, release it, then read the result.
// Reading the result before the release would block the test.
class FuseTestServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no usable /dev/fuse";
        // The namespace has to be entered before anything is mounted, or the mounts would land in
        // the one the process started in. A skip here returns from SetUp, and the test body does
        // not run.
        if (const std::string reason = testing::enterPrivateMountNamespace(); !reason.empty())
            GTEST_SKIP() << reason;
        testing::mountFuseControl();
        fs::create_directories(volume);
    }

    // The error of a stat of `path` on another thread, once it ends: 0 when it answered.
    static std::future<int> statLater(const std::string& path) {
        // The path is copied, as the caller's string is often a temporary that is gone before the
        // thread uses it. errno belongs to the thread, so it is read there and passed back as the
        // result.
        return std::async(std::launch::async, [path] {
            struct stat status {};
            return ::stat(path.c_str(), &status) == 0 ? 0 : errno;
        });
    }

    // Declared before the volume's path, which is built from it: members are initialised in the
    // order they are declared.
    testing::TemporaryFolder folder{"drivlet-fuse-test-server"};
    const std::string volume = (folder.path() / "Media").string();
};

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string contentsOf(const std::string& path) {
    std::ifstream file(path);
    return {std::istreambuf_iterator<char>(file), {}};
}

TEST_F(FuseTestServerTest, AnswersAsADiskWithTheFoldersAndFilesGiven) {
    // The backing file lies beside the volume, so reading it directly does not go through the
    // server.
    const std::string backing = (folder.path() / "backing").string();
    std::ofstream(backing) << "on the test's disk";
    FuseTestServer server(FuseTestServer::Policy::answer);
    server.addFolder("inside", 4321);
    server.addFile("kept", backing);
    server.putFile("memory", "in memory");
    ASSERT_TRUE(server.mount(volume)) << std::strerror(errno);

    struct stat status {};
    ASSERT_EQ(::stat((volume + "/inside").c_str(), &status), 0) << std::strerror(errno);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_EQ(status.st_uid, 4321u);
    EXPECT_EQ(contentsOf(volume + "/kept"), "on the test's disk");
    EXPECT_EQ(contentsOf(volume + "/memory"), "in memory");
    EXPECT_EQ(::stat((volume + "/missing").c_str(), &status), -1);
    EXPECT_EQ(errno, ENOENT);
    // A set, as the order of a listing is not fixed.
    std::set<std::string> listed;
    for (const auto& entry : fs::directory_iterator(volume))
        listed.insert(entry.path().filename().string());
    EXPECT_EQ(listed, (std::set<std::string>{"inside", "kept", "memory"}));

    // Written, renamed and removed through the kernel, as on a disk.
    std::ofstream(volume + "/new") << "written";
    // The unnamed stream above closes at the end of its statement, so the data is written out
    // before the rename.
    ASSERT_EQ(std::rename((volume + "/new").c_str(), (volume + "/moved").c_str()), 0)
        << std::strerror(errno);
    ASSERT_EQ(::unlink((volume + "/memory").c_str()), 0) << std::strerror(errno);
    // Only files held in memory show here: "kept" lives in its backing file and "memory" has just
    // been removed.
    EXPECT_EQ(server.files(), (std::map<std::string, std::string>{{"moved", "written"}}));
    { std::ofstream(volume + "/kept") << "changed"; }
    EXPECT_EQ(contentsOf(backing), "changed");
    EXPECT_EQ(server.requestsHeld(), 0);
    EXPECT_GT(server.requestsReadAt(volume), 0);

    // A slow server answers each request its delay after it read it.
    server.answer(400ms);
    const auto start = std::chrono::steady_clock::now();
    // A name not asked for before, so that the kernel cannot answer from an earlier lookup and the
    // delay is met at least once.
    EXPECT_EQ(::stat((volume + "/other").c_str(), &status), -1);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms);
}

TEST_F(FuseTestServerTest, HoldsTheKindsNamedUntilLetGoAndAnswersTheRest) {
    FuseTestServer server(FuseTestServer::Policy::answer);
    server.putFile("from", "data");
    ASSERT_TRUE(server.mount(volume)) << std::strerror(errno);
    // The kernel has two opcodes for a rename; holding both keeps the test independent of which it
    // sends.
    server.hold(FUSE_RENAME, EIO);
    server.hold(FUSE_RENAME2, EIO);
    auto rename = std::async(std::launch::async, [&] {
        return std::rename((volume + "/from").c_str(), (volume + "/to").c_str()) == 0 ? 0 : errno;
    });
    ASSERT_TRUE(testing::within(10s, [&] { return server.requestsHeldAt(volume) == 1; }));
    EXPECT_TRUE(server.requesters().contains(::getpid()));
    EXPECT_EQ(rename.wait_for(200ms), std::future_status::timeout) << "the rename was answered";
    // The rest is answered meanwhile.
    EXPECT_EQ(contentsOf(volume + "/from"), "data");

    server.answerHeld();
    EXPECT_EQ(rename.get(), EIO);
    // The held rename failed with the error given to hold and changed nothing. The next rename
    // succeeds, so letting go also ends the holding of later ones.
    EXPECT_EQ(server.files(), (std::map<std::string, std::string>{{"from", "data"}}));
    EXPECT_EQ(std::rename((volume + "/from").c_str(), (volume + "/to").c_str()), 0)
        << "it still holds renames";
}

TEST_F(FuseTestServerTest, HoldsEveryRequestUntilItStopsWhenHoldingAll) {
    FuseTestServer server;
    const std::string other = (folder.path() / "Other").string();
    fs::create_directories(other);
    ASSERT_TRUE(server.mount(volume)) << std::strerror(errno);
    ASSERT_TRUE(server.mount(other)) << std::strerror(errno);
    auto look = statLater(volume + "/anything");
    ASSERT_TRUE(testing::within(10s, [&] { return server.requestsHeldAt(volume) == 1; }));
    EXPECT_EQ(server.requestsHeldAt(other), 0);
    // Exactly one lookup: the handshake that opens the connection is not counted.
    EXPECT_EQ(server.opcodesReadAt(volume), (std::multiset<std::uint32_t>{FUSE_LOOKUP}));
    EXPECT_TRUE(server.requesters().contains(::getpid()));
    EXPECT_EQ(look.wait_for(300ms), std::future_status::timeout) << "the look was answered";

    // Its end ends the wait, as the kernel ends a request of a connection that goes: the volume
    // is dead.
    server.stop();
    EXPECT_EQ(look.get(), ECONNABORTED);
}

TEST_F(FuseTestServerTest, LeavesEveryRequestInTheKernelsQueueWhenReadingNone) {
    FuseTestServer server(FuseTestServer::Policy::readNone);
    ASSERT_TRUE(server.mount(volume)) << std::strerror(errno);
    auto look = statLater(volume + "/anything");
    // The server's own counts stay at 0 under this policy, so the kernel's count is polled
    // instead.
    ASSERT_TRUE(testing::within(10s, [&] { return testing::requestsWaitingOn(volume) > 0; }));
    EXPECT_EQ(look.wait_for(300ms), std::future_status::timeout) << "the look was answered";
    EXPECT_EQ(server.requestsReadAt(volume), 0);
    EXPECT_EQ(server.requestsHeld(), 0);
    // A connection that never opened ends its waits as one not there.
    server.stop();
    EXPECT_EQ(look.get(), ENOTCONN);
}

// From a child: it answers until told, then reads nothing more, and ends once its volume goes.
TEST_F(FuseTestServerTest, ServesFromAChildUntilToldAndEndsWithItsVolume) {
    int control[2];
    ASSERT_EQ(::pipe2(control, O_CLOEXEC), 0);
    const int device = testing::mountFuseDevice(volume, "//alice@fileserver/Media");
    ASSERT_GE(device, 0) << std::strerror(errno);
    FuseTestServer server(FuseTestServer::Policy::answer, FuseTestServer::Thread::caller);
    server.addFolder("inside");
    server.serve(device, volume);
    const pid_t child = server.serveInAChild(control[0]);
    ASSERT_GT(child, 0);
    ::close(control[0]);
    // The parent must keep no descriptor of the connection. If it did, killing the child would
    // leave the connection open and the stat below would go on waiting.
    EXPECT_FALSE(testing::holdsFuseConnection(::getpid(), testing::fuseConnectionAt(volume)));
    EXPECT_TRUE(testing::holdsFuseConnection(child, testing::fuseConnectionAt(volume)));
    struct stat status {};
    EXPECT_EQ(::stat((volume + "/inside").c_str(), &status), 0) << std::strerror(errno);

    ASSERT_EQ(::write(control[1], "x", 1), 1);
    ::close(control[1]);
    auto look = statLater(volume + "/anything");
    ASSERT_TRUE(testing::within(10s, [&] { return testing::requestsWaitingOn(volume) > 0; }));
    EXPECT_EQ(look.wait_for(300ms), std::future_status::timeout) << "the look was answered";
    ::kill(child, SIGKILL);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    EXPECT_EQ(look.get(), ECONNABORTED);

    // A child that serves on until its volume is unmounted.
    ::umount2(volume.c_str(), MNT_DETACH);
    // The child's death ended the old connection, so the same folder, now detached, needs a new
    // device.
    const int again = testing::mountFuseDevice(volume, "//alice@fileserver/Media");
    ASSERT_GE(again, 0) << std::strerror(errno);
    FuseTestServer successor(FuseTestServer::Policy::answer, FuseTestServer::Thread::caller);
    successor.serve(again, volume);
    // Without a control descriptor, only the unmount is left to end this child.
    const pid_t next = successor.serveInAChild();
    ASSERT_GT(next, 0);
    EXPECT_EQ(::stat(volume.c_str(), &status), 0) << std::strerror(errno);
    ASSERT_EQ(::umount2(volume.c_str(), 0), 0) << std::strerror(errno);
    // -1 does not pass for a normal exit, as its low seven bits are set: WIFEXITED is false if the
    // child is never reaped.
    int ended = -1;
    // WNOHANG gives 0 while the child runs, so this polls; once it gives the child's ID, the child
    // is reaped and must not be waited for again.
    const bool gone =
        testing::within(10s, [&] { return ::waitpid(next, &ended, WNOHANG) == next; });
    if (!gone) {
        ::kill(next, SIGKILL);
        ::waitpid(next, nullptr, 0);
    }
    EXPECT_TRUE(gone) << "the server still runs";
    EXPECT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 0);
}

}  // namespace
}  // namespace drivlet
