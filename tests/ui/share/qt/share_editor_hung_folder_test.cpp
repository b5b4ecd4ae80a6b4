// The share editor beside a volume that does not answer: a custom location below a FUSE volume
// mounted on a device that nobody reads (its server stopped responding), in a mount namespace of
// the test's own. The sheet keeps answering while the look at the folder waits, says what it
// knows, never lets the location be saved unchecked and puts no second request to the volume.
// Once the volume's client is gone, the folder's reason is said as the system gives it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "mount/mount_service_doubles.hpp"
#include "mount/smb_mount_service.hpp"
#include "support/cpu_time.hpp"
#include "support/fuse_connections.hpp"
#include "support/fuse_test_server.hpp"
#include "support/in_memory_credential_store.hpp"
#include "support/private_mounts.hpp"
#include "ui/common/qt/drivlet_palette.hpp"
#include "ui/share/mount_location_status.hpp"
#include "ui/share/qt/share_editor_end_to_end.hpp"

namespace drivlet::testing {
namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

// The longest the event loop may keep a timer of 10 ms waiting, of its own doing: time the thread
// spent queued for a processor that other programs held is not the sheet's. A wait in the volume
// would last until the look's deadline or the volume's end; the bound is the sheet's own patience
// before it says that it looks, past which the user would see the sheet stand still.
constexpr auto answeringWithin = std::chrono::duration_cast<std::chrono::milliseconds>(
    std::chrono::duration<double>(mountFolderLookPatienceSeconds));

// Chooses the folder the test names, as the folder dialog would.
class NamedFolder final : public ShareEditorFolderChooser {
  public:
    std::optional<std::string> chooseFolder(const Request&) override { return next; }
    std::string next;
};

class ShareEditorHungFolderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const std::string reason = testing::enterPrivateMountNamespace(); !reason.empty())
            GTEST_SKIP() << reason;
        testing::mountFuseControl();
        fs::create_directory(hung);
        ASSERT_TRUE(volume.mount(hung)) << std::strerror(errno);
        // Should the sheet wait on the volume itself, the volume's server stops after a while, so
        // that the test fails on the wait instead of hanging with it.
        watchdog = std::thread([this] {
            std::unique_lock lock(watchdogMutex);
            if (!watchdogWake.wait_for(lock, std::chrono::seconds(15), [&] { return finished; }))
                volume.stop();
        });
    }

    void TearDown() override {
        {
            std::lock_guard lock(watchdogMutex);
            finished = true;
        }
        watchdogWake.notify_all();
        if (watchdog.joinable()) watchdog.join();
        volume.stop();
        // The look the volume held has answered before the event loop goes.
        if (sheet) {
            EXPECT_TRUE(editor->spin([&] { return !sheet->state().folderLook; }, 5000));
        }
        sheet.reset();
        editor.reset();
    }

    // The test's folder stands in for the disk; the sheet's looks read it as the product's do,
    // each read by a child process.
    void readThroughChildren() {
        sheet->state().mountFolders = MountDestinations(
            root + "/Volumes", std::make_shared<service_doubles::TestFolderProbe>(root));
        // Asked by the asking program, as the application asks, never by a copy of this test.
        sheet->state().folderLooks = FolderLooks::live(DRIVLET_DISK_QUESTIONS_PROGRAM);
    }

    // A sheet for a new guest share with a custom location.
    void openSheet(std::shared_ptr<ShareEditorFolderChooser> chooser) {
        sheet = editor->openCustomLocationSheet(std::move(chooser));
        readThroughChildren();
    }

    void typePath(const std::string& path) { ShareEditorEndToEnd::typePath(sheet.get(), path); }

    QLabel* caption() { return ShareEditorEndToEnd::find<QLabel>(sheet.get(), "localPathIssue"); }
    // Whether the caption's sentence shows whole, not cut off by the room the form gives it.
    bool captionWhole() {
        QCoreApplication::processEvents();
        QLabel* label = caption();
        const QRect lines = label->fontMetrics().boundingRect(
            QRect(0, 0, label->contentsRect().width(), QWIDGETSIZE_MAX), Qt::TextWordWrap,
            label->text());
        return label->visibleRegion().boundingRect().height() >= lines.height();
    }
    QPushButton* save() { return ShareEditorEndToEnd::find<QPushButton>(sheet.get(), "save"); }
    std::string captionText() { return caption()->text().toStdString(); }

    void picture(const std::string& name) {
        sheet->findChild<QScrollArea*>()->ensureWidgetVisible(caption(), 0, 120);
        for (const char* appearance : {"light", "dark"}) {
            ui::applyAppearance(sheet.get(), appearance);
            QCoreApplication::processEvents();
            const fs::path folder = fs::path(DRIVLET_BINARY_DIR) / "pictures";
            fs::create_directories(folder);
            EXPECT_TRUE(sheet->grab().save(QString::fromStdString(
                (folder / ("share-editor-" + name + "-" + appearance + ".png")).string())));
        }
        ui::applyAppearance(sheet.get(), "light");
    }

    TemporaryFolder disk{"drivlet-editor-hung"};
    const std::string root = disk.path().string();
    const std::string hung = root + "/Hung";
    FuseTestServer volume{FuseTestServer::Policy::readNone};
    std::thread watchdog;
    std::mutex watchdogMutex;
    std::condition_variable watchdogWake;
    bool finished = false;
    std::unique_ptr<ShareEditorEndToEnd> editor;
    std::unique_ptr<ShareEditorSheet> sheet;
};

