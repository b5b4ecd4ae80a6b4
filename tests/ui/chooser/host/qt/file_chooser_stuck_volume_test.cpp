// The chooser over a volume whose server reads each request and never answers, whose dialog waits
// in it anyway (it went silent while the dialog listed it): the application gets its input back
// once the chooser's window is gone, whatever that process still waits for.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QEventLoop>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "model/composition_root.hpp"
#include "platform/processes/children.hpp"
#include "platform/processes/process_stat.hpp"
#include "support/answering_control_server.hpp"
#include "support/fuse_test_server.hpp"
#include "support/private_mounts.hpp"
#include "support/sanitizer_build.hpp"
#include "support/scoped_environment.hpp"
#include "support/status_asker.hpp"
#include "support/temporary_folder.hpp"
#include "transfer/chosen_file_work.hpp"
#include "ui/chooser/host/chooser_leftovers.hpp"
#include "ui/chooser/host/qt/file_chooser.hpp"
#include "ui/common/qt/qt_main_executor.hpp"
#include "ui/toolbar/import_picker.hpp"
#include "ui/toolbar/qt/import_file_dialog.hpp"

namespace drivlet::ui {
namespace {

using drivlet::testing::FuseTestServer;
using drivlet::testing::ScopedEnvironment;
using drivlet::testing::TemporaryFolder;
namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long the volume holds the chooser at most: an application that waited for the chooser's
// process, instead of for its window, would wait until then, and fail; the volume never answers
// before.
constexpr auto volumeHoldsAtMost = 30s;
// What QProcess gave a child in its destructor, as the application once did with a chooser that a
// volume held: a quit that waits for its chooser at all waits this long.
constexpr auto processWaitOnQuit = 30s;
// How long a stand-in chooser may take to start and reach the volume, on a machine however busy;
// one that has not by then never will, and the test fails saying so.
constexpr auto reachesTheVolumeWithin = 30s;

class FileChooserStuckVolumeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const std::string reason = testing::enterPrivateMountNamespace(); !reason.empty())
            GTEST_SKIP() << reason;
        fs::create_directory(root + "/Stuck");
        ASSERT_TRUE(server.mount(root + "/Stuck")) << std::strerror(errno);
        useFileChooserProgram(QStringLiteral(DRIVLET_STAND_IN_CHOOSER));
    }
    void TearDown() override {
        useFileChooserProgram(QString());
        server.stop();
    }

    // Whether the volume's server holds a request of the process (a thread of it waits there).
    bool heldInTheKernel(pid_t pid) const { return server.requesters().contains(pid); }

    // The stand-in's process ID once it has started; 0 until then.
    pid_t chooserPid() {
        std::ifstream log(root + "/choosers.log");
        pid_t pid = 0;
        log >> pid;
        return pid;
    }

    // A request for a chooser of `kind` that starts in the test's folder.
    FileChooserRequest requestFor(FileChooserRequest::Kind kind, const std::string& title) const {
        FileChooserRequest request;
        request.kind = kind;
        request.title = title;
        request.startFolders = {root};
        return request;
    }

    // Opens a chooser that waits in `volume` (served by `volumes`) on a thread of its own, and
    // cancels it once it does, as a user cancels a chooser whose listing a silent volume holds:
    // its process, left in the kernel, or 0 when it never reached the volume.
    pid_t leaveAChooserWaitingIn(const FuseTestServer& volumes, const std::string& volume) {
        const ScopedEnvironment driven("DRIVLET_STAND_IN_CHOOSER", "wait-in=" + volume);
        fs::remove(root + "/choosers.log");
        pid_t pid = 0;
        bool held = false;
        const Steady::time_point opened = Steady::now();
        QTimer look;
        look.setInterval(20);
        QObject::connect(&look, &QTimer::timeout, [&] {
            if (pid == 0) pid = chooserPid();
            if (pid == 0) return;
            held = held || volumes.requesters().contains(pid);
            if (held)
                ::kill(pid, SIGUSR1);
            else if (Steady::now() - opened > reachesTheVolumeWithin)
                ::kill(pid, SIGKILL);
        });
        look.start();
        const FileChooserRequest request =
            requestFor(FileChooserRequest::Kind::folder, "Choose a folder.");
        const std::optional<QString> answer = runFileChooser(nullptr, request);
        EXPECT_EQ(answer, std::nullopt);
        return held ? pid : 0;
    }

    TemporaryFolder disk{"drivlet-chooser-stuck"};
    const std::string root = disk.path().string();
    FuseTestServer server;
};

