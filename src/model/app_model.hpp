#pragma once
// The application's one model: the library as last loaded or committed, the mount records of
// the last applied mount-table observation, the per-share errors, the notice line and the flags
// the user interface shows. It owns every long-lived service the composition root hands it and
// runs the heartbeat: start (library load, reconnection start, lifecycle events) and a mount
// status refresh 4 seconds after the previous one ended, until stop.
//
// Main thread only; no locks. Owned by shared_ptr (build it with make()); every task and every
// callback a service holds back into the model holds it weakly and does nothing once it is gone.
// Late results are dropped by generations: the polling task and the lifecycle handler compare
// lifecycleGeneration after each wait, refresh results compare the three refresh counters.
// Blocking services (repository, mount service, stores) are awaited off the main thread.
//
// The operations of the model are spread over files by concern (app_model_<concern>.cpp).

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/clock.hpp"
#include "base/json.hpp"
#include "base/main_executor.hpp"
#include "base/published.hpp"
#include "base/secret_string.hpp"
#include "base/serial_queue.hpp"
#include "base/signal.hpp"
#include "base/task.hpp"
#include "base/uuid.hpp"
#include "control/server/control_server.hpp"
#include "control/wire/control_request.hpp"
#include "control/wire/control_response.hpp"
#include "control/wire/control_share_status.hpp"
#include "library/connection_event_reason.hpp"
#include "library/connection_test_result.hpp"
#include "library/library_document.hpp"
#include "library/library_repository.hpp"
#include "library/mount_interaction.hpp"
#include "library/mount_record.hpp"
#include "library/mount_serving.hpp"
#include "library/share.hpp"
#include "library/share_group.hpp"
#include "library/share_index_cache.hpp"
#include "model/force_unmount_request.hpp"
#include "model/hooked_published.hpp"
#include "model/login_item_controller.hpp"
#include "model/prepared_mount.hpp"
#include "model/share_ping_controller.hpp"
#include "mount/folders/mount_folder_helper_controller.hpp"
#include "mount/inspect/busy_process_inspecting.hpp"
#include "mount/inspect/connection_diagnostics_serving.hpp"
#include "mount/inspect/server_pinging.hpp"
#include "mount/inspect/share_listing_result.hpp"
#include "mount/inspect/smb_share_discovering.hpp"
#include "platform/keychain/keyring_watch.hpp"
#include "platform/system/unified_log.hpp"
#include "reconnect/connection_event.hpp"
#include "reconnect/connection_event_recording.hpp"
#include "reconnect/mount_operation_coordinator.hpp"
#include "reconnect/mount_operation_key.hpp"
#include "reconnect/mount_operation_lease.hpp"
#include "reconnect/mount_table_observation.hpp"
#include "reconnect/reconnect_clock.hpp"
#include "reconnect/reconnect_intent_storing.hpp"
#include "reconnect/reconnect_lifecycle_event.hpp"
#include "reconnect/reconnect_lifecycle_source.hpp"
#include "reconnect/reconnection_controller.hpp"
#include "reconnect/share_activity_serving.hpp"
#include "transfer/import_preview.hpp"

namespace drivlet {

class SMBPreferencesStore;

class AppModel final : public std::enable_shared_from_this<AppModel> {
    struct Private {};

  public:
    // What the composition root hands the model. The optional services may be null.
    struct Services {
        std::shared_ptr<LibraryRepository> repository;
        std::shared_ptr<MountServing> mounts;
        std::shared_ptr<SMBShareDiscovering> discovery;
        std::shared_ptr<ServerPinging> serverPinger;
        std::shared_ptr<ConnectionDiagnosticsServing> diagnostics;  // optional
        std::shared_ptr<BusyProcessInspecting> processInspector;    // optional
        std::shared_ptr<ShareActivityServing> activity;             // optional
        std::shared_ptr<ConnectionEventRecording> eventRecorder;    // optional: records nothing
        std::shared_ptr<const ReconnectClock> clock;
        std::shared_ptr<ReconnectLifecycleSource> lifecycle;  // optional
        std::shared_ptr<MountFolderHelperController> mountFolderHelper;
        std::shared_ptr<ReconnectIntentStoring> intents;  // optional: kept in memory
        // optional: then only a mount asks the keyring again about unchecked saved passwords
        std::shared_ptr<platform::KeyringWatching> keyringWatch;
        std::optional<std::string> controlSocketURL;  // absent: no control server
        // The continuous clock the polling loop sleeps on; the system's when null. Tests pass
        // the manual executor's virtual clock.
        std::shared_ptr<const Clock> continuousClock;
    };

