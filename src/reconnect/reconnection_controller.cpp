/*
 * Carries each input through one path: handle() drops it unless the controller is ready, apply()
 * gives it to the state machine with a time and a jitter number, publish() shows the resulting
 * statuses, and the returned effects are carried out last. Those effects lead to new inputs, such
 * as a deadline from the timer task. Tasks hold the controller weakly, lock it again after each
 * wait and compare the generation where work belongs to one run. Loading and saving of pause state
 * goes through a single chain of steps, so no two of them overlap.
 */
#include "reconnect/reconnection_controller.hpp"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <iterator>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace drivlet {

namespace {

// Ends in a space because the error description is appended directly. Both savePause() and
// saveResume() use it, as the shares stay paused in either case.
const std::string pauseSaveWarning =
    "Reconnection pause state could not be saved. Shares remain paused for this session. ";

// Decides whether a share's failure text outlives a publish. In any other state, such as Paused,
// publish() drops the text, and a later return to Waiting does not bring it back.
bool keepsLastFailure(const ReconnectStatus& status) {
    return std::holds_alternative<ReconnectStatus::Waiting>(status.value()) ||
           std::holds_alternative<ReconnectStatus::NeedsAttention>(status.value()) ||
           std::holds_alternative<ReconnectStatus::WaitingForNetwork>(status.value()) ||
           std::holds_alternative<ReconnectStatus::Reconnecting>(status.value());
}

// Waiting on completion() does not raise the step's error, so a caller that must report it asks
// the handle afterwards.
void rethrowIfFailed(const TaskHandle& step) {
    if (step.error()) std::rethrow_exception(step.error());
}

}  // namespace

std::shared_ptr<ReconnectionController> ReconnectionController::make(MainExecutor& executor,
                                                                     Services services,
                                                                     JitterSource jitter) {
    auto controller = std::make_shared<ReconnectionController>(
        Private{}, executor, std::move(services), std::move(jitter));
    // Set here and not in the constructor, because a weak pointer can be taken only once the
    // shared owner exists. The assignment replaces whatever hook the coordinator had before.
    controller->services_.operations->onChange = [weak = Weak(controller)] {
        if (auto self = weak.lock()) self->operationsDidChange();
    };
    return controller;
}

double ReconnectionController::randomJitter() {
    constexpr std::uint64_t top = std::uint64_t{1} << 53;
    for (;;) {
        std::uint64_t bits = 0;
        const ssize_t got = ::getrandom(&bits, sizeof bits, 0);
        // A short read counts as a failure just like an error return; only an interrupted call is
        // tried again, with fresh bits. errno is looked at only when the call returned a negative
        // value, since otherwise it may be left over from something else.
        if (got != static_cast<ssize_t>(sizeof bits)) {
            if (got < 0 && errno == EINTR) continue;
            throw std::runtime_error("The system random source failed.");
        }
        // 54 random bits give 0 ... 2^54 - 1; keeping only 0 ... 2^53 leaves each of the
        // 2^53 + 1 values equally likely.
        const std::uint64_t r = bits >> 10;
        // Just under half of the draws are refused, so about two are needed on average. Every
        // integer up to 2^53 is exact in a double: r = 2^52 gives 0.5 and r = 2^53 gives exactly
        // 1.
        if (r <= top) return std::ldexp(static_cast<double>(r), -53);
    }
}

ReconnectionController::ReconnectionController(Private, MainExecutor& executor, Services services,
                                               JitterSource jitter)
    : executor_(executor),
      services_(std::move(services)),
      jitter_(jitter ? std::move(jitter) : JitterSource(&ReconnectionController::randomJitter)),
      eventQueue_(std::make_shared<SerialQueue>("reconnect-events")) {}

ReconnectionController::~ReconnectionController() {
    // Both would find the controller gone; cancelling them frees their waits now.
    timer_.cancel();
    gateNotification_.cancel();
}