// A thread of the chooser waits in a stuck volume; then its window goes, by Cancel or by its
// process being killed. Each way has a volume of its own: the kernel takes one look at a time into
// a folder of a volume (whose server does not ask for more), so the second chooser's look into the
// folder the first one's still waits in would wait behind it in the kernel, never reaching the
// server.
TEST_F(FileChooserStuckVolumeTest, TheAppTakesInputAgainOnceTheChoosersWindowIsGone) {
    const ScopedEnvironment log("DRIVLET_STAND_IN_CHOOSER_LOG", root + "/choosers.log");
    struct Way {
        const char* name;
        int signal;
        std::string volume;
    };
    fs::create_directory(root + "/Stuck Too");
    ASSERT_TRUE(server.mount(root + "/Stuck Too")) << std::strerror(errno);
    for (const Way& way :
         {Way{"Cancel", SIGUSR1, root + "/Stuck"}, Way{"killed", SIGKILL, root + "/Stuck Too"}}) {
        SCOPED_TRACE(way.name);
        const ScopedEnvironment driven("DRIVLET_STAND_IN_CHOOSER", "wait-in=" + way.volume);
        fs::remove(root + "/choosers.log");
        std::optional<Steady::time_point> closed;
        pid_t pid = 0;
        bool upMeanwhile = false;
        bool gaveUp = false;
        // Should the application wait on for the chooser's process, the volume goes and lets
        // that process end, so that the test fails instead of hanging.
        QTimer release;
        release.setSingleShot(true);
        QObject::connect(&release, &QTimer::timeout, [&] { server.stop(); });
        const Steady::time_point opened = Steady::now();
        QTimer look;
        look.setInterval(20);
        QObject::connect(&look, &QTimer::timeout, [&] {
            if (closed) return;
            if (pid == 0) pid = chooserPid();
            // Closed only once the chooser waits in the volume; a chooser that never gets there
            // is killed (as soon as it has said who it is, should it not have yet), which ends
            // the wait too, and the test fails.
            if (gaveUp) {
                if (pid != 0) ::kill(pid, SIGKILL);
                return;
            }
            if (pid == 0 || !heldInTheKernel(pid)) {
                if (Steady::now() - opened < reachesTheVolumeWithin) return;
                gaveUp = true;
                if (pid != 0) ::kill(pid, SIGKILL);
                release.start(volumeHoldsAtMost);
                return;
            }
            upMeanwhile = fileChooserIsUp();
            closed = Steady::now();
            release.start(volumeHoldsAtMost);
            ::kill(pid, way.signal);
        });
        look.start();
        const FileChooserRequest request =
            requestFor(FileChooserRequest::Kind::openFile, "Choose a Drivlet export to preview.");
        const std::optional<QString> answer = runFileChooser(nullptr, request);
        const bool volumeStillHeld = release.isActive();
        look.stop();
        release.stop();

        ASSERT_TRUE(closed)
            << "the chooser (" << pid << ") never waited in the volume within "
            << std::chrono::duration_cast<std::chrono::seconds>(reachesTheVolumeWithin).count()
            << " s";
        EXPECT_TRUE(upMeanwhile);
        EXPECT_FALSE(fileChooserIsUp());
        EXPECT_EQ(answer, std::nullopt);
        EXPECT_TRUE(volumeStillHeld)
            << "the application waited until the volume let the chooser's process go, "
            << std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - *closed)
                   .count()
            << " ms after its window went";
        // The chooser's process is still there, held in the volume, and nobody waits for it.
        const std::optional<std::string> stat = platform::readProcessStatText(pid);
        ASSERT_TRUE(stat) << "the chooser's process ended: the test shows nothing";
        EXPECT_GE(platform::childrenAwaitingReaping(), 1);
    }
    // The volumes go: the reaper reaps what they held.
    server.stop();
    const Steady::time_point deadline = Steady::now() + 10s;
    while (platform::childrenAwaitingReaping() > 0 && Steady::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(platform::childrenAwaitingReaping(), 0)
        << "choosers left unreaped 10 s after their volumes went";
}

