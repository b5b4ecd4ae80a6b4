// One share's volume whose server reads each request and never answers it (a network volume
// whose server hangs inside its own call), beside the private smbd of with_smbd.sh, in that
// script's private network, mount and PID namespaces. Twenty looks of the share editor below the
// stuck volume, each taken back by the next, leave one child of the app waiting there and cost
// everything else nothing: a look at a sound folder, a real mount of another share, the watch of
// a volume whose server dies, and the app's own unmount of the stuck share.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "library/system_mount_table.hpp"
#include "model/app_model.hpp"
#include "mount/mount_service_doubles.hpp"
#include "mount/smb_mount_service.hpp"
#include "platform/mounts/disk_questions.hpp"
#include "support/fuse_connections.hpp"
#include "support/fuse_test_server.hpp"
#include "support/in_memory_credential_store.hpp"
#include "support/location_folder.hpp"
#include "support/private_mounts.hpp"
#include "support/private_smbd.hpp"
#include "support/private_smbd_mounts.hpp"
#include "ui/share/qt/share_editor_end_to_end.hpp"

namespace drivlet::testing {
namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

// The children of this process that the kernel keeps waiting.
std::size_t waitingChildren() {
    std::size_t count = 0;
    for (const pid_t child : childrenOfThisProcess())
        if (processState(child) == 'D') ++count;
    return count;
}

class StuckShareTest : public ::testing::Test {
  protected:
    void SetUp() override {
        DRIVLET_REQUIRE_PRIVATE_SMBD();
        // The sound folders are given as locations, which the rules must accept for what they
        // are, not refuse for a world-writable folder above the build tree.
        ASSERT_EQ(location.make(), "");
        std::string pattern = location.path() + "/stuck-volume-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
        base = pattern;
        stuck = base + "/Stuck";
        fs::create_directory(stuck);
        ASSERT_TRUE(stuckServer.mount(stuck)) << std::strerror(errno);
        fs::create_directory(base + "/Empty");

        editor = std::make_unique<ShareEditorEndToEnd>(std::make_shared<InMemoryCredentialStore>());
        ASSERT_TRUE(editor->spin([&] { return !editor->model->isLoading.value(); }));
        sheet = editor->openCustomLocationSheet();
        // Asked by the asking program, as the application asks, never by a copy of this test.
        sheet->state().folderLooks = FolderLooks::live(DRIVLET_DISK_QUESTIONS_PROGRAM);
        const int heldBefore = stuckServer.requestsHeldAt(stuck);
        // Twenty looks below the stuck volume, each taken back by the next path typed.
        for (int look = 0; look < 20; ++look) {
            const std::uint64_t started = sheet->state().folderLooksStarted;
            ShareEditorEndToEnd::typePath(sheet.get(),
                                          stuck + "/Media/Look" + std::to_string(look));
            ASSERT_TRUE(
                editor->spin([&] { return sheet->state().folderLooksStarted > started; }, 5000))
                << "look " << look << " never began";
            if (look == 0) {
                ASSERT_TRUE(editor->spin(
                    [&] { return stuckServer.requestsHeldAt(stuck) > heldBefore; }, 5000))
                    << "the first look never reached the volume: "
                    << sheet->state().folderLooksStarted << " looks, "
                    << platform::DiskQuestion::askersAlive() << " children";
            } else {
                editor->spin([&] { return !sheet->state().folderLook; }, 300);
            }
        }
    }

    void TearDown() override {
        sheet.reset();
        editor.reset();
        stuckServer.stop();
        besideServer.stop();
        unmountAndRemove(base);
    }

    static bool lists(const std::vector<MountRecord>& mounts, const std::string& path) {
        for (const MountRecord& mount : mounts)
            if (mount.path == path) return true;
        return false;
    }

    QPushButton* save() { return ShareEditorEndToEnd::find<QPushButton>(sheet.get(), "save"); }

