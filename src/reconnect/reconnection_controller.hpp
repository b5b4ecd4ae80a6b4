#pragma once
// Runs automatic reconnection: feeds the pure state machine every input with the time and a
// fresh jitter, publishes each share's status, carries out the machine's effects (automatic
// mount attempts, invalidations, the one deadline timer), keeps the paused shares in memory and
// in the pause-state store, records the automatic connection events, and turns every burst of
// operation-coordinator changes into one machine input.
//
// Main thread only. Owned by shared_ptr (build it with make()); every task it starts holds it
// weakly and does nothing once it is gone, and compares `generation` after each wait so that
// work of an earlier run never reaches a later one. Blocking calls (the mount table, mounts,
// the stores) run off the main thread through offload.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/main_executor.hpp"
#include "base/published.hpp"
#include "base/serial_queue.hpp"
#include "base/task.hpp"
#include "base/uuid.hpp"
#include "library/library_document.hpp"
#include "library/mount_serving.hpp"
#include "reconnect/connection_event.hpp"
#include "reconnect/connection_event_recording.hpp"
#include "reconnect/mount_operation_coordinator.hpp"
#include "reconnect/mount_table_observation.hpp"
#include "reconnect/reconnect_clock.hpp"
#include "reconnect/reconnect_input.hpp"
#include "reconnect/reconnect_intent_storing.hpp"
#include "reconnect/reconnect_state_machine.hpp"
#include "reconnect/reconnect_status.hpp"

namespace drivlet {

class ReconnectionController final : public std::enable_shared_from_this<ReconnectionController> {
    struct Private {};

  public:
    // A number in [0, 1] for one machine input.
    using JitterSource = std::function<double()>;

    struct Services {
        std::shared_ptr<MountServing> mounts;
        std::shared_ptr<MountOperationCoordinator> operations;
        std::shared_ptr<ReconnectIntentStoring> intents;
        std::shared_ptr<ConnectionEventRecording> events;
        std::shared_ptr<const ReconnectClock> clock;
    };

    // Builds an idle controller and makes it the coordinator's change hook (held weakly: a
    // change after the controller is gone does nothing). `jitter` defaults to randomJitter.
    static std::shared_ptr<ReconnectionController> make(MainExecutor& executor, Services services,
                                                        JitterSource jitter = nullptr);

    // r / 2^53 for r drawn uniformly from the 2^53 + 1 integers 0 ... 2^53 with the system's
    // random source, so that both 0 and 1 can occur.
    static double randomJitter();

    ReconnectionController(Private, MainExecutor& executor, Services services, JitterSource jitter);
    ~ReconnectionController();
    ReconnectionController(const ReconnectionController&) = delete;
    ReconnectionController& operator=(const ReconnectionController&) = delete;

    // The status of every share of the document that has one, as of the last publish.
    Published<std::map<Uuid, ReconnectStatus>> statuses;
    // Why pause state could not be read or saved; none when the last step went well.
    Published<std::optional<std::string>> storageWarning;
    // The message of the last failed automatic attempt of each share still waiting for one.
    Published<std::map<Uuid, std::string>> lastFailures;

    // Called after every publish, after the start failure, after each warning change of a
    // pause-state step, and after an attempt wrote lastFailures.
    std::function<void()> onChange;
    // Receives every mount-table read the controller makes.
    std::function<void(const MountTableObservation&)> onObservation;
    // Called first on every change of the coordinator.
    std::function<void()> onOperationsChanged;
    // The app model's availability gate; false while the share must not be mounted.
    std::function<bool(const Share&)> canMountShare = [](const Share&) { return true; };
    // Open library transactions; automatic attempts start only at 0.
    int suspensions = 0;

    // Reads the pause state, builds the machine and reads the mount table. Never fails; does
    // nothing when started already or when the calling task is cancelled.
    Task<> start(LibraryDocument document);
    // Stops the machine, the timer and the gate; running attempts end without effect.
    void stop();
    // Adopts a committed library and drops the pause state of shares that left it. Never fails.
    Task<> libraryCommitted(LibraryDocument document);
    // Delivers one input; dropped unless running.
    void handle(const ReconnectInput& input);
    // Pauses those shares that reconnect automatically at once, then saves; fails with the
    // store's error (the shares then stay paused for this session).
    Task<> pause(std::vector<Share> shares);
    // Saves first, then resumes; fails with the store's error (nothing resumes then).
    Task<> resume(std::vector<Share> shares);
    // The coordinator's change hook.
    void operationsDidChange();

