// Seventeen volumes whose server reads each request and never answers it (a file server with
// many shares that hangs), each with a look at a folder in it taken back, beside the private
// smbd that with_smbd.sh runs in this process's own network, mount and PID namespaces: more
// stuck volumes than the bound of children over all volumes. Each holds its one child, and
// nothing else waits: a look at a sound folder answers, another share mounts for real, and a
// volume whose server dies reads as gone within two status periods. The source also joins the
// plain mount tests, where it compiles to nothing.

#ifdef DRIVLET_SMB_LIVE

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "library/folder_looks.hpp"
#include "library/system_mount_table.hpp"
#include "mount/gone_within_two_periods.hpp"
#include "mount/mount_service_doubles.hpp"
#include "mount/smb_mount_service.hpp"
#include "platform/mounts/disk_questions.hpp"
#include "support/fuse_test_server.hpp"
#include "support/location_folder.hpp"
#include "support/private_smbd.hpp"
#include "support/private_smbd_mounts.hpp"

namespace drivlet::many_stuck_volumes {
namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

template <typename Condition>
bool within(double seconds, Condition condition) {
    const auto deadline = Steady::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (Steady::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

using testing::lists;

class ManyStuckVolumesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        DRIVLET_REQUIRE_PRIVATE_SMBD();
        // The folders are given as shares' locations, which the rules must accept for what
        // they are, not refuse for a world-writable folder above the build tree.
        ASSERT_EQ(location.make(), "");
        std::string pattern = location.path() + "/many-stuck-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        base = pattern;
        fs::create_directory(base + "/Empty");
        const auto looks = FolderLooks::live();
        for (std::size_t index = 0; index <= platform::DiskQuestion::maximumAskers; ++index) {
            const std::string folder = base + "/Stuck" + std::to_string(index);
            fs::create_directory(folder);
            ASSERT_TRUE(stuckServer.mount(folder)) << std::strerror(errno);
            const std::shared_ptr<FolderLook> look = looks->lookAt(folder + "/Media");
            ASSERT_TRUE(within(10, [&] { return stuckServer.requestsHeldAt(folder) > 0; }))
                << "the look at volume " << index << " never reached it";
            look->withdraw();
        }
    }

    void TearDown() override {
        stuckServer.stop();
        besideServer.stop();
        testing::unmountAndRemove(base);
    }

    testing::LocationFolder location;
    std::string base;
    testing::FuseTestServer stuckServer;
    testing::FuseTestServer besideServer;
    std::shared_ptr<service_doubles::MemoryCredentials> credentials =
        std::make_shared<service_doubles::MemoryCredentials>();
};

TEST_F(ManyStuckVolumesTest, HoldUpNoLookMountOrWatchOfAnotherVolume) {
    const FolderLookAnswer sound = lookWithin(*FolderLooks::live(), base + "/Empty");
    EXPECT_EQ(sound.kind, FolderLookAnswer::Kind::walked) << "a sound folder's look";

    const std::string folder = base + "/Mounted";
    fs::create_directory(folder);
    const Share share = testing::privateSmbdShare(*credentials, "share", folder);
    const auto service = testing::liveRcloneMountService(credentials);
    std::optional<MountRecord> record;
    try {
        record = service->mount(share, {});
    } catch (const std::exception& error) {
        ADD_FAILURE() << "the mount failed: " << error.what();
    }
    ASSERT_TRUE(record);
    EXPECT_TRUE(lists(service->currentMounts({}), folder));

    const std::string beside = base + "/Beside";
    fs::create_directory(beside);
    ASSERT_TRUE(besideServer.mount(beside)) << std::strerror(errno);
    ASSERT_TRUE(lists(service->currentMounts({}), beside));
    besideServer.stop();
    EXPECT_TRUE(testing::goneWithinTwoPeriods(*service, beside, Steady::now()))
        << "still mounted two periods after its server died";
    service->unmount(*record, false, {});
}

}  // namespace
}  // namespace drivlet::many_stuck_volumes

#endif