LibraryDocument ReconnectionController::gatedDocument() const {
    // The gate is applied to a copy. document_ keeps each share's own setting, so a share refused
    // now can reconnect again once the gate allows it and a new gated document is handed to the
    // machine.
    LibraryDocument gated = document_;
    for (Share& share : gated.shares)
        if (!canMountShare(share)) share.autoReconnect = false;
    return gated;
}

void ReconnectionController::changed() const {
    if (onChange) onChange();
}

// Does not call onChange itself. A caller that needs the notification calls changed() after its
// other state is in place.
void ReconnectionController::setStorageWarning(std::optional<std::string> warning) {
    if (warning != storageWarning.value()) storageWarning.set(std::move(warning));
}

// --- Inputs ---------------------------------------------------------------------------------

void ReconnectionController::apply(const ReconnectInput& input) {
    // Checks only for a machine, not for ready_; handle() and refreshMounts() make that check
    // before they come here.
    if (!machine_) return;
    const ReconnectTime now = services_.clock->now();
    const double jitter = jitter_();
    // The machine is changed in place, so it is stored before the publish and the effects; a
    // nested apply from an effect sees it.
    const std::vector<ReconnectEffect> effects = machine_->handle(input, now, jitter);
    publish();
    // The effects run after the publish, so observers see the new status before an attempt starts.
    // The list is local: an apply nested in one effect runs its own effects in full before the
    // rest of these.
    for (const ReconnectEffect& effect : effects) {
        std::visit(
            [&](const auto& value) {
                using Case = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<Case, ReconnectEffect::Mount>) {
                    startAttempt(value.attempt);
                } else if constexpr (std::is_same_v<Case, ReconnectEffect::Cancel>) {
                    // Cancelling only notes the identifier. Nothing here stops the attempt's task,
                    // which has to be measured against this set through isInvalidated().
                    invalidatedAttempts_.insert(value.attemptID);
                } else {
                    // Every other kind of effect lands here and must have a monotonicDeadline; a
                    // new kind without one does not compile until it gets its own branch.
                    armTimer(value.monotonicDeadline);
                }
            },
            effect.value());
    }
}

void ReconnectionController::handle(const ReconnectInput& input) {
    if (!ready_ || !machine_) return;
    const auto& value = input.value();
    if (std::holds_alternative<ReconnectInput::NetworkAvailable>(value) ||
        std::holds_alternative<ReconnectInput::Wake>(value)) {
        // The table may have changed while the network was away or the computer slept.
        apply(ReconnectInput::mountStatusFailed());
        apply(input);
        // Runs as its own task because handle() cannot wait for a read. The generation is taken
        // now, while it is certain which run asked for the refresh.
        spawn(executor_, refreshAfterInput(weak_from_this(), generation_));
        return;
    }
    apply(input);
}

Task<> ReconnectionController::refreshAfterInput(Weak weak, std::uint64_t g) {
    {
        auto self = weak.lock();
        // refreshMounts() takes the generation current when it begins, so without this check a
        // refresh requested before a stop and restart would count as one of the new run. The block
        // also lets go of the strong reference before the wait.
        if (!self || !self->started_ || self->generation_ != g) co_return;
    }
    co_await refreshMounts(weak);
}

void ReconnectionController::operationsDidChange() {
    if (onOperationsChanged) onOperationsChanged();
    // The first change of a burst starts the task; later ones find the handle set and add nothing.
    // Five changes before the task gets its turn therefore give one machine input.
    if (!gateNotification_) gateNotification_ = spawn(executor_, gateTask(weak_from_this()));
}

Task<> ReconnectionController::gateTask(Weak weak) {
    co_await yieldOnce();
    const std::stop_token token = co_await currentStopToken();
    auto self = weak.lock();
    // stop() may have cancelled this task and a later change may have started another. Going on
    // would clear the handle of that newer task.
    if (!self || token.stop_requested()) co_return;
    // Cleared before the input is delivered, so that a coordinator change caused by the input
    // starts a new gate task instead of being taken for part of this burst.
    self->gateNotification_ = TaskHandle();
    self->handle(ReconnectInput::operationsChanged());
}