TEST_F(ShareEditorHungFolderTest, TheSheetAnswersWhileItsFolderLiesBelowAVolumeThatDoesNot) {
    const int waitingBefore = testing::requestsWaitingOn(hung);
    ASSERT_GE(waitingBefore, 0) << "no FUSE control file system";
    editor = std::make_unique<ShareEditorEndToEnd>(std::make_shared<InMemoryCredentialStore>());
    ASSERT_TRUE(editor->spin([&] { return !editor->model->isLoading.value(); }));
    auto chooser = std::make_shared<NamedFolder>();
    openSheet(chooser);
    // The sheet's first layout and paint come first, and are not what is measured.
    ShareEditorEndToEnd::spin([] { return false; }, 500);

    // The event loop's answer: the longest a 10 ms timer waited for its turn, less the time the
    // thread stood ready while other programs had the processors (a busy machine is no stall of
    // the sheet's; a wait in the volume or work of its own is).
    ASSERT_TRUE(std::ifstream("/proc/thread-self/schedstat").good())
        << "no scheduler counts for this thread";
    Steady::time_point last = Steady::now();
    std::chrono::nanoseconds lastQueued = testing::queuedForAProcessor();
    Steady::duration longest{};
    QTimer beat;
    beat.setInterval(10);
    QObject::connect(&beat, &QTimer::timeout, [&] {
        const Steady::time_point now = Steady::now();
        const std::chrono::nanoseconds queued = testing::queuedForAProcessor();
        longest = std::max(longest, (now - last) - (queued - lastQueued));
        last = now;
        lastQueued = queued;
    });
    const auto beating = [&](bool on) {
        last = Steady::now();
        lastQueued = testing::queuedForAProcessor();
        if (on) {
            beat.start();
        } else {
            beat.stop();
        }
    };
    const auto stoodStill = [&] {
        return std::to_string(
                   std::chrono::duration_cast<std::chrono::milliseconds>(longest).count()) +
               " ms";
    };
    beating(true);

    const std::string path = hung + "/Media";
    chooser->next = path;
    QTest::mouseClick(ShareEditorEndToEnd::find<QPushButton>(sheet.get(), "chooseFolder"),
                      Qt::LeftButton);
    const Steady::time_point chosen = Steady::now();
    EXPECT_FALSE(save()->isEnabled()) << "a folder not looked at is never taken";

    // A moment later the sheet says that it looks; past the deadline, that no answer came. (Drawing
    // the pictures holds the loop by itself; the beat rests meanwhile.)
    EXPECT_TRUE(editor->spin([&] { return captionText() == "Looking at the folder…"; }, 3000))
        << captionText();
    EXPECT_FALSE(save()->isEnabled());
    beating(false);
    picture("folder-looking");
    beating(true);
    const std::string unanswered = "No answer from " + path +
                                   " after 3 seconds: a volume on the way may not be responding. "
                                   "Choose another folder, or wait until it answers.";
    EXPECT_TRUE(editor->spin([&] { return captionText() == unanswered; }, 6000)) << captionText();
    EXPECT_GE(Steady::now() - chosen, std::chrono::milliseconds(2900));
    EXPECT_TRUE(captionWhole());
    EXPECT_FALSE(save()->isEnabled());
    EXPECT_EQ(save()->toolTip().toStdString(),
              Qt::convertFromPlainText(QString::fromStdString(unanswered), Qt::WhiteSpaceNormal)
                  .toStdString());
    beating(false);
    picture("folder-not-answering");
    beating(true);

    // The sheet looks again every second; none of it reaches the volume while the first look
    // waits in it: the volume holds one request more than before the sheet looked.
    editor->spin([] { return false; }, 2500);
    EXPECT_EQ(testing::requestsWaitingOn(hung), waitingBefore + 1);
    EXPECT_LE(longest, answeringWithin) << "the event loop stood still for " << stoodStill();

    // The volume's client dies: the folder is there, and what keeps it from being read is said.
    volume.stop();
    const std::string unreadable =
        "Cannot inspect folder " + hung + ": Transport endpoint is not connected.";
    EXPECT_TRUE(editor->spin([&] { return captionText() == unreadable; }, 5000)) << captionText();
    EXPECT_TRUE(captionWhole());
    EXPECT_FALSE(save()->isEnabled());
    EXPECT_LE(longest, answeringWithin) << "the event loop stood still for " << stoodStill();
    beating(false);
    picture("folder-unreadable");
}

