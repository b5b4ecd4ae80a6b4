#pragma once
// The "Advanced · SMB" settings tab: a form over SMBSettingsModel. It decides nothing itself;
// texts that depend on state and every enabling come from the model's presentation.

#include <QWidget>
#include <memory>
#include <vector>

#include "app/smb/smb_preferences_store.hpp"
#include "app/smb/smb_settings_model.hpp"
#include "base/main_executor.hpp"
#include "base/signal.hpp"
#include "base/task.hpp"

class QComboBox;
class QLabel;
class QPushButton;

namespace drivlet {

class SMBSettingsView : public QWidget {
    Q_OBJECT

  public:
    // `store` is absent where the session has none; `executor` is the main thread and outlives
    // the view.
    SMBSettingsView(std::shared_ptr<SMBPreferencesStore> store, MainExecutor& executor,
                    QWidget* parent = nullptr);
    ~SMBSettingsView() override;

    // Made at the first showing; nothing before.
    const std::shared_ptr<SMBSettingsModel>& model() const { return model_; }

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void scheduleRefresh();
    void refresh();
    void draftChosen();

    std::shared_ptr<SMBPreferencesStore> store_;
    MainExecutor& executor_;
    std::shared_ptr<SMBSettingsModel> model_;
    std::vector<Connection> subscriptions_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool refreshPosted_ = false;
    TaskHandle showingLoad_;

    QComboBox* multichannel_;
    QComboBox* preferWired_;
    QLabel* sourceLine_;
    QLabel* overrideNote_;
    QWidget* errorRow_;
    QLabel* errorText_;
    QPushButton* reload_;
    QPushButton* apply_;
    QPushButton* restore_;
};

}  // namespace drivlet