// --- Publishing and events ------------------------------------------------------------------

void ReconnectionController::publish() {
    // Needs a machine, which apply() has checked. An unchanged version takes the short path;
    // otherwise statuses, events and failure texts are all worked out before anything is
    // published.
    const std::uint64_t version = machine_->statusVersion();
    if (publishedStatusVersion_ == version) {
        // Nothing the statuses come from changed since they were published (the usual poll):
        // only the failure texts, which an attempt may have written since, are looked at.
        const std::map<Uuid, ReconnectStatus>& published = statuses.value();
        std::map<Uuid, std::string> failures;
        for (const auto& [id, message] : lastFailures.value()) {
            const auto status = published.find(id);
            if (status != published.end() && keepsLastFailure(status->second))
                failures.emplace(id, message);
        }
        if (failures != lastFailures.value()) lastFailures.set(std::move(failures));
        changed();
        return;
    }
    // Every share's status in identifier order, as the published map holds them; of two shares
    // with one identifier the first counts, as in status(). Most inputs (every mount-table poll
    // among them) change no status: a flat list is built to compare, one allocation where the
    // map would take one per share, and the map only when something changed.
    using Entry = std::pair<Uuid, ReconnectStatus>;
    std::vector<Entry> current;
    const std::vector<Share>& machineShares = machine_->document().shares;
    if (std::equal(document_.shares.begin(), document_.shares.end(), machineShares.begin(),
                   machineShares.end(),
                   [](const Share& a, const Share& b) { return a.id == b.id; })) {
        // The machine holds these very shares: its own pass gives the same list.
        current = machine_->statuses();
    } else {
        current.reserve(document_.shares.size());
        for (const Share& share : document_.shares) {
            if (auto status = machine_->status(share.id))
                current.emplace_back(share.id, std::move(*status));
        }
        // The sort must be stable for the first of two equal identifiers to win: B, A1, A2 becomes
        // A1, A2, B, and the removal below keeps A1. The order is also what the binary search in
        // statusOf and the comparison with the published map rely on.
        std::stable_sort(current.begin(), current.end(),
                         [](const Entry& a, const Entry& b) { return a.first < b.first; });
        current.erase(
            std::unique(current.begin(), current.end(),
                        [](const Entry& a, const Entry& b) { return a.first == b.first; }),
            current.end());
    }
    const auto statusOf = [&current](const Uuid& id) -> const ReconnectStatus* {
        const auto found =
            std::lower_bound(current.begin(), current.end(), id,
                             [](const Entry& entry, const Uuid& key) { return entry.first < key; });
        return found != current.end() && found->first == id ? &found->second : nullptr;
    };

    // Events are worked out against the statuses still published, so that neither map is
    // copied; they are recorded in the same order as before.
    const std::map<Uuid, ReconnectStatus>& old = statuses.value();
    // An equal value is not published again, so that the views that follow these fields stay
    // at rest; it records no events either.
    const bool statusesChanged = !std::equal(
        current.begin(), current.end(), old.begin(), old.end(),
        [](const Entry& a, const auto& b) { return a.first == b.first && a.second == b.second; });
    std::vector<ConnectionEvent> events;
    if (statusesChanged) {
        for (const auto& [id, status] : current) {
            const auto before = old.find(id);
            if (before != old.end() && before->second == status) continue;
            // A share with no earlier status counts as changed, so one that is paused from the
            // start is recorded too. A resumed event needs an earlier Paused status, and a share
            // that goes from Paused straight to Waiting is covered by the retry branch instead.
            if (std::holds_alternative<ReconnectStatus::Paused>(status.value())) {
                events.push_back(automaticEvent(id, ConnectionEvent::Kind::reconnectionPaused));
            } else if (const auto* waiting =
                           std::get_if<ReconnectStatus::Waiting>(&status.value())) {
                // One event per share and retry date, however often the status comes back to it.
                const auto recorded = recordedRetries_.find(id);
                // Waiting for 100, then Reconnecting, then Waiting for 100 again records one
                // event; a new date of 130 records a second. Only the latest date is kept, so
                // going back to 100 after 130 would record a third.
                if (recorded == recordedRetries_.end() || recorded->second != waiting->retryAt) {
                    recordedRetries_[id] = waiting->retryAt;
                    ConnectionEvent event =
                        automaticEvent(id, ConnectionEvent::Kind::retryScheduled);
                    event.retryAt = waiting->retryAt;
                    events.push_back(std::move(event));
                }
            } else if (before != old.end() &&
                       std::holds_alternative<ReconnectStatus::Paused>(before->second.value())) {
                events.push_back(automaticEvent(id, ConnectionEvent::Kind::reconnectionResumed));
            }
        }
    }

    std::map<Uuid, std::string> failures;
    for (const auto& [id, message] : lastFailures.value()) {
        const ReconnectStatus* status = statusOf(id);
        if (status != nullptr && keepsLastFailure(*status)) failures.emplace(id, message);
    }
    // Noted before the map is written: a subscriber that delivers another input publishes
    // again, and its version must be the one that stays.
    publishedStatusVersion_ = version;
    // The entries of `current` are moved out here and the old published map is replaced, so events
    // and failure texts, which read both, have to be finished by now.
    if (statusesChanged) {
        statuses.set(std::map<Uuid, ReconnectStatus>(std::make_move_iterator(current.begin()),
                                                     std::make_move_iterator(current.end())));
    }
    if (failures != lastFailures.value()) lastFailures.set(std::move(failures));
    for (ConnectionEvent& event : events) recordEvent(std::move(event));
    changed();
}