    // Seconds between the end of one polling refresh and the start of the next.
    static constexpr double pollingInterval = 4.0;
    // While the library cannot be read, how often the start looks whether its file changed,
    // and after how many looks it reads the file again even though it did not.
    static constexpr double unreadLibraryLookInterval = 1.0;
    static constexpr int unreadLibraryLooksPerRead = 30;

    // Builds the model and installs the hooks between it and its services.
    static std::shared_ptr<AppModel> make(MainExecutor& executor, Services services);

    // The one model of the process, built by makeShared on the first call (thread-safe, once)
    // on `executor`, the application's main executor; later calls return the same model.
    static std::shared_ptr<AppModel> shared(MainExecutor& executor);
    // The composition root: the test-host graph when isRunningUnitTests(), else the live one.
    static std::shared_ptr<AppModel> makeShared(MainExecutor& executor);

    AppModel(Private, MainExecutor& executor, Services services);
    ~AppModel();
    AppModel(const AppModel&) = delete;
    AppModel& operator=(const AppModel&) = delete;

    // Sent before every change of a published field (the reconnection controller's included),
    // and after refreshActiveIdentities and the ping controller's change callback.
    Signal<> objectWillChange;
    // Sent once per start, when the first library load has ended and the first mount-status
    // refresh has run: from then on control requests are answered without waiting.
    Signal<> firstRefreshDone;

    // --- Fields, in their documented order --------------------------------------------------

    // Every write re-prepares the share indexes and drops the ping state of shares that left
    // the library or changed server.
    HookedPublished<LibraryDocument> library;
    // Every write re-prepares the mount index.
    HookedPublished<std::vector<MountRecord>> mountRecords;
    Published<std::set<Uuid>> passwordIDs;
    // Active-identity keys (activeIdentityKey) of library shares an operation or barrier holds.
    Published<std::set<std::string>> activeIdentities;
    Published<std::map<Uuid, std::string>> operationErrors;
    Published<bool> isLoading{true};
    Published<std::optional<std::string>> notice;
    // The notice as good news (a finished export): said without a warning. Any other text set
    // as the notice is no news of this kind.
    void tellGoodNews(std::string text);
    bool noticeIsGoodNews() const;
    // Setting none releases the retained force leases.
    HookedPublished<std::optional<ForceUnmountRequest>> forceRequest;
    Published<std::optional<ForceUnmountRequest>> busyRequest;
    Published<bool> showForceConfirmation{false};
    Published<std::optional<std::string>> statusError;
    Published<std::optional<std::string>> activityWarning;
    const std::shared_ptr<LibraryRepository> repository;
    const std::shared_ptr<MountServing> mounts;
    const std::shared_ptr<SMBShareDiscovering> discovery;
    const std::shared_ptr<ServerPinging> serverPinger;
    const std::shared_ptr<SharePingController> sharePings;
    const std::shared_ptr<ConnectionDiagnosticsServing> diagnostics;
    const std::shared_ptr<BusyProcessInspecting> processInspector;
    const std::shared_ptr<ShareActivityServing> activity;
    const std::shared_ptr<MountFolderHelperController> mountFolderHelper;
    Published<bool> isInstallingUpdate{false};
    const std::shared_ptr<MountOperationCoordinator> operationCoordinator;
    const std::shared_ptr<ReconnectLifecycleSource> lifecycle;
    const std::shared_ptr<const ReconnectClock> clock;
    const std::shared_ptr<ConnectionEventRecording> eventRecorder;
    // Built over the services above (it needs the coordinator and the recorder).
    const std::shared_ptr<ReconnectionController> reconnection;
    bool transactionInFlight = false;
    int editorOperationCount = 0;
    std::vector<MountOperationLease> forceLeases;
    std::uint64_t lifecycleGeneration = 0;
    std::uint64_t refreshGeneration = 0;
    std::uint64_t appliedRefreshGeneration = 0;
    std::uint64_t discardedRefreshGeneration = 0;
    bool hasMountBaseline = false;
    // Removal keys (removalKey) of mounts the application removes itself.
    std::set<std::string> expectedRemovals;
    TaskHandle polling;  // empty: none
    std::map<Uuid, TaskHandle> operationTasks;
    std::map<Uuid, ConnectionEventReason> operationFailureReasons;
    // The shares whose last failure, written with its reason, came from their mount folder.
    std::set<Uuid> folderPreparationFailures;
    bool hasObservedMounts = false;
    // Why the library could not be loaded, until a library is loaded or saved: the control
    // channel answers with it instead of describing an empty library. While the library cannot
    // be read, the start keeps loading (isLoading) and this says why.
    std::optional<std::string> libraryLoadFailure;
    double controlPollInterval = 0.2;
    const std::optional<std::string> controlSocketURL;
    std::unique_ptr<ControlServer> controlServer;

