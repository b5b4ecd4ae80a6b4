// Shares mounted at folders of one volume that may wait for a server by its kind (an ext4 image
// through a loop device, an overlay), beside the private smbd that with_smbd.sh runs in this
// process's own network, mount and PID namespaces: share A's server reads each request and never
// answers it, and a look under A has been taken back and left its child there past the look's
// deadline. The shares beside it answer for themselves: B's folder is looked at, B mounts for
// real, the applications holding files in B are listed, and a share there whose server dies
// reads as gone within two status periods. The source also joins the plain mount tests, where it
// compiles to nothing.

#ifdef DRIVLET_SMB_LIVE

#include <fcntl.h>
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
#include "mount/inspect/lsof_process_inspector.hpp"
#include "mount/mount_service_doubles.hpp"
#include "mount/smb_mount_service.hpp"
#include "support/data_on_a_volume.hpp"
#include "support/fuse_test_server.hpp"
#include "support/location_folder.hpp"
#include "support/private_smbd.hpp"
#include "support/private_smbd_mounts.hpp"
#include "support/within.hpp"

namespace drivlet::shares_beside_a_stuck_one {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;
using testing::DataWay;

using testing::lists;

class SharesBesideAStuckOneTest : public ::testing::TestWithParam<DataWay> {
  protected:
    void SetUp() override {
        DRIVLET_REQUIRE_PRIVATE_SMBD();
        // The folders are given as shares' locations, which the rules must accept for what
        // they are, not refuse for a world-writable folder above the build tree.
        ASSERT_EQ(location.make(), "");
        std::string pattern = location.path() + "/beside-stuck-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        base = pattern;
        parent = base + "/Parent";
        bool skip = false;
        const std::string failed = testing::mountParentThatMayWait(
            GetParam(), parent, base + "/scratch", {"A", "B", "Dying"}, skip);
        if (skip) GTEST_SKIP() << failed;
        ASSERT_EQ(failed, "");
        ASSERT_TRUE(stuck.mount(parent + "/A")) << std::strerror(errno);

        // A look under A, taken back: its child waits in A from then on.
        const auto looks = FolderLooks::live();
        const std::shared_ptr<FolderLook> look = looks->lookAt(parent + "/A/Media");
        ASSERT_TRUE(testing::within(10s, [&] { return stuck.requestsHeld() > 0; }))
            << "the look never reached A";
        look->withdraw();
        std::this_thread::sleep_for(std::chrono::duration<double>(folderLookDeadlineSeconds + 0.3));
    }

    void TearDown() override {
        if (held >= 0) ::close(held);
        stuck.stop();
        dying.stop();
        testing::unmountAndRemove(base);
    }

    testing::LocationFolder location;
    std::string base;
    std::string parent;
    testing::FuseTestServer stuck;
    testing::FuseTestServer dying;
    int held = -1;
    std::shared_ptr<service_doubles::MemoryCredentials> credentials =
        std::make_shared<service_doubles::MemoryCredentials>();
};

TEST_P(SharesBesideAStuckOneTest, AnswerForThemselves) {
    // A itself is known not to answer.
    EXPECT_EQ(lookWithin(*FolderLooks::live(), parent + "/A/Other").kind,
              FolderLookAnswer::Kind::knownNotAnswering);

    const std::string folder = parent + "/B";
    const FolderLookAnswer look = lookWithin(*FolderLooks::live(), folder);
    EXPECT_EQ(look.kind, FolderLookAnswer::Kind::walked) << "B's look";

    const auto service = testing::liveRcloneMountService(credentials);
    std::optional<MountRecord> record;
    try {
        record = service->mount(testing::privateSmbdShare(*credentials, "B", folder), {});
    } catch (const std::exception& error) {
        ADD_FAILURE() << "B's mount failed: " << error.what();
    }
    ASSERT_TRUE(record);
    EXPECT_TRUE(lists(service->currentMounts({}), folder));

    // This process holds a file in B: B's open-files list names it.
    held = ::open((folder + "/held.txt").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0) << std::strerror(errno);
    try {
        const BusyProcessReport report = LSOFProcessInspector().inspect(*record, {});
        bool named = false;
        for (const BusyProcess& process : report.processes)
            if (process.pid == ::getpid()) named = true;
        EXPECT_TRUE(named) << "the list leaves out the process holding a file";
    } catch (const std::exception& error) {
        ADD_FAILURE() << "B's open-files list failed: " << error.what();
    }
    ::close(held);
    held = -1;

    // A share at a folder beside A whose server dies reads as gone within two status periods.
    const std::string beside = parent + "/Dying";
    dying.answer();
    ASSERT_TRUE(dying.mount(beside)) << std::strerror(errno);
    ASSERT_TRUE(lists(service->currentMounts({}), beside));
    dying.stop();
    EXPECT_TRUE(testing::goneWithinTwoPeriods(*service, beside, Steady::now()))
        << "still mounted two periods after its server died";
    service->unmount(*record, false, {});
}

INSTANTIATE_TEST_SUITE_P(Parents, SharesBesideAStuckOneTest,
                         ::testing::Values(DataWay::loop, DataWay::overlay),
                         [](const ::testing::TestParamInfo<DataWay>& way) {
                             return testing::nameOf(way.param);
                         });

}  // namespace
}  // namespace drivlet::shares_beside_a_stuck_one

#endif