ConnectionEvent ReconnectionController::automaticEvent(const Uuid& shareID,
                                                       ConnectionEvent::Kind kind) const {
    ConnectionEvent event;
    event.id = Uuid::random();
    event.shareID = shareID;
    event.date = services_.clock->now().wall;
    event.source = ConnectionEvent::Source::automatic;
    event.kind = kind;
    return event;
}

void ReconnectionController::recordEvent(ConnectionEvent event) {
    // Not awaited: the log is best effort and holds nothing up, but for a resume, whose caller
    // mounts only once the resume's events are in (resumeTask). One queue keeps the events in
    // the order they were recorded.
    eventQueue_->async([events = services_.events, event = std::move(event)]() mutable {
        events->record(std::move(event));
    });
}

// --- Timer ----------------------------------------------------------------------------------

void ReconnectionController::armTimer(double deadline) {
    timer_.cancel();
    const Uuid id = Uuid::random();
    // A cancel can come too late for a timer whose sleep has already ended. The fresh identifier
    // lets timerTask() see that it has been replaced and leave without delivering its deadline.
    timerID_ = id;
    timer_ =
        spawn(executor_, timerTask(weak_from_this(), services_.clock, deadline, generation_, id));
}

Task<> ReconnectionController::timerTask(Weak weak, std::shared_ptr<const ReconnectClock> clock,
                                         double deadline, std::uint64_t g, Uuid id) {
    const double now = clock->now().monotonic;
    bool cancelled = false;
    try {
        // The deadline is a point on the monotonic clock and the sleep is a length: deadline 130
        // at time 100 sleeps 30 seconds, while a deadline of 95 sleeps 0 instead of a negative
        // time.
        co_await clock->sleep(std::max(0.0, deadline - now));
    } catch (const CancellationError&) {
        cancelled = true;
    }
    if (cancelled) co_return;
    auto self = weak.lock();
    if (!self || !self->started_ || self->generation_ != g || self->timerID_ != id) co_return;
    // Cleared before the input goes in, because the machine may answer it with the next deadline.
    // Clearing afterwards would throw away the timer that armTimer() had just stored.
    self->timer_ = TaskHandle();
    self->timerID_.reset();
    self->handle(ReconnectInput::deadline());
}

// --- Mount table ----------------------------------------------------------------------------

