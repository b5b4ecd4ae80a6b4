#include "platform/mounts/kept_mount_table.hpp"

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/private_mounts.hpp"

namespace drivlet::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool lists(const KeptMountTable::Rows& rows, const std::string& path) {
    return rows && std::any_of(rows->begin(), rows->end(),
                               [&](const MountedFileSystem& row) { return row.path == path; });
}

// The bytes this thread has read so far, as the kernel counts them.
long long bytesReadByThisThread() {
    std::ifstream io("/proc/thread-self/io");
    for (std::string line; std::getline(io, line);)
        if (line.starts_with("rchar:")) return std::stoll(line.substr(6));
    return -1;
}

// The table is read by its keeper once and again at each change the kernel reports: a mount or
// an unmount shows in the fresh rows at once and in the kept rows a moment later, and taking the
// kept rows reads nothing of the table on the caller's thread, however many mounts it lists.
TEST(KeptMountTable, FollowsTheKernelsChangesWithoutReadingOnTheCallersThread) {
    if (const std::string reason = testing::enterPrivateMountNamespace(); !reason.empty())
        GTEST_SKIP() << reason;
    const fs::path base =
        fs::temp_directory_path() / ("drivlet-kept-" + std::to_string(::getpid()));
    ASSERT_TRUE(fs::create_directories(base));
    ASSERT_EQ(::mount("tmpfs", base.c_str(), "tmpfs", 0, "mode=0755"), 0);
    ASSERT_TRUE(lists(KeptMountTable::rows(), base));

    const std::string one = base / "one";
    fs::create_directories(one);
    const KeptMountTable::Rows before = KeptMountTable::rows();
    EXPECT_FALSE(lists(before, one));
    ASSERT_EQ(::mount("tmpfs", one.c_str(), "tmpfs", 0, "mode=0755"), 0);
    EXPECT_TRUE(lists(KeptMountTable::freshRows(), one));
    EXPECT_TRUE(lists(KeptMountTable::nextRows(before, 10s), one));
    EXPECT_TRUE(lists(KeptMountTable::rows(), one));

    // Many mounts: the caller's thread reads none of the table to take its rows.
    for (int index = 0; index < 500; ++index) {
        const std::string folder = base / ("m" + std::to_string(index));
        fs::create_directories(folder);
        ASSERT_EQ(::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=4k"), 0);
    }
    const KeptMountTable::Rows all = KeptMountTable::freshRows();
    ASSERT_TRUE(lists(all, base / "m499"));
    std::size_t tableBytes = 0;
    for (const MountedFileSystem& row : *all) tableBytes += row.path.size();
    const long long read = bytesReadByThisThread();
    ASSERT_GE(read, 0);
    for (int take = 0; take < 100; ++take) ASSERT_TRUE(lists(KeptMountTable::rows(), one));
    EXPECT_LT(bytesReadByThisThread() - read, static_cast<long long>(tableBytes))
        << "the table was read on the caller's thread";

    ASSERT_EQ(::umount2(one.c_str(), 0), 0);
    EXPECT_FALSE(lists(KeptMountTable::freshRows(), one));
    ::umount2(base.c_str(), MNT_DETACH);
    fs::remove_all(base);
}

}  // namespace
}  // namespace drivlet::platform
