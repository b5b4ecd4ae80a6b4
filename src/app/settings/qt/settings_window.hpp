#pragma once
// The settings window: a fixed 540 × 480 tab view with General (appearance, launch at login, the
// mount-folder helper, a note on closing the window), "Advanced · SMB" and Updates. It takes
// the accent, and the appearance chosen here restyles it and every other window at once (they
// follow the same user-defaults key).

#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "app/update/update_controller.hpp"
#include "base/main_executor.hpp"
#include "base/signal.hpp"
#include "platform/settings/user_defaults.hpp"

class QAbstractButton;
class QButtonGroup;
class QLabel;
class QPushButton;
class QTabWidget;

namespace drivlet {

class AppModel;

// The update row's caption for the controller's state.
std::string updateCaption(const UpdateController& updater);

class SettingsWindow final : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* appearanceKey = "appearance";
    static constexpr int contentWidth = 540;
    static constexpr int contentHeight = 480;

    SettingsWindow(std::shared_ptr<AppModel> model, MainExecutor& executor,
                   UpdateController& updater, std::shared_ptr<platform::UserDefaults> defaults,
                   QWidget* parent = nullptr);
    ~SettingsWindow() override;

    QTabWidget* tabs() const { return tabs_; }
    // The stored appearance ("system" when none is stored).
    std::string appearance() const;

  protected:
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void drawTabIcons();
    QWidget* makeGeneral();
    QWidget* makeUpdates();
    void showAppearance();
    void redrawUpdates();
    void post(void (SettingsWindow::*redraw)());

    std::shared_ptr<AppModel> model_;
    MainExecutor& executor_;
    UpdateController& updater_;
    std::shared_ptr<platform::UserDefaults> defaults_;
    std::vector<Connection> subscriptions_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    QTabWidget* tabs_ = nullptr;
    QButtonGroup* appearanceChoice_ = nullptr;
    QPushButton* checkForUpdates_ = nullptr;
    QLabel* updateCaption_ = nullptr;
};

}  // namespace drivlet