Task<bool> ReconnectionController::refreshMounts(Weak weak) {
    std::uint64_t g = 0;
    std::shared_ptr<MountServing> mounts;
    {
        auto self = weak.lock();
        if (!self) co_return false;
        g = self->generation_;
        mounts = self->services_.mounts;
    }
    std::vector<MountRecord> records;
    std::exception_ptr failure;
    try {
        // The read owns its own reference to the mount service, so it can finish even if the
        // controller goes away meanwhile.
        auto reading = offload(
            [mounts](std::stop_token stop) { return mounts->currentMounts(std::move(stop)); });
        records = co_await reading;
    } catch (...) {
        failure = std::current_exception();
    }
    auto self = weak.lock();
    // Applies to failed reads as well: a result that arrives after a stop, or in a later run,
    // reaches neither the observer nor the machine.
    if (!self || !self->started_ || !self->ready_ || self->generation_ != g) co_return false;
    if (failure) {
        if (self->onObservation) self->onObservation(MountTableObservation::failure(failure));
        self->apply(ReconnectInput::mountStatusFailed());
        co_return false;
    }
    // The observer gets the records first, both so that it knows the table before the statuses
    // drawn from it change and because the next line moves the records away.
    if (self->onObservation) self->onObservation(MountTableObservation::success(records));
    self->apply(ReconnectInput::observed(std::move(records)));
    co_return true;
}

// --- Start and stop -------------------------------------------------------------------------

Task<> ReconnectionController::start(LibraryDocument document) {
    // The task gets a weak reference, so holding or awaiting it does not keep the controller
    // alive. libraryCommitted(), pause() and resume() work the same way.
    return startTask(weak_from_this(), std::move(document));
}

Task<> ReconnectionController::startTask(Weak weak, LibraryDocument document) {
    const std::stop_token token = co_await currentStopToken();
    TaskHandle step;
    std::uint64_t g = 0;
    {
        auto self = weak.lock();
        if (!self || self->started_ || token.stop_requested()) co_return;
        self->started_ = true;
        self->ready_ = false;
        // stop() raises the number too. A task begun in run 3 finds 4 after the stop and 5 after
        // the next start, and gives up in both cases.
        g = ++self->generation_;
        self->document_ = std::move(document);
        self->publishedStatusVersion_.reset();
        // The load joins the persistence chain, so saves still pending from an earlier pause or
        // resume finish before the store is read.
        step = self->enqueuePersistence(prepareMachine(weak, g));
    }
    co_await step.completion();
    {
        auto self = weak.lock();
        if (!self || !self->started_ || self->generation_ != g) co_return;
        // Without the pause state no machine is built, so shares the user had paused are not
        // mounted by mistake. ready_ stays false and inputs are dropped, while started_ stays
        // true: another start() does nothing until stop() has been called.
        if (step.error()) {
            self->setStorageWarning(
                "Automatic reconnection is disabled because pause state could not be read. " +
                describeError(step.error()));
            self->machine_.reset();
            std::map<Uuid, ReconnectStatus> disabled;
            for (const Share& share : self->document_.shares) {
                disabled.emplace(share.id, share.autoReconnect
                                               ? ReconnectStatus::needsAttention(
                                                     ConnectionEventReason::configuration)
                                               : ReconnectStatus::off());
            }
            self->publishedStatusVersion_.reset();
            self->statuses.set(std::move(disabled));
            self->changed();
            co_return;
        }
    }
    // prepareMachine() publishes nothing itself; the result of this first read, good or failed, is
    // the input that brings out the new machine's statuses.
    co_await refreshMounts(weak);
}

