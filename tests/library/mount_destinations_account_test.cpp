// The mount folder's checks as an account other than root, below a root-owned folder of the
// account's user-space volume (a home on a network volume whose top folders are root's): the
// share editor's look and the mount's own check read the folders as the system has them, and take
// the location. The volume is a FUSE volume of this test's own, in a mount namespace of its own,
// on a private tmpfs over /mnt (a root-owned path without group or other write permission); the
// checks run in a child process that has dropped to the account.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "base/error.hpp"
#include "library/folder_looks.hpp"
#include "library/mount_destinations.hpp"
#include "support/fuse_test_server.hpp"
#include "support/processes_at_once.hpp"

namespace drivlet {
namespace {

using namespace std::string_literals;

// An account other than root, and other than the one a user namespace shows unmapped owners as.
constexpr uid_t account = 4242;

TEST(MountDestinationsAsAnAccount, TakeAFolderBelowARootOwnedFolderOfAUserSpaceVolume) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a volume needs root";
    if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no usable /dev/fuse";
    // The child goes on to start and reap children of its own, which a copy of another
    // thread's state (a lock it held, the reaping thread's wake-up) would hold up.
    ASSERT_TRUE(testing::isSingleThreaded()) << "run this test in a process of its own";
    int channel[2];
    ASSERT_EQ(::pipe2(channel, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(channel[0]);
        const auto finish = [&](int status, const std::string& message) {
            (void)!::write(channel[1], message.data(), message.size());
            ::_exit(status);
        };
        constexpr int skipped = 77;
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            finish(skipped, "no mount namespace of its own");
        if (::mount("tmpfs", "/mnt", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0)
            finish(1, "tmpfs: "s + std::strerror(errno));
        ::mkdir("/mnt/net", 0755);
        // The account's volume, as a network volume that others may enter: its root is root's
        // and holds one empty folder of the account's, "inside".
        const int device = testing::mountFuseDevice("/mnt/net", "//alice@fileserver/Media", 0,
                                                    account, account, true);
        if (device < 0) finish(skipped, "FUSE: "s + std::strerror(errno));
        testing::FuseTestServer volume(testing::FuseTestServer::Policy::answer,
                                       testing::FuseTestServer::Thread::caller);
        volume.addFolder("inside", account);
        volume.serve(device, "/mnt/net");
        const pid_t server = volume.serveInAChild();
        // The checks run in a child that has become the account; this one stays root, to end
        // the server.
        const pid_t checker = ::fork();
        if (checker != 0) {
            int checked = 0;
            const bool reaped = checker > 0 && ::waitpid(checker, &checked, 0) == checker;
            ::kill(server, SIGKILL);
            ::_exit(reaped && WIFEXITED(checked) ? WEXITSTATUS(checked) : 1);
        }
        if (::setgroups(0, nullptr) != 0 || ::setgid(account) != 0 || ::setuid(account) != 0)
            finish(1, "cannot become the account: "s + std::strerror(errno));

        const std::string folder = "/mnt/net/inside";
        const auto looks = FolderLooks::live(DRIVLET_DISK_QUESTIONS_PROGRAM);
        const MountDestinations destinations("/mnt/Volumes", LiveFileSystemProbe::shared(), looks);
        std::string outcome;
        // The share editor's look: one walk, then the check of what it found.
        try {
            const FolderLookAnswer look = lookWithin(*looks, folder);
            if (look.kind != FolderLookAnswer::Kind::walked) outcome += "the look did not answer; ";
            destinations.walked(folder, look.walk).checkMountAtFolder(folder, {});
        } catch (const Error& error) {
            outcome += "the look: " + error.description() + "; ";
        }
        // The mount's own check.
        try {
            destinations.checkMountAtFolder(folder, {});
        } catch (const Error& error) {
            outcome += "the mount's check: " + error.description();
        }
        finish(outcome.empty() ? 0 : 1, outcome);
    }
    ::close(channel[1]);
    std::string message;
    char buffer[512];
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;) message.append(buffer, n);
    ::close(channel[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << message;
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << message;
    EXPECT_EQ(WEXITSTATUS(status), 0) << message;
}

}  // namespace
}  // namespace drivlet