    MainExecutor& executor() const { return executor_; }
    const std::shared_ptr<const Clock>& continuousClock() const { return continuousClock_; }

    // --- State, lifecycle and polling -------------------------------------------------------

    // Starts the polling task (once) and refreshes the mount-folder helper's state.
    void start();
    // Stops everything start began; idempotent.
    void stop();
    // One mount-table observation; true only when a successful one was applied, or, when
    // superseded and asked to apply anyway, when the status is currently fine.
    Task<bool> refreshMountStatus(bool applyIfSuperseded);
    // Applies an observation; also the reconnection controller's observation hook.
    void applyMountObservation(const MountTableObservation& observation);
    // Records through eventRecorder (even when the model is gone by then), then refreshes
    // activityWarning. Events reach the recorder in the order their recordings start.
    Task<> recordConnectionEvent(ConnectionEvent event);
    // recordConnectionEvent as a main-thread task of its own; the caller does not wait.
    void startRecordingConnectionEvent(ConnectionEvent event);
    // Recomputes activeIdentities from the coordinator, then sends objectWillChange.
    void refreshActiveIdentities();
    bool canMountShare(const Share& share) const;
    void releaseForceLeases();
    // Cancels every task in operationTasks; each removes itself when it ends.
    void cancelOperations();
    // The polling task's first step.
    Task<> loadInitialState();

    // --- Saved passwords that the start could not check ------------------------------------

    // How long the start waits for the keyring to say which shares have a saved password,
    // counted from the start of the library load (seconds); replaced by tests.
    double savedPasswordDeadline = 3.0;
    // The keyring has not said yet which shares have a saved password (it failed or did not
    // answer by the deadline at start). Until it does, no share counts as lacking one: a mount
    // reads its password from the keyring as usual.
    bool savedPasswordsUnchecked = false;
    // Tells when a keyring starts (again) while saved passwords are unchecked; may be null.
    const std::shared_ptr<platform::KeyringWatching> keyringWatch;
    // Where the start says that saved passwords could not be checked; replaced by tests.
    platform::UnifiedLog keyringLog{"local.pondrix.Pondrix", "keyring"};
    // Where the start says why the library could not be read; replaced by tests.
    platform::UnifiedLog libraryLog{"local.pondrix.Pondrix", "library"};
    // Asks the keyring again which shares have a saved password, while they are unchecked and
    // no such question is open; the answer replaces passwordIDs.
    void askAgainForSavedPasswords();
    // Whether a question about saved passwords waits for the keyring's answer.
    bool isAskingForSavedPasswords() const { return static_cast<bool>(savedPasswordsQuestion_); }
    void handleLifecycleEvent(ReconnectLifecycleEvent event, std::uint64_t generation);

    // --- Share status queries ---------------------------------------------------------------

    bool hasMountRecord(const Share& share);
    std::size_t countSharesWithMounts();
    std::string menuBarSymbolName();
    std::vector<Share> sharesInGroup(const ShareGroup& group) const;
    // sharesInGroup(group).size(), without copying the shares.
    std::size_t countSharesInGroup(const ShareGroup& group) const;
    std::vector<MountRecord> mountsElsewhere(const Share& share) const;
    std::optional<std::string> locationConflictMessage(const Share& share) const;
    bool canUnmount(const std::vector<Share>& shares);
    bool isSafeToInstallUpdate() const;
    void pingShare(const Share& share);
    std::optional<SharePingState> pingState(const Share& share) const;
    void recordDiagnosticFailure(const Uuid& shareID, ConnectionEventReason reason);
    // Starts `operation` as a main-thread task tracked in operationTasks until it ends.
    void runOperation(Task<> operation);
    // Pauses automatic reconnection of the shares; a failure becomes the notice.
    Task<> pauseReconnection(std::vector<Share> shares);
    // Resumes automatic reconnection of the shares through runOperation, unless one is busy.
    void resumeReconnection(std::vector<Share> shares);

