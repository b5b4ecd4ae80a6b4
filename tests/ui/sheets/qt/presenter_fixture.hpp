#pragma once
// The main window's content as the application composes it (share table, sidebar, the
// presentations) over an app model built like the test host's, with two differences at the
// system edge: a mount service that records every unmount and answers as the test scripted it,
// and a mount-folder helper whose registration state the test sets. The model is started and
// loads its library from a file in a temporary folder; everything runs on the Qt main executor.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QPushButton>
#include <QTest>
#include <QWidget>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "library/library_document_codec.hpp"
#include "library/library_repository.hpp"
#include "model/app_model.hpp"
#include "model/test_host_services.hpp"
#include "model/unmount_fixture.hpp"
#include "mount/folders/mount_folder_helper_controller.hpp"
#include "platform/settings/user_defaults.hpp"
#include "reconnect/system_reconnect_clock.hpp"
#include "support/temporary_folder.hpp"
#include "ui/common/qt/qt_main_executor.hpp"
#include "ui/main/qt/main_window_view.hpp"
#include "ui/sheets/qt/window_presenter.hpp"
#include "ui/sidebar/qt/sidebar_view.hpp"
#include "ui/table/qt/share_table_installer.hpp"

namespace drivlet::testing {

class SettableHelper final : public MountFolderHelperManaging {
  public:
    MountFolderHelperState status() const override { return current; }
    std::optional<std::string> statusMessage() const override { return std::nullopt; }
    Task<void> setEnabled(bool) override { co_return; }
    void openSystemSettings() override {}
    Task<MountFolderHelperVersionReply> queryVersion(double) override {
        co_return MountFolderHelperVersionReply::reported("1.0", 1);
    }
    MountFolderHelperState current = MountFolderHelperState::unavailable;
};

// Notes, for every dialog shown, which other dialogs were on screen at that moment.
class ShowWatcher final : public QObject {
  public:
    struct Shown {
        QString name;
        QStringList alsoVisible;
    };
    ShowWatcher() { qApp->installEventFilter(this); }
    ~ShowWatcher() override { qApp->removeEventFilter(this); }
    std::vector<Shown> shown;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* dialog = qobject_cast<QDialog*>(watched);
        if (dialog && event->type() == QEvent::Show && dialog->isWindow()) {
            Shown entry{dialog->objectName().isEmpty() ? dialog->metaObject()->className()
                                                       : dialog->objectName(),
                        {}};
            for (QWidget* top : QApplication::topLevelWidgets()) {
                if (top != dialog && qobject_cast<QDialog*>(top) && top->isVisible())
                    entry.alsoVisible << top->objectName();
            }
            shown.push_back(entry);
        }
        return false;
    }
};

class PresenterTest : public ::testing::Test {
  protected:
    PresenterTest() { QApplication::setEffectEnabled(Qt::UI_AnimateCombo, false); }

    ~PresenterTest() override {
        closeWindow();
        if (model) {
            model->stop();
            model->cancelOperations();
            volumes->openGate();
            EXPECT_TRUE(QTest::qWaitFor([&] { return model->operationTasks.empty(); }, 5000));
        }
        QTest::qWait(20);
        model.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Writes the library, builds and starts the model and waits for the first load.
    void start(std::vector<Share> shares, std::vector<ShareGroup> groups = {}) {
        const std::string url = folder.path().string() + "/library.json";
        {
            std::ofstream out(url);
            out << LibraryDocumentCodec::encode(LibraryDocument(shares, groups));
        }
        AppModel::Services services;
        services.repository =
            std::make_shared<LibraryRepository>(url, std::make_shared<TestHostCredentials>());
        services.mounts = volumes;
        services.discovery = std::make_shared<DisabledShareDiscovery>();
        services.clock = std::make_shared<SystemReconnectClock>();
        services.serverPinger = std::make_shared<DisabledServerPinger>();
        services.mountFolderHelper = MountFolderHelperController::create(
            executor, helper, std::make_shared<platform::MemoryUserDefaults>());
        model = AppModel::make(executor, std::move(services));
        model->start();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !model->isLoading.value() && model->hasObservedMounts; }, 5000));
        libraryURL = url;
    }

    // The window's content as the application composes it.
    void openWindow() {
        view = new ui::MainWindowView(model, executor, defaults);
        installShareTable(*view);
        sidebar = new ui::SidebarView(
            *view, executor, [] {}, view);
        view->setSidebarWidget(sidebar);
        ui::installPresentations(*view, executor);
        view->resize(1180, 720);
        view->show();
        settle();
    }
    void closeWindow() {
        delete view;
        view = nullptr;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    ui::WindowPresenter* presenter() const {
        return view ? view->findChild<ui::WindowPresenter*>() : nullptr;
    }
    // The dialog the presenter shows, as the type asked for; null when it shows another.
    template <class T = QDialog>
    T* shown() const {
        auto* p = presenter();
        return p && p->dialog() && p->dialog()->isVisible() ? qobject_cast<T*>(p->dialog())
                                                            : nullptr;
    }
    std::optional<ui::PresentationKind> shownKind() const {
        auto* p = presenter();
        if (!p || !p->shown()) return std::nullopt;
        return p->shown()->kind;
    }
    // Visible top-level dialogs.
    static int visibleDialogs() {
        int count = 0;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog*>(top) && top->isVisible()) ++count;
        return count;
    }
    bool waitForKind(std::optional<ui::PresentationKind> kind, int ms = 5000) {
        return QTest::qWaitFor([&] { return shownKind() == kind && (!kind || shown()); }, ms);
    }
    static void settle() {
        for (int i = 0; i < 5; ++i) QTest::qWait(5);
    }
    static QPushButton* button(QWidget* in, const char* name) {
        auto* found = in ? in->findChild<QPushButton*>(name) : nullptr;
        EXPECT_TRUE(found) << "no button " << name;
        return found;
    }

    TemporaryFolder folder{"ui-sheets"};
    QtMainExecutor executor;
    std::shared_ptr<RecordingVolumes> volumes = std::make_shared<RecordingVolumes>();
    std::shared_ptr<SettableHelper> helper = std::make_shared<SettableHelper>();
    std::shared_ptr<platform::MemoryUserDefaults> defaults =
        std::make_shared<platform::MemoryUserDefaults>();
    std::shared_ptr<AppModel> model;
    std::string libraryURL;
    ui::MainWindowView* view = nullptr;
    ui::SidebarView* sidebar = nullptr;
};

inline Share shareAt(const std::string& name, const std::string& user = "alice") {
    Share share(Uuid::random(), name, "nas.local", name + "-data", user, name, false);
    return share;
}

}  // namespace drivlet::testing
