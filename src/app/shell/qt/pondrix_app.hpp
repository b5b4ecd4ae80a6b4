#pragma once
// The application and its three scenes: the one main window ("main", titled "Drivlet"), the
// tray icon with its menu, and the settings window. It owns the delegate and keeps the two
// process-wide objects (the app model and the update controller) for the application's life.
//
// Launching: URLs that arrive before launching has finished (the program's own arguments,
// messages of later copies) wait, and reach the delegate in their order once it has. The main
// window is shown at launch unless the launch asked for no window; where no tray icon can be
// shown (no system tray), it is shown anyway, since nothing else would reach the app. Clicking
// the icon opens its menu, as a right click does. The window at launch is built once the started
// model has loaded the library and observed the mounts (the moment it answers control requests),
// so that neither waits for the other; should that take longer than windowWaitSeconds, the
// window does not wait any longer.

#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/app_delegate.hpp"
#include "base/main_executor.hpp"
#include "base/signal.hpp"

namespace drivlet {

// Ends the application's event loops, those of open dialogs included, and with them the
// application. Never refused: a sheet at work ignores the close of its window, and a quit that
// asked the windows to close first, as QCoreApplication::quit does, would be lost there.
void quitApplication();

class PondrixApp final : public QObject {
  public:
    struct Options {
        // The launch asked for no window.
        bool startHidden = false;
    };

    PondrixApp(MainExecutor& executor, AppDelegate::Collaborators collaborators, Options options);
    ~PondrixApp() override;

    AppDelegate& appDelegate() { return *appDelegate_; }
    const std::shared_ptr<AppModel>& model() const { return model_; }
    UpdateController& updater() const { return updater_; }

    // The end of launching: the delegate's start, then the URLs that waited, then the window.
    void finishLaunching();
    bool hasFinishedLaunching() const { return launched_; }

    // URLs the system opened with the application, in order; none does nothing.
    void openURLs(std::vector<std::string> urls);
    // A later copy's message: its URLs, or (none) a request to bring the main window forward.
    void receiveFromLaterCopy(std::vector<std::string> urls);

    // Creates the main window or brings the existing one forward, and activates the app.
    void openMainWindow();
    void openSettings();
    // Terminates the application (quitApplication); applicationWillTerminate follows as the
    // loop ends.
    void terminate();

    // The scenes, for the windows of later parts and for tests; null while not open.
    QWidget* mainWindow() const { return mainWindow_; }
    QWidget* settingsWindow() const { return settingsWindow_; }
    QSystemTrayIcon* statusItem() const { return statusItem_.get(); }
    QMenu* statusMenu() const { return statusMenu_.get(); }

    // The tray icon's picture before the model is read: the status symbol of nothing mounted.
    static QIcon statusIcon();

    static constexpr double windowWaitSeconds = 2.0;

  private:
    // A scene's content shown for the first time starts the delegate in a main-thread task.
    void startServicesSoon();
    // The tray icon was clicked: its menu opens under it (where the tray tells where it is) or
    // at the pointer; a second click closes it.
    void statusItemActivated(QSystemTrayIcon::ActivationReason reason);
    // Opens the main window now, or once the started model is ready for control requests.
    void openMainWindowWhenReady();

    MainExecutor& executor_;
    std::unique_ptr<AppDelegate> appDelegate_;
    std::shared_ptr<AppModel> model_;
    UpdateController& updater_;
    const Options options_;
    bool launched_ = false;
    std::vector<std::string> waitingURLs_;
    QPointer<QWidget> mainWindow_;
    QPointer<QWidget> settingsWindow_;
    std::unique_ptr<QMenu> statusMenu_;
    std::unique_ptr<QSystemTrayIcon> statusItem_;
    bool menuShown_ = false;
    // The launch's main window waits for the model.
    bool windowPending_ = false;
    TimerId windowWait_ = 0;
    Connection readiness_;
    // Once per start: the free memory the first load leaves behind goes back to the system.
    Connection releaseAfterStart_;
};

}  // namespace drivlet
