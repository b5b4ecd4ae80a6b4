// The running-application lock between real processes and open files.

#include "platform/system/running_app_lock.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/posix_error.hpp"
#include "support/temporary_folder.hpp"

namespace drivlet::platform {
namespace {

using drivlet::testing::TemporaryFolder;

class RunningAppLockTest : public ::testing::Test {
  protected:
    TemporaryFolder folder{"drivlet-app-lock"};
    std::string lockPath = RunningAppLock::path(folder.path().string());
};

TEST_F(RunningAppLockTest, HeldForTheHoldersLifeAndOnlyOnce) {
    EXPECT_EQ(lockPath, folder.path().string() + "/app.lock");
    EXPECT_FALSE(RunningAppLock::isHeld(lockPath));
    EXPECT_FALSE(std::filesystem::exists(lockPath)) << "asking must not create the file";
    {
        auto lock = RunningAppLock::acquire(lockPath);
        ASSERT_TRUE(lock.has_value());
        EXPECT_EQ(drivlet::testing::modeOf(lockPath), 0600u);
        EXPECT_TRUE(RunningAppLock::isHeld(lockPath));
        EXPECT_TRUE(RunningAppLock::isHeld(lockPath)) << "asking must not take the lock away";
        EXPECT_FALSE(RunningAppLock::acquire(lockPath).has_value());
    }
    // The file stays behind, and reads as not running.
    EXPECT_TRUE(std::filesystem::exists(lockPath));
    EXPECT_FALSE(RunningAppLock::isHeld(lockPath));
    EXPECT_TRUE(RunningAppLock::acquire(lockPath).has_value());
}

TEST_F(RunningAppLockTest, AnotherProcessHoldsItUntilItEnds) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto lock = RunningAppLock::acquire(lockPath);
        const char byte = lock ? 'y' : 'n';
        (void)!::write(ready[1], &byte, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(byte, 'y');
    EXPECT_TRUE(RunningAppLock::isHeld(lockPath));
    EXPECT_FALSE(RunningAppLock::acquire(lockPath).has_value());
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_FALSE(RunningAppLock::isHeld(lockPath));
}

TEST_F(RunningAppLockTest, ChildProcessesDoNotInheritIt) {
    auto lock = RunningAppLock::acquire(lockPath);
    ASSERT_TRUE(lock.has_value());
    pid_t child = -1;
    char sleepProgram[] = "/bin/sleep";
    char duration[] = "30";
    char* argv[] = {sleepProgram, duration, nullptr};
    ASSERT_EQ(::posix_spawn(&child, "/bin/sleep", nullptr, nullptr, argv, environ), 0);
    lock.reset();
    EXPECT_FALSE(RunningAppLock::isHeld(lockPath));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

TEST_F(RunningAppLockTest, LinksAreNeverFollowed) {
    const std::string target = folder / "target";
    std::ofstream(target) << "";
    std::filesystem::create_symlink(target, lockPath);
    EXPECT_THROW(RunningAppLock::acquire(lockPath), PosixError);
    // A lock held on the link's target does not make the link read as running.
    auto heldTarget = RunningAppLock::acquire(target);
    ASSERT_TRUE(heldTarget.has_value());
    EXPECT_FALSE(RunningAppLock::isHeld(lockPath));
}

}  // namespace
}  // namespace drivlet::platform
