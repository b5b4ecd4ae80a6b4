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
#include <string>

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
    ReportingChild holder(
        [&] {
            const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            return fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
        },
        true);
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

}  // namespace
}  // namespace drivlet