Task<> ReconnectionController::prepareMachine(Weak weak, std::uint64_t g) {
    // Forced, so each start reads the store again even when an earlier run left its state in
    // memory. An error leaves through the step's handle and is dealt with in startTask().
    co_await loadIntents(weak, true);
    auto self = weak.lock();
    if (!self || !self->started_ || self->generation_ != g) co_return;
    std::set<Uuid> ids;
    for (const Share& share : self->document_.shares) ids.insert(share.id);
    // Only the set in memory is trimmed; the stored one is left for reconcilePauseState() at the
    // next library commit.
    std::erase_if(self->paused_, [&](const Uuid& id) { return !ids.contains(id); });
    // A new run records its retries afresh, even one whose date equals the last one recorded in
    // the previous run.
    self->recordedRetries_.clear();
    self->machine_.emplace(self->gatedDocument(), self->paused_);
    self->ready_ = true;
    self->setStorageWarning(std::nullopt);
}

void ReconnectionController::stop() {
    if (!started_) return;
    // Has to come before the flags change, since handle() drops inputs once ready_ is false. The
    // timer is cancelled afterwards because the effects of this input are carried out as well.
    handle(ReconnectInput::stop());
    started_ = false;
    ready_ = false;
    ++generation_;
    timer_.cancel();
    timer_ = TaskHandle();
    timerID_.reset();
    gateNotification_.cancel();
    gateNotification_ = TaskHandle();
    for (const auto& [id, attempt] : activeAttempts_) invalidatedAttempts_.insert(id);
}

// --- Pause state ----------------------------------------------------------------------------

Task<> ReconnectionController::loadIntents(Weak weak, bool force) {
    std::shared_ptr<ReconnectIntentStoring> intents;
    {
        auto self = weak.lock();
        // Raised instead of returning quietly, so that the calling step ends here and does not go
        // on to save without a loaded state.
        if (!self) throw CancellationError();
        if (!force && self->intentState_) co_return;
        intents = self->services_.intents;
    }
    auto loading = offload([intents] { return intents->load(); });
    std::set<Uuid> loaded = co_await loading;
    auto self = weak.lock();
    if (!self) throw CancellationError();
    // Pauses made while the store was being read are merged in, not overwritten: with A in the
    // store and B paused meanwhile, both sets end up holding A and B.
    std::set<Uuid> state = loaded;
    state.insert(self->paused_.begin(), self->paused_.end());
    self->intentState_ = std::move(state);
    self->paused_.insert(loaded.begin(), loaded.end());
}

namespace {

Task<> afterPrevious(TaskHandle previous, Task<> step) {
    // Whatever the previous step's outcome, this one runs after it.
    co_await previous.completion();
    co_await step;
}

}  // namespace

TaskHandle ReconnectionController::enqueuePersistence(Task<> step) {
    // The old tail is handed over before the new one replaces it, which forms the chain. As each
    // step runs alone, it may read intentState_, wait for a save and write it back without another
    // step changing it in between.
    persistence_ = spawn(executor_, afterPrevious(persistence_, std::move(step)));
    return persistence_;
}

bool ReconnectionController::isCurrentIntentVersion(const Uuid& shareID,
                                                    std::uint64_t version) const {
    const auto found = intentVersions_.find(shareID);
    return found != intentVersions_.end() && found->second == version;
}

std::optional<Uuid> ReconnectionController::runningAttempt(const Uuid& shareID) const {
    for (const auto& [id, attempt] : activeAttempts_) {
        if (attempt.share.id == shareID) return id;
    }
    return std::nullopt;
}

std::optional<ReconnectAttemptResult> ReconnectionController::endedAttempt(
    const Uuid& shareID, const Uuid& attemptID) const {
    const auto ended = endedAttempts_.find(shareID);
    // Only the latest ended attempt of a share is kept, so asking for the first one after the
    // second has ended gives nothing.
    if (ended == endedAttempts_.end() || ended->second.first != attemptID) return std::nullopt;
    return ended->second.second;
}

Task<> ReconnectionController::libraryCommitted(LibraryDocument document) {
    return libraryCommittedTask(weak_from_this(), std::move(document));
}

