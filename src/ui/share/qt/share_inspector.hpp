#pragma once
// The share inspector sheet: one saved share in three sections, its SMB connection, its recent
// connection activity and the applications holding files open on its volume. A view over
// ShareInspectorModel, which decides what is inspected, loaded and still current; the sheet
// lays the data out, turns values into words and offers the actions. It redraws on the turn of
// the event loop after any change of the model or the app model.
//
// Window-modal over its parent. Shown, it starts the model; hidden by any means, it stops it.

#include <QDialog>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/signal.hpp"
#include "base/uuid.hpp"
#include "mount/inspect/connection_details.hpp"
#include "platform/desktop/running_applications.hpp"
#include "reconnect/connection_event.hpp"
#include "ui/common/qt/coalesced_refresh.hpp"
#include "ui/share/share_inspector_model.hpp"

class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace drivlet {

class AppModel;
class InspectorNotice;

class ShareInspector final : public QDialog {
    Q_OBJECT

  public:
    // `app` must be owned by a shared_ptr (as AppModel::make builds it). `applications`
    // defaults to the live running-application lookup.
    ShareInspector(const Uuid& shareID, AppModel& app, ShareInspectorModel::Section startSection,
                   std::shared_ptr<platform::RunningApplications> applications = nullptr,
                   QWidget* parent = nullptr);
    ~ShareInspector() override;

    const std::shared_ptr<ShareInspectorModel>& model() const { return model_; }

    static std::string observedChannelsText(const ConnectionDetails& details);
    static std::string linkRateText(std::optional<std::uint64_t> bitsPerSecond);
    static std::string eventTitle(ConnectionEvent::Kind kind);

    // Puts the selected event's line on the clipboard as plain text; nothing without one.
    void copySelectedEvent();
    // The bundle of the running application with the identifier, when it is an ".app".
    std::optional<std::string> applicationURL(std::int32_t pid) const;
    // Brings the application to the front, unless the process changed since it was drawn.
    void openApplication(std::int32_t pid, std::optional<double> notedLaunchDate);

    // Redraws from the models now instead of on the next turn of the event loop.
    void refresh();

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    struct ProcessRow {
        std::int32_t pid = 0;
        QPushButton* openButton = nullptr;
        std::optional<double> notedLaunchDate;
    };

    void buildConnectionSection();
    void buildActivitySection();
    void buildAppsSection();
    void scheduleRefresh();
    void refreshConnection(const std::optional<Share>& share);
    void refreshActivity();
    void refreshApps();
    void rebuildDetails(const std::optional<Share>& share);
    void rebuildEvents();
    void rebuildProcesses();
    void eventSelectionChanged();
    void clearActivity();
    void resetActivityStore();

    const Uuid shareID_;
    const std::shared_ptr<AppModel> app_;
    const std::shared_ptr<platform::RunningApplications> applications_;
    std::shared_ptr<ShareInspectorModel> model_;
    std::vector<Connection> subscriptions_;
    ::drivlet::ui::CoalescedRefresh refreshLater_{this, [this] { refresh(); }};

    QLabel* title_ = nullptr;
    std::vector<std::pair<ShareInspectorModel::Section, QPushButton*>> picker_;
    QScrollArea* scroll_ = nullptr;

    QWidget* connectionSection_ = nullptr;
    QWidget* shareGrid_ = nullptr;
    std::vector<QLabel*> shareValues_;
    InspectorNotice* connectionExplanation_ = nullptr;
    InspectorNotice* connectionWarning_ = nullptr;
    QPushButton* connectionRefresh_ = nullptr;
    QWidget* connectionBusy_ = nullptr;
    QVBoxLayout* detailsHolder_ = nullptr;
    QWidget* detailsBlock_ = nullptr;
    std::optional<ConnectionDetails> shownDetails_;
    bool shownFinderNameNote_ = false;

    QWidget* activitySection_ = nullptr;
    QPushButton* copyButton_ = nullptr;
    QPushButton* clearButton_ = nullptr;
    InspectorNotice* activityWarning_ = nullptr;
    QPushButton* resetButton_ = nullptr;
    QListWidget* eventList_ = nullptr;
    QLabel* noActivity_ = nullptr;
    std::vector<Uuid> shownEventIDs_;

    QWidget* appsSection_ = nullptr;
    InspectorNotice* appsExplanation_ = nullptr;
    InspectorNotice* processWarning_ = nullptr;
    QWidget* processBusy_ = nullptr;
    QVBoxLayout* processHolder_ = nullptr;
    QWidget* processBlock_ = nullptr;
    std::optional<BusyProcessReport> shownProcesses_;
    std::vector<ProcessRow> processRows_;
};

}  // namespace drivlet