    LocationFolder location;
    std::string base;
    std::string stuck;
    FuseTestServer stuckServer;
    FuseTestServer besideServer;
    std::shared_ptr<service_doubles::MemoryCredentials> credentials =
        std::make_shared<service_doubles::MemoryCredentials>();
    std::unique_ptr<ShareEditorEndToEnd> editor;
    std::unique_ptr<ShareEditorSheet> sheet;
};

TEST_F(StuckShareTest, AtMostOneChildOfTheAppWaitsInTheStuckVolume) {
    editor->spin([] { return false; }, 500);
    EXPECT_LE(waitingChildren(), 1u);
    EXPECT_EQ(sheet->state().mountLocationStatus().kind, MountLocationStatus::Kind::unanswered);
}

TEST_F(StuckShareTest, ALookAtASoundEmptyFolderBringsSaveOnWithinASecond) {
    ShareEditorEndToEnd::typePath(sheet.get(), base + "/Empty");
    const Steady::time_point typed = Steady::now();
    EXPECT_TRUE(editor->spin([&] { return save()->isEnabled(); }, 5000))
        << save()->toolTip().toStdString();
    EXPECT_LE(Steady::now() - typed, std::chrono::seconds(1));
}

TEST_F(StuckShareTest, AnotherShareMountsForReal) {
    const std::string folder = base + "/Mounted";
    fs::create_directory(folder);
    const Share share = privateSmbdShare(*credentials, "share", folder);
    const auto service = liveRcloneMountService(credentials);
    std::optional<MountRecord> record;
    try {
        record = service->mount(share, {});
    } catch (const std::exception& error) {
        ADD_FAILURE() << "the mount failed: " << error.what();
    }
    ASSERT_TRUE(record);
    EXPECT_TRUE(lists(service->currentMounts({}), folder));
    service->unmount(*record, false, {});
}

TEST_F(StuckShareTest, AVolumeWhoseServerDiesReadsAsGoneWithinTwoStatusPeriods) {
    const std::string beside = base + "/Beside";
    fs::create_directory(beside);
    ASSERT_TRUE(besideServer.mount(beside)) << std::strerror(errno);
    const auto service = liveRcloneMountService(credentials);
    ASSERT_TRUE(lists(service->currentMounts({}), beside));
    besideServer.stop();
    const Steady::time_point died = Steady::now();
    // The status reads of the next two periods, as the app's polling makes them.
    const auto period = std::chrono::duration<double>(AppModel::pollingInterval);
    bool gone = !lists(service->currentMounts({}), beside);
    for (int read = 1; read <= 2 && !gone; ++read) {
        std::this_thread::sleep_until(died + read * period);
        gone = !lists(service->currentMounts({}), beside);
    }
    EXPECT_TRUE(gone) << "still mounted two periods after its server died";
}

TEST_F(StuckShareTest, TheAppsOwnUnmountOfTheStuckShareIsNotRefusedAsInUse) {
    const auto service = liveRcloneMountService(credentials);
    std::optional<MountRecord> record;
    for (const MountRecord& mount : service->currentMounts({}))
        if (mount.path == stuck) record = mount;
    ASSERT_TRUE(record) << "the volume is not listed as a share's";
    try {
        service->unmount(*record, false, {});
    } catch (const std::exception& error) {
        ADD_FAILURE() << "the unmount was refused: " << error.what();
    }
    EXPECT_FALSE(lists(service->currentMounts({}), stuck)) << "still mounted";
    // What waits there holds nothing else: the folder takes a new volume, which is asked anew.
    ASSERT_EQ(::mount("tmpfs", stuck.c_str(), "tmpfs", 0, "mode=0700"), 0) << std::strerror(errno);
    fs::create_directory(stuck + "/Media");
    ShareEditorEndToEnd::typePath(sheet.get(), stuck + "/Media");
    EXPECT_TRUE(editor->spin([&] { return save()->isEnabled(); }, 5000))
        << save()->toolTip().toStdString();
}

// Children ended, counted as the kernel tells this process of each.
std::atomic<int> childEnds{0};
void countChildEnd(int, siginfo_t*, void*) {
    ++childEnds;
}

// A look at a sound folder six folders deep is one program, not one per folder.
TEST(EditorLook, AFolderSixDeepIsLookedAtByOneProgram) {
    TemporaryFolder disk("drivlet-six");
    const std::string root = disk.path().string();
    std::string folder = root;
    while (std::count(folder.begin(), folder.end(), '/') < 6) folder += "/deeper";
    fs::create_directories(folder);
    ASSERT_EQ(std::count(folder.begin(), folder.end(), '/'), 6) << folder;

    ShareEditorEndToEnd editor(std::make_shared<InMemoryCredentialStore>());
    ASSERT_TRUE(editor.spin([&] { return !editor.model->isLoading.value(); }));
    const auto sheet = editor.openCustomLocationSheet();
    sheet->state().mountFolders = MountDestinations(
        root + "/Volumes", std::make_shared<service_doubles::TestFolderProbe>(root));
    sheet->state().folderLooks = FolderLooks::live(DRIVLET_DISK_QUESTIONS_PROGRAM);
    // The location proposed first has been looked at, again as the path field took the
    // keyboard, and the sheet's own looks every second rest: only the look at the typed folder
    // is counted.
    ShareEditorEndToEnd::find<QLineEdit>(sheet.get(), "localPath")->setFocus();
    editor.spin([] { return false; }, 200);
    ASSERT_TRUE(editor.spin(
        [&] { return sheet->state().folderAnswer && !sheet->state().folderLook; }, 5000));
    for (QTimer* timer : sheet->findChildren<QTimer*>()) timer->stop();
    editor.spin([] { return false; }, 200);

    struct sigaction counting {};
    counting.sa_sigaction = countChildEnd;
    counting.sa_flags = SA_SIGINFO | SA_RESTART;
    struct sigaction before {};
    ASSERT_EQ(::sigaction(SIGCHLD, &counting, &before), 0);
    childEnds = 0;
    ShareEditorEndToEnd::typePath(sheet.get(), folder);
    auto* save = ShareEditorEndToEnd::find<QPushButton>(sheet.get(), "save");
    EXPECT_TRUE(editor.spin([&] { return save->isEnabled(); }, 5000))
        << save->toolTip().toStdString();
    const int programs = childEnds;
    ::sigaction(SIGCHLD, &before, nullptr);
    EXPECT_EQ(programs, 1);
}

}  // namespace
}  // namespace drivlet::testing
