// The chooser's own view, for root and for an ordinary account: a volume whose server never
// answers, kept out of the view, reads at once as the folder beneath it; nothing of the chooser
// reaches the volume; and the system unmounts it plainly meanwhile, as if no chooser were there.
// With a request already waiting in the volume's top folder, root still keeps it out; an ordinary
// account, which can only cover it, gives up within moments instead of waiting with it.

#include "ui/chooser/program/private_view.hpp"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/fuse_test_server.hpp"
#include "support/private_mounts.hpp"
#include "support/temporary_folder.hpp"

namespace drivlet::chooser {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// FUSE's file system magic number, as statfs(2) names a FUSE volume.
constexpr long fuseMagic = 0x65735546;

// What the chooser's side saw, as its exit status.
enum Seen : int {
    keptOut = 0,
    gaveUp = 1,
    noAccount = 10,
    noView,
    notReadAtOnce,
    notLetBack,
    noWordToGoOn,
};

// In a child with one thread (a view of one's own is made only so): the account `user`, its view,
// the volume at `point` kept out of it, and a look at the folder; then, once the parent says,
// the volume let back in.
Seen keepOutAndLook(uid_t user, const std::string& point, int proceed) {
    // Nothing of the test's but the pipe: a chooser holds no volume's device, which would keep
    // the volume's connection alive after its server goes.
    if (::dup2(proceed, 3) != 3) return noWordToGoOn;
    proceed = 3;
    ::syscall(SYS_close_range, 4U, ~0U, 0U);
    if (user != 0 && (::setgid(user) != 0 || ::setuid(user) != 0)) return noAccount;
    // As a program the account started is: its own /proc files are its own to write.
    ::prctl(PR_SET_DUMPABLE, 1);
    if (!enterPrivateView()) return noView;
    const std::unique_ptr<VolumeMask> mask = VolumeMask::over(point);
    if (!mask) return gaveUp;
    struct statfs kind {};
    DIR* folder = ::statfs(point.c_str(), &kind) == 0 ? ::opendir(point.c_str()) : nullptr;
    if (folder == nullptr || kind.f_type == fuseMagic) return notReadAtOnce;
    int entries = 0;
    while (const dirent* entry = ::readdir(folder))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            ++entries;
    ::closedir(folder);
    if (entries != 0) return notReadAtOnce;
    // The system's unmount happens now.
    char go = 0;
    if (::read(proceed, &go, 1) != 1) return noWordToGoOn;
    if (!mask->lift()) return notLetBack;
    return keptOut;
}

TEST(ChooserPrivateViewTest, AVolumeKeptOutReadsAtOnceAndUnmountsPlainlyForEveryAccount) {
    if (const std::string reason = testing::enterPrivateMountNamespace(); !reason.empty())
        GTEST_SKIP() << reason;
    testing::TemporaryFolder scratch("chooser-view");
    fs::permissions(scratch.path(),
                    fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const struct {
        const char* name;
        uid_t user;
        bool requestWaitsInItsTopFolder;
        Seen seen;
    } cases[] = {
        {"root", 0, false, keptOut},
        {"root, a look waiting in it", 0, true, keptOut},
        {"an ordinary account", 65534, false, keptOut},
        {"an ordinary account, a look waiting in it", 65534, true, gaveUp},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string point = (scratch.path() / ("Stuck" + std::to_string(index++))).string();
        fs::create_directory(point);
        testing::FuseTestServer volume;
        ASSERT_TRUE(volume.mount(point)) << std::strerror(errno);
        // Another program's look into the volume, which its server holds.
        std::thread looking;
        if (c.requestWaitsInItsTopFolder) {
            looking = std::thread([point] {
                struct stat status {};
                ::stat((point + "/Inside").c_str(), &status);
            });
            const auto giveUp = std::chrono::steady_clock::now() + 10s;
            while (volume.requestsHeld() == 0 && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::sleep_for(5ms);
        }
        int proceed[2];
        ASSERT_EQ(::pipe(proceed), 0);
        const auto started = std::chrono::steady_clock::now();
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(proceed[1]);
            ::_exit(keepOutAndLook(c.user, point, proceed[0]));
        }
        ::close(proceed[0]);
        // Looked at, or given up; either way long before any answer could come from the volume.
        std::this_thread::sleep_for(1s);
        const bool unmounted = !c.requestWaitsInItsTopFolder && ::umount2(point.c_str(), 0) == 0;
        const int unmountError = errno;
        [[maybe_unused]] const ssize_t written = ::write(proceed[1], "g", 1);
        ::close(proceed[1]);
        int status = -1;
        const auto giveUp = std::chrono::steady_clock::now() + 10s;
        while (::waitpid(child, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(10ms);
        const auto took = std::chrono::steady_clock::now() - started;
        const bool ended = WIFEXITED(status);
        volume.stop();
        if (looking.joinable()) looking.join();
        if (!ended) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            FAIL() << "the chooser's side did not end";
        }
        EXPECT_EQ(WEXITSTATUS(status), c.seen);
        EXPECT_LT(took, 3s);
        if (!c.requestWaitsInItsTopFolder) {
            EXPECT_TRUE(unmounted) << std::strerror(unmountError);
            EXPECT_FALSE(volume.requesters().contains(child)) << "the chooser's side asked it";
        }
    }
}

// Many volumes, each with a request already waiting in its top folder: an ordinary account gives
// up on all of their covers within the moments it gives one, not one such wait after another.
TEST(ChooserPrivateViewTest, AnOrdinaryAccountGivesUpOnManyCoversAtOnce) {
    if (const std::string reason = testing::enterPrivateMountNamespace(); !reason.empty())
        GTEST_SKIP() << reason;
    testing::TemporaryFolder scratch("chooser-view");
    fs::permissions(scratch.path(),
                    fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    constexpr int volumes = 4;
    testing::FuseTestServer server;
    std::vector<std::string> points;
    std::vector<std::thread> looking;
    for (int index = 0; index < volumes; ++index) {
        points.push_back((scratch.path() / ("Stuck" + std::to_string(index))).string());
        fs::create_directory(points.back());
        ASSERT_TRUE(server.mount(points.back())) << std::strerror(errno);
        looking.emplace_back([point = points.back()] {
            struct stat status {};
            ::stat((point + "/Inside").c_str(), &status);
        });
    }
    const auto giveUp = std::chrono::steady_clock::now() + 10s;
    while (server.requestsHeld() < volumes && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(server.requestsHeld(), volumes);
    int took[2];
    ASSERT_EQ(::pipe(took), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(took[0]);
        if (::dup2(took[1], 3) != 3) ::_exit(noWordToGoOn);
        ::syscall(SYS_close_range, 4U, ~0U, 0U);
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(noAccount);
        ::prctl(PR_SET_DUMPABLE, 1);
        if (!enterPrivateView()) ::_exit(noView);
        const auto started = std::chrono::steady_clock::now();
        const std::vector<std::unique_ptr<VolumeMask>> masks = VolumeMask::overEach(points);
        const long long milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - started)
                                           .count();
        [[maybe_unused]] const ssize_t written = ::write(3, &milliseconds, sizeof milliseconds);
        for (const auto& mask : masks)
            if (mask) ::_exit(keptOut);
        ::_exit(gaveUp);
    }
    ::close(took[1]);
    int status = -1;
    const auto ends = std::chrono::steady_clock::now() + 10s;
    while (::waitpid(child, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < ends)
        std::this_thread::sleep_for(10ms);
    long long milliseconds = -1;
    [[maybe_unused]] const ssize_t read = ::read(took[0], &milliseconds, sizeof milliseconds);
    ::close(took[0]);
    const bool ended = WIFEXITED(status);
    server.stop();
    for (std::thread& look : looking) look.join();
    if (!ended) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        FAIL() << "the chooser's side did not end";
    }
    EXPECT_EQ(WEXITSTATUS(status), gaveUp);
    // Each cover is given up on after half a second: one after another, four take two seconds.
    EXPECT_GE(milliseconds, 0);
    EXPECT_LT(milliseconds, 1500) << "the covers were given up on one after another";
}

}  // namespace
}  // namespace drivlet::chooser
