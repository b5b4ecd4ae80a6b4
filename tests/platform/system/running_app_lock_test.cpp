// The running-application lock between real processes, and against a data folder that is
// deleted under it.

#include "platform/system/running_app_lock.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "support/temporary_folder.hpp"

namespace drivlet::platform {
namespace {

using drivlet::testing::TemporaryFolder;

// Each test gets a new fixture, and so a folder and a lock address of its own. The folder must
// stay declared before the path text, which is initialised from it.
class RunningAppLockTest : public ::testing::Test {
  protected:
    TemporaryFolder folder{"drivlet-app-lock"};
    std::string data = folder.path().string();
};

TEST_F(RunningAppLockTest, HeldForTheHoldersLifeAndOnlyOnce) {
    const std::string address = RunningAppLock::address(data);
    EXPECT_EQ(address.front(), '\0') << "an abstract name, in no folder";
    // The text starts at index 1, after the zero byte, and its fixed part is 22 characters long.
    // For user id 1000 that compares 26 characters; what follows them is not checked here.
    EXPECT_EQ(address.substr(1, 22 + std::to_string(::geteuid()).size()),
              "local.pondrix.Pondrix/" + std::to_string(::geteuid()));
    EXPECT_FALSE(RunningAppLock::isHeld(data));
    {
        auto lock = RunningAppLock::acquire(data);
        ASSERT_TRUE(lock.has_value());
        EXPECT_TRUE(RunningAppLock::isHeld(data));
        EXPECT_TRUE(RunningAppLock::isHeld(data)) << "asking must not take the lock away";
        // A second attempt fails even within the process that already holds the lock.
        EXPECT_FALSE(RunningAppLock::acquire(data).has_value());
    }
    EXPECT_TRUE(std::filesystem::is_empty(folder.path())) << "no file is left behind";
    EXPECT_FALSE(RunningAppLock::isHeld(data));
    EXPECT_TRUE(RunningAppLock::acquire(data).has_value());
}

TEST_F(RunningAppLockTest, DeletingOrReplacingTheDataFolderDoesNotFreeIt) {
    auto lock = RunningAppLock::acquire(data);
    ASSERT_TRUE(lock.has_value());
    std::filesystem::remove_all(folder.path());
    EXPECT_TRUE(RunningAppLock::isHeld(data));
    EXPECT_FALSE(RunningAppLock::acquire(data).has_value());
    // A new folder at the same path finds the lock still held, so it is tied to the path given and
    // not to the folder that was there when it was taken.
    std::filesystem::create_directories(folder.path());
    EXPECT_TRUE(RunningAppLock::isHeld(data));
    EXPECT_FALSE(RunningAppLock::acquire(data).has_value());
}

TEST_F(RunningAppLockTest, EachDataFolderHasALockOfItsOwn) {
    TemporaryFolder other{"drivlet-app-lock-other"};
    auto lock = RunningAppLock::acquire(data);
    ASSERT_TRUE(lock.has_value());
    EXPECT_FALSE(RunningAppLock::isHeld(other.path().string()));
    EXPECT_TRUE(RunningAppLock::acquire(other.path().string()).has_value());
}

TEST_F(RunningAppLockTest, AnotherProcessHoldsItUntilItEnds) {
    // The child sends one byte after its attempt to take the lock, and the parent waits for it, so
    // the checks below cannot run too early.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto lock = RunningAppLock::acquire(data);
        const char byte = lock ? 'y' : 'n';
        (void)!::write(ready[1], &byte, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    // The parent has closed its own write end, so if the child dies before writing, this read
    // returns 0 and the test fails instead of waiting forever.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(byte, 'y');
    EXPECT_TRUE(RunningAppLock::isHeld(data));
    EXPECT_FALSE(RunningAppLock::acquire(data).has_value());
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // SIGKILL lets no destructor run, so the release comes from the system closing the child's
    // descriptors. Waiting for the child first makes sure that has happened.
    EXPECT_FALSE(RunningAppLock::isHeld(data));
}

TEST_F(RunningAppLockTest, ChildProcessesDoNotInheritIt) {
    auto lock = RunningAppLock::acquire(data);
    ASSERT_TRUE(lock.has_value());
    pid_t child = -1;
    char sleepProgram[] = "/bin/sleep";
    char duration[] = "30";
    char* argv[] = {sleepProgram, duration, nullptr};
    ASSERT_EQ(::posix_spawn(&child, "/bin/sleep", nullptr, nullptr, argv, environ), 0);
    // The child was started while the lock was held and sleeps for 30 seconds. Had it inherited
    // the descriptor, the lock would still be held after this release.
    lock.reset();
    EXPECT_FALSE(RunningAppLock::isHeld(data));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

}  // namespace
}  // namespace drivlet::platform