    // --- Keys and prepared indexes ----------------------------------------------------------

    // A share's operation key as server, NUL, share name, NUL, account.
    static std::string activeIdentityKey(const MountOperationKey& key);
    // A mount record's path, NUL, identifier.
    static std::string removalKey(const MountRecord& record);
    // The operation key of a library share from the cache kept with the library; built
    // afresh for a share that is not in the library as given.
    MountOperationKey operationKey(const Share& share) const;
    // The mount index of library and mountRecords, rebuilt on the first read after either
    // was assigned.
    std::shared_ptr<const ShareMountIndex> mountIndex();
    std::shared_ptr<const ShareSearchIndex> searchIndex();

    // --- Control requests and the control URL -----------------------------------------------

    // Where the control server and the control URL write their lines; replaced by tests before
    // start.
    platform::UnifiedLog controlLog = ControlServer::defaultLog();
    // The main bundle's information dictionary, read for every status answer; replaced by tests.
    std::function<json::Json()> mainBundleInfo = &AppModel::readMainBundleInfo;

    // Creates and starts the control server when none runs and a socket path was given; a
    // refusal is logged and start goes on without it.
    void startControlServer();
    // The answer to one control request, built on the main thread.
    Task<ControlResponse> handleControlRequest(ControlRequest request);
    // Waits until the library was loaded and the mount table observed once; false when the
    // deadline (on the continuous clock) passes or the task is cancelled first.
    Task<bool> waitUntilReady(double deadline);
    ControlResponse controlStatusResponse();
    Task<ControlResponse> controlConnect(std::string target, bool wait, double deadline);
    // The refusal of a connect while an app update is being installed; none otherwise.
    std::optional<ControlResponse> controlConnectRefusal(const Share& share);
    ControlShareStatus controlShareStatus(const Share& share);
    // Exactly one mount record matches the share, and it names an account.
    bool hasConfirmedMount(const Share& share);
    ControlResponse connectTimeoutResponse(const Share& share);
    // The text with the account of every library share redacted.
    std::string redactAccounts(std::string_view text) const;
    // Starts a connect without waiting for a "drivlet://connect?share=<name or id>" URL; logs and
    // ignores any other URL. Returns at once.
    void handleControlURL(std::string_view url);
    // The information dictionary of the bundle this process runs from; empty when it has none.
    static json::Json readMainBundleInfo();

    // --- Unmount and force unmount ----------------------------------------------------------

    // How long an unmount waits for a running automatic mount of its shares, and how often it
    // asks the coordinator meanwhile (seconds of the continuous clock).
    static constexpr double unmountWaitLimit = 45.0;
    static constexpr double unmountWaitStep = 0.1;

    // Unmounts the shares through runOperation unless the barrier over them is refused.
    void unmountShares(std::vector<Share> shares);
    // The barrier over the shares' operation keys; none during an update, for no shares, or
    // when a key is held by anything but an automatic mount.
    std::optional<Uuid> placeUnmountBarrier(const std::vector<Share>& shares);
    // Pauses the shares, waits for the barrier to become a lease, then unmounts share by share;
    // busy volumes end in forceRequest with the lease kept in forceLeases.
    Task<> performUnmount(std::vector<Share> shares, Uuid barrier);
    // Turns the kept leases (or a new lease) into force-unmount leases and starts the force
    // unmount of the pending request; a refusal leaves the request pending.
    void confirmForceUnmount();
    // Force-unmounts each record of the request, then releases the leases.
    Task<> performForceUnmount(std::vector<MountOperationLease> leases,
                               ForceUnmountRequest request);
    // The operation keys a force unmount of the record must own.
    std::set<MountOperationKey> forceKeys(const MountRecord& record) const;

    // --- Library edits, import, connection test and browsing --------------------------------