// A chooser whose main thread the volume holds is ended, and the user told why over the window it
// was opened from. That window (a sheet, which the application takes down once what it shows has
// gone) may be taken down meanwhile: while the chooser is still up, or while the box says why.
// The wait comes back all the same, with no answer, the box going with the window or standing
// over none.
TEST_F(FileChooserStuckVolumeTest, TheWindowAHeldChooserWasOpenedFromMayGoMeanwhile) {
    const ScopedEnvironment log("DRIVLET_STAND_IN_CHOOSER_LOG", root + "/choosers.log");
    // A volume each, as in the test above.
    fs::create_directory(root + "/Stuck Too");
    ASSERT_TRUE(server.mount(root + "/Stuck Too")) << std::strerror(errno);
    struct Case {
        const char* name;
        // Whether the window goes while the box says why; else while the chooser is up.
        bool whileTold;
        std::string volume;
    };
    for (const Case& c : {Case{"while the chooser is up", false, root + "/Stuck"},
                          Case{"while the user is told why", true, root + "/Stuck Too"}}) {
        SCOPED_TRACE(c.name);
        const ScopedEnvironment driven("DRIVLET_STAND_IN_CHOOSER", "hold=" + c.volume);
        fs::remove(root + "/choosers.log");
        QPointer<QDialog> sheet = new QDialog;
        sheet->show();
        pid_t pid = 0;
        std::optional<Steady::time_point> heldSince, takenDown;
        QString told;
        const Steady::time_point opened = Steady::now();
        QTimer look;
        look.setInterval(20);
        QObject::connect(&look, &QTimer::timeout, [&] {
            if (pid == 0) pid = chooserPid();
            if (!heldSince && pid != 0 && heldInTheKernel(pid)) heldSince = Steady::now();
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box != nullptr) told = box->text();
            if (!takenDown && (c.whileTold ? box != nullptr : heldSince.has_value())) {
                // As the application takes a sheet down.
                sheet->hide();
                sheet->deleteLater();
                takenDown = Steady::now();
                return;
            }
            // A box over no window is closed as the user closes it; one that outlives its window
            // too, a while later, so that the test fails rather than hangs.
            if (box != nullptr && takenDown && (!c.whileTold || Steady::now() - *takenDown > 10s))
                box->close();
            // A chooser that never reaches the volume, or that Drivlet never finds held, is
            // killed: the wait ends, and the test fails.
            if (pid != 0 && (Steady::now() - opened > reachesTheVolumeWithin ||
                             (heldSince && Steady::now() - *heldSince > 20s)))
                ::kill(pid, SIGKILL);
        });
        look.start();
        const FileChooserRequest request =
            requestFor(FileChooserRequest::Kind::folder, "Choose a folder.");
        const std::optional<QString> answer = runFileChooser(sheet, request);
        look.stop();
        const bool sheetGone = sheet.isNull();
        delete sheet.data();

        EXPECT_TRUE(heldSince) << "the chooser (" << pid << ") never waited in the volume";
        EXPECT_TRUE(takenDown);
        EXPECT_EQ(told.toStdString(), chooserHeldText);
        EXPECT_EQ(answer, std::nullopt);
        EXPECT_FALSE(fileChooserIsUp());
        if (c.whileTold) EXPECT_TRUE(sheetGone) << "the box outlived the window it stood over";
    }
    // The volumes go: the reaper reaps the choosers they held.
    server.stop();
    const Steady::time_point deadline = Steady::now() + 10s;
    while (platform::childrenAwaitingReaping() > 0 && Steady::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(platform::childrenAwaitingReaping(), 0);
}

