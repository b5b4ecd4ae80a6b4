// The lock that the stores of owned files take between processes: a bounded wait for another
// process's hold, which then names the holder as the system's lock table shows it.

#include "base/file_lock.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "base/private_file.hpp"
#include "support/reporting_child.hpp"
#include "support/temporary_folder.hpp"

namespace drivlet {
namespace {

using testing::ReportingChild;
using testing::TemporaryFolder;

TEST(FileLockHolders, OnlyTheHoldersOfTheFilesWholeFileLock) {
    const dev_t device = makedev(0x0, 0x2f);
    const std::string table =
        "1: FLOCK  ADVISORY  WRITE 4242 00:2f:1234 0 EOF\n"
        "1: -> FLOCK  ADVISORY  WRITE 4343 00:2f:1234 0 EOF\n"  // waits for it
        "2: POSIX  ADVISORY  WRITE 4444 00:2f:1234 0 EOF\n"     // a record lock
        "3: FLOCK  ADVISORY  WRITE 4545 00:2f:12345 0 EOF\n"    // another inode
        "4: FLOCK  ADVISORY  WRITE 4646 00:30:1234 0 EOF\n"     // another device
        "5: FLOCK  ADVISORY  READ 4747 00:2f:1234 0 EOF\n"      // a second holder
        "6: FLOCK  ADVISORY  READ 4747 00:2f:1234 0 EOF\n"      // named once
        "7: FLOCK  ADVISORY  WRITE -1 00:2f:1234 0 EOF\n"       // not visible here
        "garbage\n";
    struct Case {
        dev_t device;
        ino_t inode;
        std::vector<pid_t> holders;
    };
    for (const Case& entry : {Case{device, 1234, {4242, 4747}}, Case{device, 12345, {4545}},
                              Case{makedev(0x1, 0x2f), 1234, {}}, Case{device, 99, {}}}) {
        EXPECT_EQ(fileLockHoldersIn(table, entry.device, entry.inode), entry.holders)
            << entry.inode;
    }
}

TEST(FileLockTest, WaitsOnlySoLongForAnotherProcessAndNamesIt) {
    TemporaryFolder folder{"drivlet-file-lock"};
    const std::string path = folder / "library.json.lock";
    ReportingChild holder(testing::holdingTheLockOf(path), true);
    ASSERT_EQ(holder.reported, 'y');

    const auto began = std::chrono::steady_clock::now();
    try {
        FileLock::exclusiveWithin(path, 0.3);
        FAIL() << "the lock was taken while another process held it";
    } catch (const FileLockHeldError& error) {
        const double waited =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        EXPECT_GE(waited, 0.3);
        EXPECT_LT(waited, 5.0);
        EXPECT_EQ(error.holders(), std::vector<pid_t>{holder.pid()});
        EXPECT_EQ(error.path(), path);
        EXPECT_NE(error.description().find("The lock " + path + " is held by process " +
                                           std::to_string(holder.pid())),
                  std::string::npos)
            << error.description();
    }

    holder.end();
    EXPECT_NO_THROW(FileLock::exclusiveWithin(path, 0.3)) << "the lock went with its holder";
}

// Whether this process has a descriptor open on the file that `path` names now.
bool holdsOpen(const std::string& path) {
    struct stat named {};
    if (::lstat(path.c_str(), &named) != 0) return false;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        struct stat open {};
        if (::stat(entry.path().c_str(), &open) == 0 && open.st_dev == named.st_dev &&
            open.st_ino == named.st_ino)
            return true;
    }
    return false;
}

// Whether another open file description can take the lock of the file `path` names now.
bool lockIsFree(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

// Another process holds the lock file while the file is replaced by a new one of the same name
// (as a hand or a restore from a backup does): the waiter follows the name and locks the file it
// names now, rather than the one nobody else opens any more.
TEST(FileLockTest, TheLockIsTakenOnTheFileThePathNamesOnceItIsHeld) {
    TemporaryFolder folder{"drivlet-file-lock"};
    const std::string path = folder / "library.json.lock";
    ReportingChild holder(testing::holdingTheLockOf(path), true);
    ASSERT_EQ(holder.reported, 'y');

    auto waiter =
        std::async(std::launch::async, [&] { return FileLock::exclusiveWithin(path, 30); });
    while (!holdsOpen(path)) std::this_thread::yield();  // it waits on the held file
    struct stat held {};
    ASSERT_EQ(::lstat(path.c_str(), &held), 0);
    const std::string fresh = folder / "fresh";
    ::close(::open(fresh.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_EQ(::rename(fresh.c_str(), path.c_str()), 0);

    // Its own deadline has not passed when it has the lock; the holder still holds the old file.
    FileLock lock = waiter.get();
    EXPECT_FALSE(lockIsFree(path));
    EXPECT_EQ(fileLockHolders(held.st_dev, held.st_ino), std::vector<pid_t>{holder.pid()});
}

// Something other than a regular file at the lock's path is looked at again until the wait
// ends, as a held lock is: a link that is there for a moment only delays the lock, and one that
// stays is refused once the wait is over.
TEST(FileLockTest, ALockPathThatIsALinkForAMomentIsLookedAtAgain) {
    TemporaryFolder folder{"drivlet-file-lock"};
    const std::string path = folder / "library.json.lock";
    const std::string target = folder / "elsewhere";
    ::close(::open(target.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);

    auto waiter =
        std::async(std::launch::async, [&] { return FileLock::exclusiveWithin(path, 30); });
    ASSERT_EQ(waiter.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
        << "a link at the lock's path ended the wait at once";
    const std::string fresh = folder / "fresh";
    ::close(::open(fresh.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_EQ(::rename(fresh.c_str(), path.c_str()), 0);
    FileLock lock = waiter.get();
    EXPECT_FALSE(lockIsFree(path));
    EXPECT_TRUE(lockIsFree(target)) << "the lock was taken through the link";

    ASSERT_EQ(::unlink(path.c_str()), 0);
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    const auto began = std::chrono::steady_clock::now();
    EXPECT_THROW(FileLock::exclusiveWithin(path, 0.3), NotRegularFileError);
    EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(), 0.3);
}

}  // namespace
}  // namespace drivlet