    // Opens a library transaction over the shares: refused (PondrixError) during an app update,
    // while another one is open, or while an operation owns one of their identities; a refusal
    // changes nothing. No lease when the shares have no keys. Reconnection stays suspended
    // until the matching end.
    std::optional<MountOperationLease> beginLibraryTransaction(const std::vector<Share>& shares);
    void endLibraryTransaction(const std::optional<MountOperationLease>& lease);
    // Reloads passwordIDs; a failure becomes the notice, never an error.
    Task<> refreshPasswordIDs();
    // No password is passed for a guest share. `newGroupName` names a group created for it.
    Task<> saveShare(Share share, std::optional<SecretString> password,
                     std::optional<std::set<Uuid>> groupIDs,
                     std::optional<std::string> newGroupName = std::nullopt);
    Task<> saveGroup(ShareGroup group);
    // Saves the group with its members in the new order; nothing when the order is unchanged.
    Task<> reorderGroup(Uuid groupID, std::vector<Uuid> memberIDs);
    Task<> addShareToGroup(Uuid shareID, Uuid groupID);
    // Never fail: a refusal or failure becomes the notice.
    Task<> deleteShare(Share share);
    Task<> deleteGroup(ShareGroup group);
    // Applies a reviewed import; returning normally means the import is in the library.
    Task<> applyImport(ImportPreview preview);
    bool needsPassword(const Share& share) const;
    // A connection-test lease over the share's and the stored share's identities, counted in
    // editorOperationCount; none during an app update or while an identity is in use.
    std::optional<MountOperationLease> acquireEditorLease(const Share& share,
                                                          const std::optional<Share>& stored);
    // Never fails: a refusal is a failed result.
    Task<ConnectionTestResult> testConnection(Share share, std::optional<SecretString> password);
    Task<ShareListingResult> browseShares(Share share, std::optional<SecretString> password);

    // --- Mount operations -------------------------------------------------------------------

    // The manualMount lease for one share, taken at once in the caller's turn. None during an
    // app update (the share's error then says so) or while another operation owns the share's
    // identity (nothing written). A granted share loses its old error and reason.
    std::optional<PreparedMount> prepareMount(const Share& share);
    // prepareMount for each share in the given order; the granted ones in that order, which is
    // the order they are mounted in. Start one of the perform runs for every non-empty result.
    std::vector<PreparedMount> prepareMounts(const std::vector<Share>& shares);
    // The run for the main window and the menu: system prompts may be shown.
    Task<> performManualMounts(std::vector<PreparedMount> prepared);
    // The run for the control interface: never a system prompt; events still carry source
    // manual.
    Task<> performAutomaticMounts(std::vector<PreparedMount> prepared);
    // Resumes reconnection of the shares, refreshes, checks, prepares folders and mounts the
    // shares one after the other. Throws nothing: every outcome is written to operationErrors,
    // operationFailureReasons, notice and the activity log. Every lease is released once, at
    // the end, on every path.
    Task<> performMounts(std::vector<PreparedMount> prepared, MountInteraction interaction);
    // The check before mounting: false (with the share's error and event when it is
    // ambiguous or lacks its password) when the share must not be mounted now.
    bool shouldAttemptMount(const Share& share);
    // The mount service's folder preparation (manual) or its interaction variant (automatic),
    // on a worker; the task's stop token cancels it.
    Task<> requestMountFolders(std::vector<Share> shares, MountInteraction interaction);
    // The same for the mount itself.
    Task<MountRecord> requestMount(Share share, MountInteraction interaction);
    // Hands back every lease of the list, in list order.
    void releaseMountLeases(const std::vector<PreparedMount>& prepared);

    // --- Held for the settings window -------------------------------------------------------

    // Launch at login, and the user's SMB client settings store (absent in the test host).
    // The composition root sets both once, right after make(); the model itself never uses
    // them. A model made without the root (a test's own graph) has neither.
    std::shared_ptr<LoginItemController> login;
    std::shared_ptr<SMBPreferencesStore> preferences;

  private:
    using Weak = std::weak_ptr<AppModel>;

    void installHooks();
    void libraryDidChange(const LibraryDocument& document);
    // A server and share name in the form the matching rules compare them.
    static std::string serverAndShareKey(std::string_view server, std::string_view shareName);
    // Whether an operation or a barrier holds the key.
    bool isHeld(const MountOperationKey& key) const;
    // The library shares a vanished record belongs to at their own mount paths.
    std::vector<Uuid> sharesOwningVanishedRecord(const MountRecord& record) const;

