#pragma once
// The state and logic of one share inspector: which mounted volume is the share's to inspect
// (none when the mount table leaves any doubt), one sentence on why the inspector shows no or
// unexpected connection data, and the three kinds of data it loads on demand: connection
// details, the processes holding files open on the volume, and the share's connection activity.
// While shown on the Connection section it reads the details again every 5 seconds.
//
// Main thread only. Owned by shared_ptr (build it with make()); it holds the app model only
// weakly, and every task it starts holds it weakly and ends at its next check once it is gone.
// Results are applied only while they still belong to what is shown: diagnostic results must
// pass isCurrentResult and carry the latest request identifier of their kind, activity results
// the request generation they were started under.

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/main_executor.hpp"
#include "base/published.hpp"
#include "base/signal.hpp"
#include "base/task.hpp"
#include "base/uuid.hpp"
#include "library/connection_event_reason.hpp"
#include "library/mount_record.hpp"
#include "library/share.hpp"
#include "mount/inspect/busy_process_inspecting.hpp"
#include "mount/inspect/connection_diagnostics_serving.hpp"
#include "reconnect/connection_event.hpp"
#include "reconnect/share_activity_serving.hpp"

namespace drivlet {

class AppModel;

class ShareInspectorModel final : public std::enable_shared_from_this<ShareInspectorModel> {
    struct Private {};

  public:
    enum class Section { connection, activity, apps };
    static constexpr std::array<Section, 3> allSections = {Section::connection, Section::activity,
                                                           Section::apps};
    // "Connection", "Activity", "Apps using this share"; a section is made from exactly these.
    static std::string_view rawValue(Section section);
    static std::optional<Section> sectionFromRawValue(std::string_view text);

    // What the inspector reads of the app model, afresh on every question.
    struct State {
        std::optional<Share> share;  // the library's share with the inspected identifier
        std::vector<MountRecord> records;
        bool statusAvailable = false;
    };

    // Seconds between two readings of the connection details while they are shown.
    static constexpr double refreshInterval = 5.0;

    // Loads nothing; the app model's changes are followed from here on, but only while visible.
    static std::shared_ptr<ShareInspectorModel> make(const Uuid& shareID,
                                                     const std::shared_ptr<AppModel>& app,
                                                     Section startSection);
    ShareInspectorModel(Private, const Uuid& shareID, const std::shared_ptr<AppModel>& app,
                        Section startSection);
    ShareInspectorModel(const ShareInspectorModel&) = delete;
    ShareInspectorModel& operator=(const ShareInspectorModel&) = delete;

    // Sent before every change of a published field.
    Signal<> objectWillChange;

    // --- Published fields; the sheet writes only selectedEventID ------------------------------
    Published<std::optional<ConnectionDetails>> details;
    Published<std::optional<BusyProcessReport>> processes;
    Published<std::vector<ConnectionEvent>> events;  // newest first
    Published<std::optional<std::string>> connectionError;
    // False while connectionError says that this system cannot report a session at all, which
    // no refresh mends; the sheet then offers no "Refresh" for the connection.
    Published<bool> offersConnectionRefresh{true};
    Published<std::optional<std::string>> processError;
    Published<std::optional<std::string>> activityWarning;
    Published<std::optional<std::string>> explanation;
    Published<std::optional<MountRecord>> selectedRecord;
    Published<bool> isVisible{false};
    Published<Section> section;
    Published<std::optional<Uuid>> selectedEventID;

    const Uuid shareID;

    // The sheet is shown: settles the selection, loads the activity and the shown section, and
    // starts the refresh loop. Nothing while visible.
    void start();
    // The sheet is hidden: every request in flight and the loop are invalidated and cancelled;
    // the published data stays.
    void stop();
    void select(Section section);
    void refreshConnection();
    void refreshActivity();
    void refreshProcesses();
    // Removes the share's events from the log, then reloads the activity; a failure becomes the
    // activity warning. The task holds the model only weakly.
    Task<> clearActivity();
    // Empties the whole log, then reloads the activity; a failure becomes the activity warning.
    Task<> resetActivityStore();

    // A connection-details request is in flight.
    bool isReadingConnection() const { return static_cast<bool>(connectionTask_); }

  private:
    using Weak = std::weak_ptr<ShareInspectorModel>;
    template <class Result>
    struct RequestSlot;

    void subscribe(const std::shared_ptr<AppModel>& app);
    void appModelChanged();
    void updateSelection();
    bool confirmsUniqueAccount(const MountRecord& record, const Share& share,
                               const std::vector<Share>& shares) const;
    bool isCurrentResult(const Uuid& generation, const MountRecord& record) const;

    // Starts a request of the selected record, superseding the one of its kind.
    template <class Result>
    void startRequest(const RequestSlot<Result>& slot,
                      std::function<Result(const MountRecord&, std::stop_token)> work);
    template <class Result>
    static Task<> runRequest(Weak weak, RequestSlot<Result> slot, Uuid generation, Uuid request,
                             MountRecord record,
                             std::function<Result(const MountRecord&, std::stop_token)> work);
    static Task<> runActivityRefresh(Weak weak, std::shared_ptr<ShareActivityServing> activity,
                                     Uuid shareID, Uuid generation);
    static Task<> runClear(Weak weak, std::shared_ptr<ShareActivityServing> activity, Uuid shareID);
    static Task<> runReset(Weak weak, std::shared_ptr<ShareActivityServing> activity);
    static Task<> runRefreshLoop(Weak weak, std::shared_ptr<const Clock> clock);

    MainExecutor& executor_;
    const std::shared_ptr<const Clock> clock_;
    Uuid requestGeneration_ = Uuid::random();
    const std::function<State()> state_;
    const std::function<std::vector<Share>()> knownShares_;
    const std::shared_ptr<ConnectionDiagnosticsServing> diagnostics_;
    const std::shared_ptr<BusyProcessInspecting> processInspector_;
    const std::shared_ptr<ShareActivityServing> activity_;
    const std::function<void(const Uuid&, ConnectionEventReason)> onDiagnosticFailure_;
    Uuid connectionRequest_ = Uuid::random();
    Uuid processRequest_ = Uuid::random();
    bool connectionFailureRecorded_ = false;
    bool processFailureRecorded_ = false;
    std::vector<Connection> subscriptions_;
    TaskHandle connectionTask_;  // empty: none in flight
    TaskHandle processTask_;
    TaskHandle timer_;
};

}  // namespace drivlet