Task<> ReconnectionController::libraryCommittedTask(Weak weak, LibraryDocument document) {
    TaskHandle step;
    {
        auto self = weak.lock();
        if (!self) co_return;
        self->document_ = std::move(document);
        // The list of shares may differ although the machine's version has not moved, so the next
        // publish must not take the short path.
        self->publishedStatusVersion_.reset();
        // Dropped when the controller is not running, but the new document and the trimming of
        // pause state below take effect all the same.
        self->handle(ReconnectInput::libraryCommitted(self->gatedDocument()));
        std::set<Uuid> ids;
        for (const Share& share : self->document_.shares) ids.insert(share.id);
        std::erase_if(self->paused_, [&](const Uuid& id) { return !ids.contains(id); });
        std::erase_if(self->endedAttempts_,
                      [&](const auto& entry) { return !ids.contains(entry.first); });
        step = self->enqueuePersistence(reconcilePauseState(weak, std::move(ids)));
    }
    co_await step.completion();
    auto self = weak.lock();
    // A failure becomes a warning and is not passed on, because the library itself is already
    // committed. On success the step has dealt with the warning itself.
    if (!self || !step.error()) co_return;
    self->setStorageWarning(
        "Library changes were saved, but old reconnection pause state could not be removed. " +
        describeError(step.error()));
    self->changed();
}

Task<> ReconnectionController::reconcilePauseState(Weak weak, std::set<Uuid> ids) {
    co_await loadIntents(weak, false);
    std::set<Uuid> newState;
    std::shared_ptr<ReconnectIntentStoring> intents;
    {
        auto self = weak.lock();
        if (!self) throw CancellationError();
        if (self->intentState_) {
            for (const Uuid& id : *self->intentState_)
                if (ids.contains(id)) newState.insert(id);
        }
        // Trimmed a second time because loadIntents() may just have added stored identifiers of
        // shares that are no longer in the library.
        std::erase_if(self->paused_, [&](const Uuid& id) { return !ids.contains(id); });
        // Saves a write when no paused share has left: {A, B} with both still present stops here,
        // while {A, B} with only A left goes on to save {A}.
        if (self->intentState_ && *self->intentState_ == newState) co_return;
        self->intentState_ = newState;
        intents = self->services_.intents;
    }
    auto saving = offload([intents, newState] { intents->save(newState); });
    co_await saving;
    auto self = weak.lock();
    if (!self) co_return;
    self->setStorageWarning(std::nullopt);
    self->changed();
}

Task<> ReconnectionController::pause(std::vector<Share> shares) {
    return pauseTask(weak_from_this(), std::move(shares));
}

Task<> ReconnectionController::pauseTask(Weak weak, std::vector<Share> shares) {
    TaskHandle step;
    {
        auto self = weak.lock();
        if (!self) co_return;
        std::set<Uuid> ids;
        for (const Share& share : shares)
            if (share.autoReconnect) ids.insert(share.id);
        if (ids.empty()) co_return;
        self->paused_.insert(ids.begin(), ids.end());
        // One number covers the whole call, and each share remembers the last pause or resume that
        // named it. saveResume() uses this to spot a request that has been overtaken.
        const std::uint64_t revision = ++self->intentRevision_;
        for (const Uuid& id : ids) self->intentVersions_[id] = revision;
        // The machine is told before anything is saved, so a slow or failing store does not delay
        // the pause. When no run is active the input is dropped, but paused_ still reaches the
        // machine that the next start builds.
        self->handle(ReconnectInput::manualPause(ids));
        step = self->enqueuePersistence(savePause(weak, std::move(ids)));
    }
    co_await step.completion();
    rethrowIfFailed(step);
}