// Choosers left waiting in silent volumes are bounded: while the limit of them are left, no other
// opens (its program is not even started) and the user reads why; once one of them ends, because
// the volume it waits in goes, choosers open again.
TEST_F(FileChooserStuckVolumeTest, NoChooserOpensWhileTheLimitOfThemIsLeftWaitingInVolumes) {
    const ScopedEnvironment log("DRIVLET_STAND_IN_CHOOSER_LOG", root + "/choosers.log");
    // A volume each (see the first test); the first one's server is the one that goes.
    FuseTestServer goes;
    std::vector<pid_t> left;
    for (int index = 0; index < ChooserLeftovers::limit; ++index) {
        const std::string volume = root + "/Stuck " + std::to_string(index);
        fs::create_directory(volume);
        FuseTestServer& volumes = index == 0 ? goes : server;
        ASSERT_TRUE(volumes.mount(volume)) << std::strerror(errno);
        const pid_t pid = leaveAChooserWaitingIn(volumes, volume);
        ASSERT_NE(pid, 0) << "the chooser never waited in " << volume;
        left.push_back(pid);
    }
    for (const pid_t pid : left)
        ASSERT_TRUE(platform::readProcessStatText(pid)) << "a chooser left waiting ended";

    // One more: the user is told why, over the window it was asked from.
    const ScopedEnvironment answers("DRIVLET_STAND_IN_CHOOSER", "answer=" + root + "/Chosen");
    fs::remove(root + "/choosers.log");
    QWidget window;
    window.show();
    QString told;
    QWidget* toldOver = nullptr;
    QTimer look;
    look.setInterval(20);
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            told = box->text();
            toldOver = box->parentWidget();
            box->close();
        }
    });
    look.start();
    const FileChooserRequest request =
        requestFor(FileChooserRequest::Kind::openFile, "Choose a Drivlet export to preview.");
    EXPECT_EQ(runFileChooser(&window, request), std::nullopt);
    look.stop();
    EXPECT_EQ(told.toStdString(), choosersLeftWaitingText);
    EXPECT_EQ(toldOver, &window);
    EXPECT_EQ(chooserPid(), 0) << "a chooser started past the limit";

    // The volume the first waits in goes: it ends, and the next chooser opens and answers.
    goes.stop();
    const Steady::time_point deadline = Steady::now() + 10s;
    while (ChooserLeftovers::living() >= ChooserLeftovers::limit && Steady::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_FALSE(platform::readProcessStatText(left.front()));
    told.clear();
    look.start();
    EXPECT_EQ(runFileChooser(&window, request), QString::fromStdString(root + "/Chosen"));
    look.stop();
    EXPECT_TRUE(told.isEmpty()) << told.toStdString();
    EXPECT_NE(chooserPid(), 0);
}

