/*
 * Builds the three menus and runs what they start. Settings, quitting and the update check are
 * direct calls, while refresh and copy are coroutines spawned on the executor that receive the
 * model weakly, so a command still waiting to run does not keep the model alive. Work that comes
 * back later, a finished report or a change in update availability, checks a weak copy of alive_
 * before it touches members, because the menu bar may have taken the commands with it by then. The
 * copy path ends in an application-modal alert that deletes itself.
 */
#include "app/settings/qt/app_commands.hpp"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>

#include "base/clock.hpp"
#include "model/app_model.hpp"
#include "model/diagnostics_report.hpp"
#include "ui/common/qt/window_placement.hpp"

namespace drivlet {

namespace {

// clang-format off
const char* const kCopiedDetail = "Paste it into your message to support. It contains no share names, servers, usernames or paths.";
// clang-format on

Task<> refreshTask(std::weak_ptr<AppModel> weak) {
    // Holding the strong reference in the coroutine keeps the model alive across the wait below;
    // if it is already gone, the command does nothing.
    const auto model = weak.lock();
    if (!model) co_return;
    auto refresh = model->refreshMountStatus(false);
    co_await refresh;
}

// Calls done only with a finished report: if the model is already gone, the clipboard stays as it
// was and no alert appears.
Task<> copyTask(std::weak_ptr<AppModel> weak, std::function<void(std::string)> done) {
    const auto model = weak.lock();
    if (!model) co_return;
    auto report = DiagnosticsReport::make(model, wallDateNow());
    std::string text = co_await report;
    done(std::move(text));
}

}  // namespace

AppCommands::AppCommands(QMenuBar* bar, std::shared_ptr<AppModel> model, MainExecutor& executor,
                         UpdateController& updater, Window window)
    : QObject(bar),
      model_(model),
      executor_(executor),
      updater_(updater),
      window_(std::move(window)) {
    // Each menu is a window of its own: it takes the main window's appearance only by asking.
    QMenu* app = bar->addMenu("Drivlet");
    app->setObjectName("appMenu");
    app->setAttribute(Qt::WA_WindowPropagation);
    checkForUpdates_ = app->addAction("Check for Updates…");
    checkForUpdates_->setObjectName("checkForUpdates");
    connect(checkForUpdates_, &QAction::triggered, this, [this] { updater_.checkForUpdates(); });
    app->addSeparator();
    QAction* settings = app->addAction("Settings…");
    settings->setObjectName("openSettings");
    connect(settings, &QAction::triggered, this, [this] {
        if (window_.openSettings) window_.openSettings();
    });
    app->addSeparator();
    QAction* quit = app->addAction("Quit Drivlet");
    quit->setObjectName("quit");
    quit->setShortcut(QKeySequence("Ctrl+Q"));
    connect(quit, &QAction::triggered, this, [this] {
        // The model stops before the application is asked to terminate; termination still goes
        // ahead when the model no longer exists.
        if (const auto model = model_.lock()) model->stop();
        if (window_.terminate) window_.terminate();
    });

    QMenu* view = bar->addMenu("View");
    view->setObjectName("viewMenu");
    view->setAttribute(Qt::WA_WindowPropagation);
    refresh_ = view->addAction("Refresh Mount Status");
    refresh_->setObjectName("refreshMountStatus");
    refresh_->setShortcut(QKeySequence("Ctrl+R"));
    // Under Qt's default window context, Ctrl+R would do nothing while another window, such as
    // Settings, is active.
    refresh_->setShortcutContext(Qt::ApplicationShortcut);
    connect(refresh_, &QAction::triggered, this, &AppCommands::refreshMountStatusNow);

    QMenu* help = bar->addMenu("Help");
    help->setObjectName("helpMenu");
    help->setAttribute(Qt::WA_WindowPropagation);
    help->addSeparator();
    copyDiagnostics_ = help->addAction("Copy Diagnostic Info");
    copyDiagnostics_->setObjectName("copyDiagnosticInfo");
    connect(copyDiagnostics_, &QAction::triggered, this, &AppCommands::copyDiagnosticInfoNow);

    // Sets the starting state directly; later changes come through the subscription and are posted
    // to the executor rather than applied inside the notification.
    checkForUpdates_->setEnabled(*updater_.isAvailable);
    availability_ = updater_.isAvailable.subscribe([this](bool available) {
        executor_.post([this, available, alive = std::weak_ptr<bool>(alive_)] {
            if (!alive.expired()) checkForUpdates_->setEnabled(available);
        });
    });
}

void AppCommands::refreshMountStatusNow() {
    auto task = refreshTask(model_);
    spawn(executor_, std::move(task));
}

void AppCommands::copyDiagnosticInfoNow() {
    auto task = copyTask(model_, [this, alive = std::weak_ptr<bool>(alive_)](std::string text) {
        // The clipboard holds the report alone, as plain text, whatever was there before.
        QApplication::clipboard()->clear();
        QApplication::clipboard()->setText(QString::fromStdString(text));
        // The report reaches the clipboard even if the commands were destroyed meanwhile; only the
        // alert needs this object.
        if (!alive.expired()) showCopiedAlert();
    });
    spawn(executor_, std::move(task));
}

QWidget* AppCommands::menuBarWindow() const {
    auto* bar = qobject_cast<QWidget*>(parent());
    return bar != nullptr ? bar->window() : nullptr;
}

void AppCommands::showCopiedAlert() {
    // Over the window the command was chosen in, in its appearance; still modal to the whole
    // application.
    auto* alert = new QMessageBox(QMessageBox::Information, "Drivlet", "Diagnostic info copied",
                                  QMessageBox::Ok, menuBarWindow());
    alert->setAttribute(Qt::WA_WindowPropagation);
    alert->setObjectName("diagnosticsCopiedAlert");
    alert->setTextFormat(Qt::PlainText);
    alert->setInformativeText(kCopiedDetail);
    alert->setWindowModality(Qt::ApplicationModal);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    // alert_ is a QPointer, so it turns null by itself when closing deletes the box, and
    // copiedAlert() does not return a dangling pointer.
    alert_ = alert;
    ui::keepOnScreen(alert);
    // Not open(): that would make it modal to one window only.
    alert->show();
}

}  // namespace drivlet
