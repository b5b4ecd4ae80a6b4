// A share whose Mount At folder lies below a local file system whose data lie on a volume whose
// server stops answering (an overlay whose lower layer is there, an ext4 or a btrfs image there
// mounted through a loop device; btrfs shows no device of its own in the mount table), beside the
// private smbd that with_smbd.sh runs in this process's own network, mount and PID namespaces:
// its mount fails within the folder look's deadline, in the words of a look that ran out of time,
// no thread of this process waits in the volume, and another share mounts for real meanwhile. The
// source also joins the plain mount tests, where it compiles to nothing.

#ifdef DRIVLET_SMB_LIVE

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "library/folder_looks.hpp"
#include "library/mount_failure.hpp"
#include "library/system_mount_table.hpp"
#include "mount/mount_service_doubles.hpp"
#include "mount/smb_mount_service.hpp"
#include "support/data_on_a_volume.hpp"
#include "support/location_folder.hpp"
#include "support/private_smbd.hpp"
#include "support/private_smbd_mounts.hpp"

namespace drivlet::data_on_a_stuck_volume {
namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

// The threads of this process that the kernel keeps waiting (in a volume, or for the blocks of
// a device that lies in one).
std::vector<std::string> waitingThreads() {
    std::vector<std::string> waiting;
    std::error_code error;
    for (fs::directory_iterator task("/proc/self/task", error), end; !error && task != end;
         task.increment(error)) {
        std::ifstream stat(task->path() / "stat");
        std::string text;
        std::getline(stat, text);
        const auto close = text.rfind(')');
        if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'D')
            waiting.push_back(task->path().filename().string());
    }
    return waiting;
}

// What a mount ended with: "mounted", or the failure's reason and words; and after how long.
struct Outcome {
    std::string said;
    double seconds = 0;
};

class DataOnAStuckVolumeTest : public ::testing::TestWithParam<testing::DataWay> {
  protected:
    void SetUp() override {
        DRIVLET_REQUIRE_PRIVATE_SMBD();
        // The folders are given as shares' locations, which the rules must accept for what
        // they are, not refuse for a world-writable folder above the build tree.
        ASSERT_EQ(location.make(), "");
        std::string pattern = location.path() + "/data-on-stuck-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        base = pattern;
        bool skip = false;
        const std::string failed = testing::mountDataOnASilentVolume(
            server, GetParam(), base + "/Remote", base + "/Local", base + "/scratch", skip);
        if (skip) GTEST_SKIP() << failed;
        ASSERT_EQ(failed, "");
    }

    void TearDown() override {
        server.stop();
        testing::unmountAndRemove(base);
    }

    // The mount on a thread of its own, so that one that waits in the volume fails the test
    // instead of holding it.
    static std::future<Outcome> mounting(std::shared_ptr<SMBMountService> service, Share share) {
        return std::async(std::launch::async, [service, share] {
            const auto start = Steady::now();
            Outcome outcome{"mounted"};
            try {
                const MountRecord record = service->mount(share, {});
                service->unmount(record, false, {});
            } catch (const MountFailure& failure) {
                outcome.said = failure.reason() == ConnectionEventReason::timedOut
                                   ? failure.description()
                                   : "another reason: " + failure.description();
            } catch (const std::exception& error) {
                outcome.said = error.what();
            }
            outcome.seconds = std::chrono::duration<double>(Steady::now() - start).count();
            return outcome;
        });
    }

    testing::LocationFolder location;
    std::string base;
    testing::SilentFuseServer server;
    std::shared_ptr<service_doubles::MemoryCredentials> credentials =
        std::make_shared<service_doubles::MemoryCredentials>();
};

TEST_P(DataOnAStuckVolumeTest, ItsMountFailsWithinTheLooksDeadlineWhileAnotherShareMounts) {
    const std::shared_ptr<SMBMountService> service = testing::liveRcloneMountService(credentials);
    const std::string folder = base + "/Local/Media";
    auto stuck = mounting(service, testing::privateSmbdShare(*credentials, "Stuck", folder));
    fs::create_directory(base + "/Mounted");
    auto other =
        mounting(service, testing::privateSmbdShare(*credentials, "Other", base + "/Mounted"));

    const auto bound = std::chrono::duration<double>(folderLookDeadlineSeconds + 30);
    const bool otherEnded = other.wait_for(bound) == std::future_status::ready;
    const bool stuckEnded = stuck.wait_for(bound) == std::future_status::ready;
    EXPECT_EQ(waitingThreads(), std::vector<std::string>()) << "a thread waits in the volume";
    EXPECT_GT(server.requestsHeld(), 0) << "nothing reached the volume";
    // Whatever still waits ends with the volume's connection.
    server.stop();
    ASSERT_TRUE(otherEnded) << "the other share's mount never ended";
    ASSERT_TRUE(stuckEnded) << "the stuck share's mount never ended";
    EXPECT_EQ(other.get().said, "mounted");
    const Outcome failed = stuck.get();
    EXPECT_EQ(failed.said, unansweredFolderText(folder));
    EXPECT_GE(failed.seconds, folderLookDeadlineSeconds * 0.99);
    std::cout << "the stuck share's mount failed after " << failed.seconds << " s\n";
}

INSTANTIATE_TEST_SUITE_P(Ways, DataOnAStuckVolumeTest,
                         ::testing::Values(testing::DataWay::overlay, testing::DataWay::loop,
                                           testing::DataWay::btrfs),
                         [](const ::testing::TestParamInfo<testing::DataWay>& way) {
                             return testing::nameOf(way.param);
                         });

}  // namespace
}  // namespace drivlet::data_on_a_stuck_volume

#endif
