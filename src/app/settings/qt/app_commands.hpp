#pragma once
// The application's commands, in the main window's menu bar (this desktop has no menu bar of the
// whole application): Drivlet ("Check for Updates…", "Settings…", "Quit Drivlet"), View
// ("Refresh Mount Status", Ctrl+R anywhere in the application) and Help ("Copy Diagnostic
// Info"). Each command acts on the app model or the update controller.

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/update/update_controller.hpp"
#include "base/main_executor.hpp"
#include "base/signal.hpp"

class QAction;
class QMenuBar;

namespace drivlet {

class AppModel;

class AppCommands final : public QObject {
    Q_OBJECT
  public:
    struct Window {
        std::function<void()> openSettings;
        // Asks the application to terminate.
        std::function<void()> terminate;
    };

    // Fills the menu bar; the commands live as long as the bar (they are its child).
    AppCommands(QMenuBar* bar, std::shared_ptr<AppModel> model, MainExecutor& executor,
                UpdateController& updater, Window window);

    QAction* checkForUpdates() const { return checkForUpdates_; }
    QAction* refreshMountStatus() const { return refresh_; }
    QAction* copyDiagnosticInfo() const { return copyDiagnostics_; }
    // The alert of the last copy, while it is shown.
    QMessageBox* copiedAlert() const { return alert_; }

    // Starts one refresh that drops a result overtaken by a newer one.
    void refreshMountStatusNow();
    // Gathers the report, puts it on the clipboard as the only item, then shows the alert.
    void copyDiagnosticInfoNow();

  private:
    void showCopiedAlert();
    // The window whose menu bar holds the commands.
    QWidget* menuBarWindow() const;

    std::weak_ptr<AppModel> model_;
    MainExecutor& executor_;
    UpdateController& updater_;
    Window window_;
    Connection availability_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    QAction* checkForUpdates_;
    QAction* refresh_;
    QAction* copyDiagnostics_;
    QPointer<QMessageBox> alert_;
};

}  // namespace drivlet