    static Task<> pollingLoop(Weak weak, std::uint64_t generation);
    static Task<> loadInitialStateTask(Weak weak);
    // The start could not check saved passwords (`failure`, or none when the keyring did not
    // answer in time): says so once, in the notice and the log.
    void savedPasswordsNotChecked(const std::exception_ptr& failure);
    // Takes the answer to which shares have a saved password that `answer` gives, run on a
    // thread of its own, when it comes.
    void awaitSavedPasswords(std::function<std::set<Uuid>()> answer);
    static Task<> awaitSavedPasswordsTask(Weak weak, std::function<std::set<Uuid>()> answer);
    // The keyring answered: passwordIDs = ids, and the notice that they were unchecked goes.
    void savedPasswordsChecked(std::set<Uuid> ids);
    // The first load could not read the library (`reason` says why: another process keeps its
    // lock, the file cannot be opened or is no library) and will try again: the reason becomes
    // the notice and the control channel's answer.
    void libraryNotReadYet(const std::string& reason);
    // Waits until a load of the library that failed when the file had the stamp `triedAt` is
    // worth trying again; false when the model stopped or went meanwhile.
    static Task<bool> waitForLibraryChange(Weak weak, std::optional<LibraryFileStamp> triedAt);
    void stopAskingForSavedPasswords();
    static Task<bool> refreshMountStatusTask(Weak weak, bool applyIfSuperseded);
    static Task<> recordConnectionEventTask(Weak weak, std::shared_ptr<SerialQueue> queue,
                                            std::shared_ptr<ConnectionEventRecording> recorder,
                                            std::shared_ptr<ShareActivityServing> activity,
                                            ConnectionEvent event);
    static Task<> operationTask(Weak weak, Uuid id, Task<> operation);
    static Task<> pauseReconnectionTask(Weak weak, std::vector<Share> shares);
    static Task<> resumeReconnectionTask(Weak weak, std::vector<Share> shares);

    MainExecutor& executor_;
    const std::shared_ptr<const Clock> continuousClock_;
    std::vector<Connection> publishedConnections_;
    // A thread kept for the refreshes' table reads: starting a thread for each read costs more
    // than the read itself on a busy computer.
    const std::shared_ptr<SerialQueue> tableQueue_ = std::make_shared<SerialQueue>("model-table");
    int tableReadsInFlight_ = 0;
    // Emitted when isLoading or hasObservedMounts may have made the model ready for control
    // requests, so that a request waiting for that goes on at once.
    const std::shared_ptr<Signal<>> readinessChanged_ = std::make_shared<Signal<>>();
    // The open question to the keyring about saved passwords, while they are unchecked.
    TaskHandle savedPasswordsQuestion_;
    std::optional<std::string> savedPasswordsNotice_;
    // The notice that libraryNotReadYet put up; it goes once the library is read or saved.
    std::optional<std::string> unreadLibraryNotice_;
    std::optional<std::string> goodNews_;
    // Keeps the model's events in the order they were recorded.
    const std::shared_ptr<SerialQueue> eventQueue_ = std::make_shared<SerialQueue>("model-events");

    // Prepared with every write of library and mountRecords.
    ShareIndexCache indexes_;
    std::unordered_map<Uuid, std::size_t> sharePositions_;  // first share with each identifier
    std::vector<MountOperationKey> shareKeys_;              // parallel to library's shares
    // Library shares by the identity and path a vanished mount is matched on.
    std::unordered_map<std::string, std::vector<std::size_t>> sharesByMountPlace_;
    // mountRecords' positions by server and share name, prepared on the first question after
    // the records were assigned.
    mutable std::optional<std::unordered_map<std::string, std::vector<std::size_t>>>
        recordsByServerAndShare_;

