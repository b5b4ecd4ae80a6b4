// Looks at folders beside volumes whose server reads each request and never answers it, and on a
// volume whose server answers each request late, as the mount's own checks look (lookWithin):
// what a volume that does not answer costs the folders beside it, below it and around it. FUSE
// volumes of the test's own, in a mount namespace of its own, on a private tmpfs over /mnt.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "library/folder_looks.hpp"
#include "platform/mounts/disk_questions.hpp"
#include "support/data_on_a_volume.hpp"
#include "support/silent_fuse_server.hpp"
#include "support/within.hpp"

namespace drivlet {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;
using testing::DataWay;

class FolderLooksLiveTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            GTEST_SKIP() << "mounting a volume needs root";
        ASSERT_EQ(::mount("tmpfs", "/mnt", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755"), 0)
            << std::strerror(errno);
    }
    void TearDown() override {
        // Whatever still waits in a volume ends with its server.
        stuck.stop();
        EXPECT_TRUE(testing::within(10s, [] { return platform::DiskQuestion::askersAlive() == 0; }))
            << "children left once the servers ended";
        ::umount2("/mnt", MNT_DETACH);
    }

    // A look at `path` held by its volume's server, then taken back: its child stays there.
    void leaveAChildIn(const std::string& volume, const std::string& path) {
        const int held = stuck.requestsHeldAt(volume);
        const std::shared_ptr<FolderLook> look = looks->lookAt(path);
        ASSERT_TRUE(testing::within(10s, [&] { return stuck.requestsHeldAt(volume) > held; }))
            << "the look never reached " << volume;
        look->withdraw();
    }

    // What lookWithin answered, and after how many seconds.
    std::pair<FolderLookAnswer, double> timedLook(const std::string& path) {
        const auto start = Steady::now();
        FolderLookAnswer answer = lookWithin(*looks, path);
        return {answer, std::chrono::duration<double>(Steady::now() - start).count()};
    }

    testing::SilentFuseServer stuck;
    std::shared_ptr<FolderLooks> looks = FolderLooks::live(DRIVLET_DISK_QUESTIONS_PROGRAM);
};

// As many looks under as many stuck volumes as the bound has places, made at once, and then one
// at a sound folder: the sound one answers, well within the deadline.
TEST_F(FolderLooksLiveTest, ABurstOfStuckLooksLeavesASoundFolderAnswered) {
    fs::create_directories("/mnt/Sound");
    std::vector<std::shared_ptr<FolderLook>> burst;
    for (std::size_t index = 0; index < platform::DiskQuestion::maximumAskers; ++index) {
        const std::string folder = "/mnt/Stuck" + std::to_string(index);
        fs::create_directories(folder);
        ASSERT_TRUE(stuck.mount(folder)) << std::strerror(errno);
    }
    for (std::size_t index = 0; index < platform::DiskQuestion::maximumAskers; ++index)
        burst.push_back(looks->lookAt("/mnt/Stuck" + std::to_string(index) + "/Media"));
    const auto [sound, seconds] = timedLook("/mnt/Sound");
    EXPECT_EQ(sound.kind, FolderLookAnswer::Kind::walked) << "after " << seconds << " s";
    EXPECT_LT(seconds, folderLookDeadlineSeconds);
    EXPECT_TRUE(testing::within(10s, [&] {
        return stuck.requestsHeld() >= static_cast<int>(platform::DiskQuestion::maximumAskers);
    })) << "the burst's looks never all reached their volumes";
    for (const auto& look : burst) look->withdraw();
}

// A volume whose server answers each request late, but within the deadline: a look needs several
// requests, one after another, and answers, and so does the next. Their folder has nothing in it.
TEST_F(FolderLooksLiveTest, AVolumeThatAnswersEachRequestLateIsLookedAtToTheEnd) {
    for (const auto delay : {500ms, 1000ms}) {
        const std::string folder = "/mnt/Slow" + std::to_string(delay.count());
        fs::create_directories(folder);
        testing::SilentFuseServer slow;
        slow.addFolder("Media");
        slow.answerAfter(delay);
        ASSERT_TRUE(slow.mount(folder)) << std::strerror(errno);
        for (const char* which : {"the first look", "the next look"}) {
            const auto [answer, seconds] = timedLook(folder + "/Media");
            EXPECT_EQ(answer.kind, FolderLookAnswer::Kind::walked)
                << which << " at " << delay.count() << " ms a request, after " << seconds << " s";
            EXPECT_EQ(answer.walk.entriesError, 0) << which << " at " << delay.count() << " ms";
        }
        EXPECT_GT(slow.requestsReadAt(folder), 1) << "a look made fewer than two requests";
        slow.stop();
        ::umount2(folder.c_str(), MNT_DETACH);
    }
}

// Share A, whose server holds every request, and share B, which answers, both mounted at folders
// of a volume that may wait for a server by its kind (an ext4 image through a loop device, an
// overlay): once a look under A is taken back and its child has waited there past the deadline,
// A is said not to answer at once, and only A: B's folder, the volume around them and a folder of
// that volume beside them answer as they would without A.
class FolderLooksBesideAStuckShare : public FolderLooksLiveTest,
                                     public ::testing::WithParamInterface<DataWay> {};

TEST_P(FolderLooksBesideAStuckShare, CostTheShareBesideItAndTheVolumeAroundThemNothing) {
    bool skip = false;
    const std::string parent = "/mnt/Parent";
    const std::string failed = testing::mountParentThatMayWait(GetParam(), parent, "/mnt/scratch",
                                                               {"A", "B", "Empty"}, skip);
    if (skip) GTEST_SKIP() << failed;
    ASSERT_EQ(failed, "");
    ASSERT_TRUE(stuck.mount(parent + "/A")) << std::strerror(errno);
    testing::SilentFuseServer beside;
    beside.addFolder("Media");
    beside.answerAfter(0ms);
    ASSERT_TRUE(beside.mount(parent + "/B")) << std::strerror(errno);

    leaveAChildIn(parent + "/A", parent + "/A/Media");
    std::this_thread::sleep_for(std::chrono::duration<double>(folderLookDeadlineSeconds + 0.3));

    const auto [atA, secondsAtA] = timedLook(parent + "/A/Other");
    EXPECT_EQ(atA.kind, FolderLookAnswer::Kind::knownNotAnswering) << "A, after " << secondsAtA;
    for (const std::string& folder : {parent + "/B/Media", parent + "/Empty", parent}) {
        const auto [answer, seconds] = timedLook(folder);
        EXPECT_EQ(answer.kind, FolderLookAnswer::Kind::walked)
            << folder << ", after " << seconds << " s";
        EXPECT_LT(seconds, folderLookDeadlineSeconds) << folder;
    }
    beside.stop();
    stuck.stop();
    for (const std::string& folder : {parent + "/A", parent + "/B", parent})
        ::umount2(folder.c_str(), MNT_DETACH);
}

INSTANTIATE_TEST_SUITE_P(Parents, FolderLooksBesideAStuckShare,
                         ::testing::Values(DataWay::loop, DataWay::overlay),
                         [](const ::testing::TestParamInfo<DataWay>& way) {
                             return testing::nameOf(way.param);
                         });

}  // namespace
}  // namespace drivlet