// An application quits (SIGTERM) while its chooser waits in the stuck volume: it ends as soon as
// one without a chooser would, leaving the chooser to the kernel. Its window stands under the
// chooser, as Drivlet's does: a quit closes every window of the application, and the input the
// chooser keeps from the application must not keep that closing from it.
TEST_F(FileChooserStuckVolumeTest, QuitWithAChooserStuckInTheVolumeEndsTheAppAtOnce) {
    const ScopedEnvironment driven("DRIVLET_STAND_IN_CHOOSER", "wait-in=" + root + "/Stuck");
    const ScopedEnvironment log("DRIVLET_STAND_IN_CHOOSER_LOG", root + "/choosers.log");
    const ScopedEnvironment program("DRIVLET_CHOOSER_HOST_PROGRAM", DRIVLET_STAND_IN_CHOOSER);
    const ScopedEnvironment offscreen("QT_QPA_PLATFORM", "offscreen");
    const ScopedEnvironment window("DRIVLET_CHOOSER_HOST_WINDOW", "light");
    std::string host = DRIVLET_CHOOSER_HOST;
    std::string folder = root;
    char* arguments[] = {host.data(), folder.data(), nullptr};
    pid_t app = 0;
    ASSERT_EQ(::posix_spawn(&app, host.c_str(), nullptr, nullptr, arguments, environ), 0);
    // An application that spins instead of ending (one did, growing by some 30 MB a second)
    // meets this bound long before the machine runs short. Not in the sanitizer builds, whose
    // shadow memory alone is far more address space (the chooser the application starts would
    // not start under it).
    if (!DRIVLET_SANITIZER_BUILD) {
        const rlimit memory{4ull << 30, 4ull << 30};
        EXPECT_EQ(::prlimit(app, RLIMIT_AS, &memory, nullptr), 0) << std::strerror(errno);
    }
    const auto ended = [&](std::chrono::milliseconds within) {
        const Steady::time_point giveUp = Steady::now() + within;
        int status = 0;
        while (Steady::now() < giveUp) {
            if (::waitpid(app, &status, WNOHANG) == app) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    };
    // Quit only once the chooser waits in the volume.
    const Steady::time_point giveUp = Steady::now() + reachesTheVolumeWithin;
    while ((chooserPid() == 0 || !heldInTheKernel(chooserPid())) && Steady::now() < giveUp)
        std::this_thread::sleep_for(10ms);
    if (!heldInTheKernel(chooserPid())) {
        ::kill(app, SIGKILL);
        ::waitpid(app, nullptr, 0);
        FAIL() << "the chooser (" << chooserPid() << ") never waited in the volume within "
               << std::chrono::duration_cast<std::chrono::seconds>(reachesTheVolumeWithin).count()
               << " s";
    }
    const Steady::time_point asked = Steady::now();
    ::kill(app, SIGTERM);
    const bool quit = ended(processWaitOnQuit + 10s);
    const Steady::duration took = Steady::now() - asked;
    if (!quit) {
        ::kill(app, SIGKILL);
        ::waitpid(app, nullptr, 0);
    }
    EXPECT_TRUE(quit);
    EXPECT_LT(took, processWaitOnQuit)
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    // The chooser is left in the kernel, no longer a child of the application.
    EXPECT_TRUE(platform::readProcessStatText(chooserPid()));
}

// The chooser looked at a file whose volume then stops answering: the read waits in a child
// process, drivlet-cli's `status` is answered throughout, and the notice says so plainly once
// the read's deadline has passed.
TEST_F(FileChooserStuckVolumeTest, ImportOfAFileWhoseVolumeStopsAnsweringLeavesStatusAnswering) {
    QtMainExecutor executor;
    const std::string socket = root + "/control.sock";
    auto control = drivlet::testing::answeringControlServer(socket, executor);
    AppModelGraph graph = makeTestHostGraph(executor, root + "/app");
    const auto state = MainViewState::make(nullptr);
    const ScopedEnvironment driven("DRIVLET_STAND_IN_CHOOSER",
                                   "answer=" + root + "/Stuck/Drivlet Export.json");

    drivlet::testing::StatusAsker asker(socket);
    const Steady::time_point started = Steady::now();
    EXPECT_TRUE(
        importLibrary([] { return chooseImportFile(nullptr); }, graph.model, state, executor));
    const Steady::time_point giveUp = started + chosenFileDeadline + 20s;
    while (!graph.model->notice.value() && Steady::now() < giveUp)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    const Steady::duration took = Steady::now() - started;
    asker.stop();

    EXPECT_EQ(graph.model->notice.value(),
              volumeDidNotAnswerText("The import file's volume", chosenFileDeadline));
    EXPECT_GE(took, chosenFileDeadline);
    EXPECT_FALSE(state->editor.value());
    EXPECT_GE(server.requestsHeld(), 1);
    EXPECT_GE(asker.asked(), 5);
    // An application that read the file itself would answer nothing before the read's deadline.
    EXPECT_LT(asker.longest(), chosenFileDeadline)
        << std::chrono::duration_cast<std::chrono::milliseconds>(asker.longest()).count()
        << " ms: " << asker.longestWhy();
    control->stop();
    graph.model->stop();
}

}  // namespace
}  // namespace drivlet::ui