    // Control requests and the control URL.
    static Task<ControlResponse> controlHandlerTask(Weak weak, ControlRequest request);
    static Task<ControlResponse> handleControlRequestTask(Weak weak, ControlRequest request);
    static Task<bool> waitUntilReadyTask(Weak weak, double deadline);
    static Task<ControlResponse> controlConnectTask(Weak weak, std::string target, bool wait,
                                                    double deadline);
    static Task<> controlURLConnectTask(Weak weak, std::string share);
    // The library's current version of a share, when the library still holds its identifier.
    std::optional<Share> libraryShare(const Uuid& id) const;
    // A failure answer that carries the share's status.
    ControlResponse failureWithStatus(const Share& share, ControlError error);
    ControlResponse successWithStatus(const Share& share, ControlResult result);
    // Whether a status shows the share as connecting: an owner other than an automatic attempt,
    // or a barrier.
    bool isBusyForStatus(const Share& share) const;
    // The mount_failed answer of a mount that failed with the reason and text. A failure to
    // prepare the share's mount folder is one a mount started in the window meets alike.
    ControlResponse mountFailureAnswer(const Share& share, ConnectionEventReason reason,
                                       const std::string& text, bool inFolderPreparation = false);
    // The answer a mount of the share gave when it failed: the last run of the window, the menu
    // or the control interface (manualMount), or the given automatic attempt; none when it did
    // not fail.
    std::optional<ControlResponse> mountOutcomeAnswer(const Share& share, MountOperationKind kind,
                                                      const std::optional<Uuid>& attempt);

    // Unmount and force unmount.
    static Task<> performUnmountTask(Weak weak, std::vector<Share> shares, Uuid barrier);
    static Task<> performForceUnmountTask(Weak weak, std::vector<MountOperationLease> leases,
                                          ForceUnmountRequest request);
    // Records a manual unmount event of the share dated now.
    void recordUnmountEvent(const Uuid& shareID, ConnectionEvent::Kind kind,
                            std::optional<ConnectionEventReason> reason = std::nullopt,
                            std::optional<double> duration = std::nullopt);
    // Shows the text next to the share and forgets its previous failure reason.
    void setUnmountError(const Uuid& shareID, std::string text);

    // Library edits, import, connection test and browsing.
    // Whether the saved password of the stored share may serve the edited share.
    bool hasReusableSavedPassword(const Share& share, const std::optional<Share>& stored) const;
    static Task<> refreshPasswordIDsTask(Weak weak);
    static Task<> saveShareTask(Weak weak, Share share, std::optional<SecretString> password,
                                std::optional<std::set<Uuid>> groupIDs,
                                std::optional<std::string> newGroupName);
    static Task<> saveGroupTask(Weak weak, ShareGroup group);
    static Task<> reorderGroupTask(Weak weak, Uuid groupID, std::vector<Uuid> memberIDs);
    static Task<> addShareToGroupTask(Weak weak, Uuid shareID, Uuid groupID);
    static Task<> deleteShareTask(Weak weak, Share share);
    static Task<> deleteGroupTask(Weak weak, ShareGroup group);
    static Task<> deleteFromLibrary(
        Weak weak, std::function<std::vector<Share>(AppModel&)> affected,
        std::function<LibraryDocument(LibraryRepository&, std::stop_token)> change,
        std::function<void(AppModel&)> afterCommit);
    static Task<> applyImportTask(Weak weak, std::shared_ptr<const ImportPreview> preview);
    static Task<ConnectionTestResult> testConnectionTask(Weak weak, Share share,
                                                         std::optional<SecretString> password);
    static Task<ShareListingResult> browseSharesTask(Weak weak, Share share,
                                                     std::optional<SecretString> password);

    // Mount operations.
    static Task<> performMountsTask(Weak weak, std::vector<PreparedMount> prepared,
                                    MountInteraction interaction);
    // A run's folder preparation: the candidates the mount passes leave out, or none when a
    // cancellation ended the run (every candidate is then marked).
    static Task<std::optional<std::set<Uuid>>> prepareMountFoldersStep(
        Weak weak, std::vector<Share> candidates, MountInteraction interaction);
    // One share's mount, between two mount-table reads; false when the run ends with it.
    static Task<bool> mountPass(Weak weak, Share share, MountInteraction interaction);
    // Writes the share's error text and reason together, and whether it failed while its mount
    // folder was prepared.
    void setMountFailure(const Uuid& shareID, std::string text, ConnectionEventReason reason,
                         bool inFolderPreparation = false);
    // Records one event of a manual mount in a task of its own, not awaited; a failure's SMB
    // status, errno and command output go with it when it is a MountFailure.
    void recordMountEvent(const Uuid& shareID, ConnectionEvent::Kind kind,
                          std::optional<ConnectionEventReason> reason = std::nullopt,
                          std::optional<double> duration = std::nullopt,
                          const std::exception_ptr& error = nullptr);
};

}  // namespace drivlet