// The hung folder chosen, then a sound empty folder typed: it is looked at at once, not behind
// the look that waits in the volume, and Save comes on. Three editors left so: once they are
// closed, nothing of the app waits in the volume (the kernel counts no request of it there), and
// no child of the app is left.
TEST_F(ShareEditorHungFolderTest,
       AnotherFolderIsLookedAtAtOnceAndClosedEditorsLeaveNothingInTheVolume) {
    const int waitingBefore = testing::requestsWaitingOn(hung);
    ASSERT_GE(waitingBefore, 0) << "no FUSE control file system";
    const std::string empty = root + "/Empty";
    fs::create_directory(empty);
    editor = std::make_unique<ShareEditorEndToEnd>(std::make_shared<InMemoryCredentialStore>());
    ASSERT_TRUE(editor->spin([&] { return !editor->model->isLoading.value(); }));
    auto chooser = std::make_shared<NamedFolder>();
    chooser->next = hung + "/Media";
    for (int opened = 0; opened < 3; ++opened) {
        openSheet(chooser);
        QTest::mouseClick(ShareEditorEndToEnd::find<QPushButton>(sheet.get(), "chooseFolder"),
                          Qt::LeftButton);
        ASSERT_TRUE(editor->spin(
            [&] { return testing::requestsWaitingOn(hung) == waitingBefore + 1; }, 5000))
            << "the look never reached the volume";
        EXPECT_FALSE(save()->isEnabled());

        typePath(empty);
        const Steady::time_point typed = Steady::now();
        EXPECT_TRUE(editor->spin([&] { return save()->isEnabled(); }, 1000))
            << captionText() << " " << save()->toolTip().toStdString();
        EXPECT_LE(Steady::now() - typed, std::chrono::seconds(1));
        EXPECT_EQ(sheet->state().folderAnswer->path, empty);

        // The hung folder once more, and the editor closed while its look waits there.
        typePath(hung + "/Media");
        ASSERT_TRUE(editor->spin(
            [&] { return testing::requestsWaitingOn(hung) == waitingBefore + 1; }, 5000))
            << "editor " << opened << ": " << testing::requestsWaitingOn(hung) - waitingBefore
            << " requests wait; " << captionText();
        sheet.reset();
    }
    EXPECT_TRUE(
        editor->spin([&] { return testing::requestsWaitingOn(hung) == waitingBefore; }, 5000))
        << testing::requestsWaitingOn(hung) - waitingBefore
        << " requests of the app wait in the volume";
    EXPECT_TRUE(editor->spin([&] { return testing::childrenOfThisProcess().empty(); }, 5000))
        << testing::childrenOfThisProcess().size() << " children left";
}

// Drivlet's own Unmount of the hung share right after an editor looked into it: the look is
// taken back first, so the volume is not busy because of Drivlet, and it goes.
TEST_F(ShareEditorHungFolderTest, UnmountIsNotRefusedBecauseOfTheEditorsLook) {
    const int waitingBefore = testing::requestsWaitingOn(hung);
    ASSERT_GE(waitingBefore, 0) << "no FUSE control file system";
    editor = std::make_unique<ShareEditorEndToEnd>(std::make_shared<InMemoryCredentialStore>());
    ASSERT_TRUE(editor->spin([&] { return !editor->model->isLoading.value(); }));
    auto chooser = std::make_shared<NamedFolder>();
    chooser->next = hung + "/Media";
    openSheet(chooser);
    QTest::mouseClick(ShareEditorEndToEnd::find<QPushButton>(sheet.get(), "chooseFolder"),
                      Qt::LeftButton);
    ASSERT_TRUE(
        editor->spin([&] { return testing::requestsWaitingOn(hung) == waitingBefore + 1; }, 5000));

    SMBMountService service(
        SMBMountService::liveCollaborators(std::make_shared<InMemoryCredentialStore>()));
    std::optional<MountRecord> record;
    for (const MountRecord& mount : service.currentMounts({}))
        if (mount.path == hung) record = mount;
    ASSERT_TRUE(record) << "the volume is not listed as a share's";
    try {
        service.unmount(*record, false, {});
    } catch (const std::exception& error) {
        ADD_FAILURE() << "the unmount was refused: " << error.what();
    }
    for (const MountRecord& mount : service.currentMounts({}))
        EXPECT_NE(mount.path, hung) << "still mounted";
    // The sheet goes on, and says what its folder is now.
    EXPECT_TRUE(editor->spin([&] { return !sheet->state().folderLook; }, 5000));
}

}  // namespace
}  // namespace drivlet::testing
