// The window's file choosers over a volume whose server reads each request and never answers:
// each (Choose Folder…, Import…, Export…) opens on a folder that holds such a volume, in a mount
// namespace of the test's own, and a name inside that volume is typed and accepted. Neither the
// chooser nor the app waits in the volume (only the disk question asking whether it answers
// does), and the app's control server, on its main thread, answers `status` throughout.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QEventLoop>
#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "support/answering_control_server.hpp"
#include "support/fuse_test_server.hpp"
#include "support/private_mounts.hpp"
#include "support/scoped_environment.hpp"
#include "support/status_asker.hpp"
#include "support/temporary_folder.hpp"
#include "ui/chooser/host/qt/file_chooser.hpp"
#include "ui/common/qt/qt_main_executor.hpp"
#include "ui/share/qt/share_editor_folder_dialog.hpp"
#include "ui/toolbar/qt/import_file_dialog.hpp"
#include "ui/transfer/qt/export_editor_save_chooser.hpp"

namespace drivlet::ui {
namespace {

using drivlet::testing::FuseTestServer;
using drivlet::testing::ScopedEnvironment;
using drivlet::testing::StatusAsker;
using drivlet::testing::TemporaryFolder;

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long each chooser is left waiting in the volume while the app is watched.
constexpr auto waitingInTheVolume = 1500ms;
// When the volume's server goes at the latest, should the app wait in the volume itself (or for
// the chooser's process) and so never let it go: such an app answers no `status` sooner.
constexpr auto volumeGoesAtTheLatest = 20s;

class FileChooserHungVolumeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const std::string reason = testing::enterPrivateMountNamespace(); !reason.empty())
            GTEST_SKIP() << reason;
        useFileChooserProgram(QStringLiteral(DRIVLET_STAND_IN_CHOOSER));
    }
    void TearDown() override {
        useFileChooserProgram(QString());
        for (auto& volume : volumes) volume->stop();
        if (server) {
            server->stop();
            const Steady::time_point deadline = Steady::now() + 10s;
            while (server->connectionCount() > 0 && Steady::now() < deadline)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
    }

    // A volume that does not answer, at a new folder of the test's.
    FuseTestServer& hungVolume(const std::string& name) {
        const std::string folder = root + "/" + name;
        fs::create_directory(folder);
        volumes.push_back(std::make_unique<FuseTestServer>());
        EXPECT_TRUE(volumes.back()->mount(folder)) << std::strerror(errno);
        return *volumes.back();
    }

    TemporaryFolder disk{"drivlet-chooser-hung"};
    const std::string root = disk.path().string();
    std::vector<std::unique_ptr<FuseTestServer>> volumes;
    QtMainExecutor executor;
    std::unique_ptr<ControlServer> server;
};

TEST_F(FileChooserHungVolumeTest, TheAppGoesOnWhileEachChooserWaitsInAVolume) {
    // The app's control server, answering on the main thread as the app's does.
    const std::string socket = root + "/control.sock";
    server = testing::answeringControlServer(socket, executor);

    // Every chooser opens on the home folder or one the request names: the test's folder, which
    // holds the volumes.
    const ScopedEnvironment home("HOME", root);
    const ScopedEnvironment config("XDG_CONFIG_HOME", root + "/.config");
    QWidget window;
    window.resize(400, 300);
    window.show();
    FileDialogSaveChooser exports;

    struct Case {
        const char* name;
        std::function<bool(QWidget*)> open;  // true: something was chosen
        std::string typedBelowVolume;
    };
    const Case cases[] = {
        {"Choose Folder…",
         [&](QWidget* parent) {
             ShareEditorFolderDialog folders(parent);
             return folders.chooseFolder({root, "Choose", "Choose a mount folder"}).has_value();
         },
         "Media"},
        {"Import…", [](QWidget* parent) { return chooseImportFile(parent).has_value(); },
         "Drivlet Export.json"},
        {"Export…",
         [&](QWidget* parent) {
             return exports
                 .chooseSaveTarget(parent, {"Export selected shares and groups without passwords.",
                                            "JSON (*.json)", "Drivlet Export.json"})
                 .has_value();
         },
         "Drivlet Export.json"},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string volumeFolder = root + "/Hung" + std::to_string(index++);
        FuseTestServer& volume = hungVolume(fs::path(volumeFolder).filename());
        const ScopedEnvironment typed("DRIVLET_STAND_IN_CHOOSER",
                                      "type=" + volumeFolder + "/" + c.typedBelowVolume);
        const std::string log = root + "/choosers" + std::to_string(index) + ".log";
        const ScopedEnvironment logged("DRIVLET_STAND_IN_CHOOSER_LOG", log);

        // Should the app wait in the volume itself, the volume's server goes after a while, so
        // that the test fails on the wait instead of hanging with it.
        std::atomic<bool> done{false};
        std::thread watchdog([&] {
            const Steady::time_point deadline = Steady::now() + volumeGoesAtTheLatest;
            while (!done && Steady::now() < deadline) std::this_thread::sleep_for(20ms);
            volume.stop();
        });

        StatusAsker asker(socket);
        bool volumeGone = false;
        // Should a chooser show in this process (as the choosers did before they had a process
        // of their own), the test types the name and accepts in it as the chooser program does
        // when told to, and closes whatever shows once the volume has gone.
        bool typedHere = false;
        QTimer driver;
        driver.setInterval(50);
        QObject::connect(&driver, &QTimer::timeout, [&] {
            auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (modal == nullptr) return;
            if (qobject_cast<QFileDialog*>(modal) != nullptr && !typedHere) {
                typedHere = true;
                if (auto* name = modal->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                    name->setText(QString::fromStdString(volumeFolder + "/" + c.typedBelowVolume));
                // Out of this turn: the dialog may answer with a warning of its own, which this
                // timer closes.
                QTimer::singleShot(0, modal, [modal] { modal->accept(); });
            } else if (volumeGone) {
                modal->reject();
            }
        });
        driver.start();
        // Once the chooser waits in the volume (however long it took to start and get there),
        // it is left there a while; then the volume's server goes, and the chooser's wait with it.
        std::optional<Steady::time_point> waitingSince;
        QTimer leave;
        leave.setInterval(20);
        QObject::connect(&leave, &QTimer::timeout, [&] {
            if (!waitingSince) {
                if (volume.requestsHeld() > 0) waitingSince = Steady::now();
                return;
            }
            if (Steady::now() - *waitingSince < waitingInTheVolume) return;
            leave.stop();
            volumeGone = true;
            volume.stop();
        });
        leave.start();
        c.open(&window);
        driver.stop();
        leave.stop();
        asker.stop();
        done = true;
        watchdog.join();

        const std::set<pid_t> requesters = volume.requesters();
        EXPECT_FALSE(requesters.empty()) << "nobody asked whether the volume answers";
        EXPECT_FALSE(requesters.contains(::getpid())) << "the app itself waited in the volume";
        std::ifstream started(log);
        pid_t chooser = 0;
        ASSERT_TRUE(started >> chooser) << "no chooser started";
        EXPECT_FALSE(requesters.contains(chooser)) << "the chooser waited in the volume";
        EXPECT_GE(asker.asked(), 5);
        EXPECT_LT(asker.longest(), volumeGoesAtTheLatest)
            << "status took "
            << std::chrono::duration_cast<std::chrono::milliseconds>(asker.longest()).count()
            << " ms: " << asker.longestWhy();
    }
}

}  // namespace
}  // namespace drivlet::ui
