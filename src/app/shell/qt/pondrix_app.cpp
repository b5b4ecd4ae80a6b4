#include "app/shell/qt/pondrix_app.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QMenuBar>
#include <QVBoxLayout>

#include "app/settings/qt/app_commands.hpp"
#include "app/settings/qt/settings_window.hpp"
#include "app/shell/allocator_settings.hpp"
#include "app/shell/qt/main_window.hpp"
#include "ui/chooser/host/qt/file_chooser.hpp"
#include "ui/menu/qt/mount_menu_view.hpp"
#include "ui/menu/qt/status_item_view.hpp"

namespace drivlet {

PondrixApp::PondrixApp(MainExecutor& executor, AppDelegate::Collaborators collaborators,
                       Options options)
    : executor_(executor),
      appDelegate_(std::make_unique<AppDelegate>(collaborators)),
      model_(collaborators.model()),
      updater_(collaborators.updater()),
      options_(options) {
    QApplication::setQuitOnLastWindowClosed(
        appDelegate_->applicationShouldTerminateAfterLastWindowClosed());
    connect(qApp, &QCoreApplication::aboutToQuit, this,
            [this] { appDelegate_->applicationWillTerminate(); });

    // The tray icon always carries a picture: without one the slot stays blank.
    statusMenu_ = std::make_unique<QMenu>();
    statusMenu_->setObjectName("statusMenu");
    connect(statusMenu_.get(), &QMenu::aboutToShow, this, [this] {
        if (menuShown_) return;
        menuShown_ = true;
        startServicesSoon();
    });
    statusItem_ = std::make_unique<QSystemTrayIcon>(statusIcon());
    statusItem_->setToolTip("Drivlet");
    statusItem_->setContextMenu(statusMenu_.get());
    connect(statusItem_.get(), &QSystemTrayIcon::activated, this, &PondrixApp::statusItemActivated);
    statusItem_->show();
    // The menu and the item's symbol follow the model from here on.
    new ui::MountMenuView(
        statusMenu_.get(), model_, executor_,
        {[this] { openMainWindow(); }, [this] { openSettings(); }, [this] { terminate(); }});
    new ui::StatusItemView(statusItem_.get(), model_, executor_);
}

PondrixApp::~PondrixApp() {
    if (mainWindow_) delete mainWindow_.data();
    if (settingsWindow_) delete settingsWindow_.data();
}

void PondrixApp::startServicesSoon() {
    executor_.post([delegate = QPointer<PondrixApp>(this)] {
        if (delegate) delegate->appDelegate_->startServices();
    });
}

void PondrixApp::statusItemActivated(QSystemTrayIcon::ActivationReason reason) {
    // A right click opens the menu by itself (Context); a plain click opens it here. While a
    // file chooser is up the application takes no input: a panel's click comes as a call on the
    // session bus rather than as input to a window, and is dropped here (the menu's items drop
    // theirs themselves).
    if (reason != QSystemTrayIcon::Trigger || ui::fileChooserIsUp()) return;
    if (statusMenu_->isVisible()) {
        statusMenu_->hide();
        return;
    }
    const QRect icon = statusItem_->geometry();
    statusMenu_->popup(icon.isValid() ? icon.bottomLeft() : QCursor::pos());
}

void PondrixApp::finishLaunching() {
    if (launched_) return;
    launched_ = true;
    appDelegate_->applicationDidFinishLaunching();
    appDelegate_->openURLs(std::exchange(waitingURLs_, {}));
    if (!options_.startHidden || !QSystemTrayIcon::isSystemTrayAvailable())
        openMainWindowWhenReady();
    // Connected after the window's wait, so that it runs once the window has been built.
    releaseAfterStart_ = model_->firstRefreshDone.connect([this] {
        executor_.post([self = QPointer<PondrixApp>(this)] {
            if (!self) return;
            self->releaseAfterStart_.disconnect();
            releaseFreeMemory();
        });
    });
}

void PondrixApp::openMainWindowWhenReady() {
    // A model that was not started (a test host) has nothing to wait for.
    if (!model_->polling) {
        openMainWindow();
        return;
    }
    windowPending_ = true;
    const auto openPending = [self = QPointer<PondrixApp>(this)] {
        if (self && self->windowPending_) self->openMainWindow();
    };
    readiness_ =
        model_->firstRefreshDone.connect([this, openPending] { executor_.post(openPending); });
    windowWait_ = executor_.postAfter(windowWaitSeconds, openPending);
}

void PondrixApp::openURLs(std::vector<std::string> urls) {
    if (urls.empty()) return;
    if (!launched_) {
        waitingURLs_.insert(waitingURLs_.end(), std::make_move_iterator(urls.begin()),
                            std::make_move_iterator(urls.end()));
        return;
    }
    appDelegate_->openURLs(urls);
}

void PondrixApp::receiveFromLaterCopy(std::vector<std::string> urls) {
    if (urls.empty()) {
        openMainWindow();
        return;
    }
    // Opening a URL never brings a window forward: the URL is the delegate's alone.
    openURLs(std::move(urls));
}

void PondrixApp::openMainWindow() {
    if (windowPending_) {
        windowPending_ = false;
        readiness_.disconnect();
        executor_.cancelTimer(windowWait_);
    }
    if (!mainWindow_) {
        mainWindow_ = new MainWindow(
            model_, executor_, [this] { startServicesSoon(); }, [this] { openSettings(); });
        // This desktop has no menu bar of the whole application: the commands live in the
        // main window's own.
        auto* bar = new QMenuBar(mainWindow_);
        mainWindow_->layout()->setMenuBar(bar);
        new AppCommands(bar, model_, executor_, updater_,
                        {[this] { openSettings(); }, [this] { terminate(); }});
    }
    mainWindow_->show();
    mainWindow_->raise();
    mainWindow_->activateWindow();
}

void PondrixApp::openSettings() {
    if (!settingsWindow_) {
        // The window's settings live in the one defaults store of the process.
        std::shared_ptr<platform::UserDefaults> defaults(model_,
                                                         &model_->mountFolderHelper->defaults());
        settingsWindow_ = new SettingsWindow(model_, executor_, updater_, std::move(defaults));
        settingsWindow_->setAttribute(Qt::WA_DeleteOnClose);
    }
    settingsWindow_->show();
    settingsWindow_->raise();
    settingsWindow_->activateWindow();
}

void quitApplication() {
    QCoreApplication::exit(0);
}

void PondrixApp::terminate() {
    quitApplication();
}

QIcon PondrixApp::statusIcon() {
    return ui::StatusItemView::statusIcon(StatusLabel::of(false, false, 0, std::string()).symbol);
}

}  // namespace drivlet