    // The document as the machine must see it: automatic reconnection off for every share the
    // gate refuses.
    LibraryDocument gatedDocument() const;

    // The automatic attempt running for the share, if any.
    std::optional<Uuid> runningAttempt(const Uuid& shareID) const;
    // How that attempt of the share ended: none while it runs, and none once a later attempt of
    // the share has ended too. A request that waited for the attempt answers with it.
    std::optional<ReconnectAttemptResult> endedAttempt(const Uuid& shareID,
                                                       const Uuid& attemptID) const;
    const LibraryDocument& document() const { return document_; }

  private:
    friend struct ReconnectionControllerAccess;  // lets tests arm the timer directly

    using Weak = std::weak_ptr<ReconnectionController>;

    void apply(const ReconnectInput& input);
    void publish();
    void recordEvent(ConnectionEvent event);
    ConnectionEvent automaticEvent(const Uuid& shareID, ConnectionEvent::Kind kind) const;
    void armTimer(double deadline);
    static Task<bool> refreshMounts(Weak weak);
    static Task<> loadIntents(Weak weak, bool force);
    // Chains `step` behind the last persistence step; the caller awaits the returned task and
    // reads its error.
    TaskHandle enqueuePersistence(Task<> step);
    bool isCurrentIntentVersion(const Uuid& shareID, std::uint64_t version) const;
    void changed() const;
    void setStorageWarning(std::optional<std::string> warning);

    static Task<> startTask(Weak weak, LibraryDocument document);
    static Task<> libraryCommittedTask(Weak weak, LibraryDocument document);
    static Task<> pauseTask(Weak weak, std::vector<Share> shares);
    static Task<> resumeTask(Weak weak, std::vector<Share> shares);
    static Task<> prepareMachine(Weak weak, std::uint64_t g);
    static Task<> savePause(Weak weak, std::set<Uuid> ids);
    static Task<> saveResume(Weak weak, std::set<Uuid> ids, std::uint64_t revision);
    static Task<> reconcilePauseState(Weak weak, std::set<Uuid> ids);
    static Task<> refreshAfterInput(Weak weak, std::uint64_t g);
    static Task<> timerTask(Weak weak, std::shared_ptr<const ReconnectClock> clock, double deadline,
                            std::uint64_t g, Uuid id);
    static Task<> gateTask(Weak weak);

    // Automatic mount attempts.
    void startAttempt(const ReconnectAttempt& attempt);
    static Task<> runAttempt(Weak weak, ReconnectAttempt attempt, std::uint64_t g,
                             MountOperationLease lease, Services services);
    static Task<ReconnectAttemptResult> checkAndMount(Weak weak, ReconnectAttempt attempt,
                                                      std::uint64_t g, Services services,
                                                      std::vector<MountRecord> records);
    // A checkpoint: the attempt goes on only while it is still wanted in this run.
    static bool attemptIsCurrent(const Weak& weak, const ReconnectAttempt& attempt, std::uint64_t g,
                                 bool askGate);
    bool isInvalidated(const Uuid& attemptID) const {
        return invalidatedAttempts_.contains(attemptID);
    }

    MainExecutor& executor_;
    const Services services_;
    const JitterSource jitter_;
    // Keeps the recorded events in the order they were recorded.
    const std::shared_ptr<SerialQueue> eventQueue_;

    std::optional<ReconnectStateMachine> machine_;
    LibraryDocument document_;
    std::set<Uuid> paused_;
    std::optional<std::set<Uuid>> intentState_;
    std::map<Uuid, std::uint64_t> intentVersions_;
    std::uint64_t intentRevision_ = 0;
    TaskHandle persistence_;
    std::uint64_t generation_ = 0;
    bool started_ = false;
    bool ready_ = false;
    TaskHandle timer_;
    std::optional<Uuid> timerID_;
    std::map<Uuid, TaskHandle> attempts_;
    std::map<Uuid, ReconnectAttempt> activeAttempts_;
    std::set<Uuid> invalidatedAttempts_;
    // The last attempt of each share of the library to end, and its outcome.
    std::map<Uuid, std::pair<Uuid, ReconnectAttemptResult>> endedAttempts_;
    std::map<Uuid, double> recordedRetries_;
    TaskHandle gateNotification_;
    // The machine's status version that `statuses` shows, while neither the document nor the
    // published map has changed since; publish() then knows the statuses without working them
    // out again.
    std::optional<std::uint64_t> publishedStatusVersion_;
};

}  // namespace drivlet