Task<> ReconnectionController::savePause(Weak weak, std::set<Uuid> ids) {
    std::exception_ptr failure;
    try {
        co_await loadIntents(weak, false);
        std::set<Uuid> state;
        std::shared_ptr<ReconnectIntentStoring> intents;
        {
            auto self = weak.lock();
            if (!self) throw CancellationError();
            // Added before the save and kept if it fails, so the next save carries it along: if
            // saving A fails and B is paused later, {A, B} is written.
            if (self->intentState_) self->intentState_->insert(ids.begin(), ids.end());
            self->paused_.insert(ids.begin(), ids.end());
            state = self->intentState_.value_or(std::set<Uuid>{});
            intents = self->services_.intents;
        }
        auto saving = offload([intents, state] { intents->save(state); });
        co_await saving;
    } catch (...) {
        failure = std::current_exception();
    }
    auto self = weak.lock();
    if (!self) {
        if (failure) std::rethrow_exception(failure);
        co_return;
    }
    // The failure was held back until here so that the warning is shown before pause() passes the
    // error to its caller.
    self->setStorageWarning(failure ? std::optional(pauseSaveWarning + describeError(failure))
                                    : std::nullopt);
    self->changed();
    if (failure) std::rethrow_exception(failure);
}

Task<> ReconnectionController::resume(std::vector<Share> shares) {
    return resumeTask(weak_from_this(), std::move(shares));
}

Task<> ReconnectionController::resumeTask(Weak weak, std::vector<Share> shares) {
    TaskHandle step;
    {
        auto self = weak.lock();
        if (!self) co_return;
        std::set<Uuid> ids;
        for (const Share& share : shares) {
            // Shares the gate refuses are left out and stay paused. A share whose automatic
            // reconnection is off is taken only if it is still marked as paused, so that the mark
            // can be removed.
            if (self->canMountShare(share) &&
                (share.autoReconnect || self->paused_.contains(share.id)))
                ids.insert(share.id);
        }
        if (ids.empty()) co_return;
        const std::uint64_t revision = ++self->intentRevision_;
        for (const Uuid& id : ids) self->intentVersions_[id] = revision;
        step = self->enqueuePersistence(saveResume(weak, std::move(ids), revision));
    }
    co_await step.completion();
    rethrowIfFailed(step);
    // The resume's events reach the log before the caller goes on to mount, so that the
    // activity reads in the order things happened.
    std::shared_ptr<SerialQueue> events;
    {
        auto self = weak.lock();
        if (!self) co_return;
        events = self->eventQueue_;
    }
    // An empty job on the serial queue runs only after all events queued before it, so its
    // completion means those have been recorded. The local reference keeps the queue alive if the
    // controller goes away during the wait.
    co_await on(*events, [] {});
}

Task<> ReconnectionController::saveResume(Weak weak, std::set<Uuid> ids, std::uint64_t revision) {
    std::exception_ptr failure;
    std::set<Uuid> newState;
    try {
        co_await loadIntents(weak, false);
        std::shared_ptr<ReconnectIntentStoring> intents;
        {
            auto self = weak.lock();
            if (!self) throw CancellationError();
            // Works on a copy, unlike savePause(): intentState_ takes over the shorter set only
            // once it has been stored, so a failed save leaves the shares paused.
            newState = self->intentState_.value_or(std::set<Uuid>{});
            for (const Uuid& id : ids) newState.erase(id);
            intents = self->services_.intents;
        }
        auto saving = offload([intents, newState] { intents->save(newState); });
        co_await saving;
    } catch (...) {
        failure = std::current_exception();
    }
    auto self = weak.lock();
    if (!self) {
        if (failure) std::rethrow_exception(failure);
        co_return;
    }
    if (failure) {
        // Nothing resumes: the shares stay paused in memory and in the store.
        self->setStorageWarning(pauseSaveWarning + describeError(failure));
        self->changed();
        std::rethrow_exception(failure);
    }
    self->intentState_ = newState;
    std::set<Uuid> current;
    // A share paused again during the save is skipped. If this resume has revision 5 and the new
    // pause of A revision 6, A stays in paused_, and the pause's own step, next in the chain, puts
    // A back in the store.
    for (const Uuid& id : ids)
        if (self->isCurrentIntentVersion(id, revision)) current.insert(id);
    for (const Uuid& id : current) self->paused_.erase(id);
    // Publishing here queues the resumed events before this step completes, which is what lets the
    // wait in resumeTask() cover them.
    self->handle(ReconnectInput::manualResume(current));
    self->setStorageWarning(std::nullopt);
    self->changed();
}

}  // namespace drivlet
