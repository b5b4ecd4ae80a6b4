/*
 * Settles which mounted volume stands for one share and loads data about it without blocking the
 * caller. Changes of the app model arrive as posted jobs that settle the selection again; a
 * changed selection renews the request generation, clears the old data and reloads the shown
 * section. Connection and process readings share one path: startRequest notes a fresh identifier,
 * runRequest hands the work to offload, and the result is published after generation, identifier
 * and mount state are checked again. Activity readings take a shorter path guarded by visibility
 * and generation. Cancelling is a request and not a guarantee, so the identifiers decide what may
 * be shown.
 */
#include "ui/share/share_inspector_model.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include "base/text.hpp"
#include "library/library_validation.hpp"
#include "library/mount_identity.hpp"
#include "library/share_matching.hpp"
#include "model/app_model.hpp"
#include "mount/inspect/connection_details_unsupported.hpp"
#include "reconnect/mount_table_observation.hpp"
#include "ui/share/empty_share_activity.hpp"

namespace drivlet {

namespace {

// Whether the error is one of type E.
template <class E>
bool isErrorOf(const std::exception_ptr& error) {
    // The error must not be null, since rethrowing an empty pointer is undefined; runRequest gets
    // here only after it has caught something. Types derived from E count as well, because the
    // handler catches by reference.
    try {
        std::rethrow_exception(error);
    } catch (const E&) {
        return true;
    } catch (...) {
        return false;
    }
}

// Whether a failed diagnostic tells of something that happened to the share, and so belongs in
// its activity. A cancelled request tells nothing; a system that cannot report a session at all
// fails the same way for every share on every look, which says nothing about this one: the
// inspector shows that sentence, and the activity stays the share's own story.
bool tellsOfTheShare(const std::exception_ptr& failure) {
    return !isErrorOf<CancellationError>(failure) &&
           !isErrorOf<ConnectionDetailsUnsupported>(failure);
}

// Sets the field only when the value differs, so that an unchanged sentence redraws nothing.
template <class T>
void assignIfChanged(Published<T>& field, T value) {
    if (field.value() != value) field.set(std::move(value));
}

// Records that mount this share's SMB share, for its account when they name one, at another path
// than the share's own, in the order of the records.
std::vector<MountRecord> mountedElsewhere(const Share& share,
                                          const std::vector<MountRecord>& records,
                                          const std::string& mountPath) {
    std::vector<MountRecord> elsewhere;
    for (const MountRecord& record : records)
        if (MountIdentity::matches(record, share) && record.path != mountPath)
            elsewhere.push_back(record);
    return elsewhere;
}

// Records at "/a" and "/b" give "/a, /b"; no records give an empty text.
std::string joinedPaths(const std::vector<MountRecord>& records) {
    std::string text;
    for (const MountRecord& record : records) {
        if (!text.empty()) text += ", ";
        text += record.path;
    }
    return text;
}

}  // namespace

// Names, by member pointers, the fields that belong to one kind of request, so that startRequest
// and runRequest serve connection details and process reports with the same code. Pointers to
// members, unlike references, stay harmless in a task that outlives the model: they are applied
// after the weak pointer has been locked.
template <class Result>
struct ShareInspectorModel::RequestSlot {
    Published<std::optional<Result>> ShareInspectorModel::*data;
    Published<std::optional<std::string>> ShareInspectorModel::*error;
    Uuid ShareInspectorModel::*request;
    TaskHandle ShareInspectorModel::*task;
    bool ShareInspectorModel::*failureRecorded;
    Published<bool> ShareInspectorModel::*offersRefresh = nullptr;  // none: always offered
};

std::string_view ShareInspectorModel::rawValue(Section section) {
    switch (section) {
        case Section::connection:
            return "Connection";
        case Section::activity:
            return "Activity";
        case Section::apps:
            return "Apps using this share";
    }
    // Reached only by a value outside the enumeration; the switch covers each named section.
    return "Connection";
}

// Compares the exact text, case included: "Activity" gives a section, "activity" gives none.
std::optional<ShareInspectorModel::Section> ShareInspectorModel::sectionFromRawValue(
    std::string_view text) {
    for (const Section section : allSections)
        if (rawValue(section) == text) return section;
    return std::nullopt;
}

// Subscribing has to wait until the shared pointer exists: inside the constructor weak_from_this()
// is still empty, and the jobs posted for app model changes would never find the model.
std::shared_ptr<ShareInspectorModel> ShareInspectorModel::make(const Uuid& shareID,
                                                               const std::shared_ptr<AppModel>& app,
                                                               Section startSection) {
    auto model = std::make_shared<ShareInspectorModel>(Private{}, shareID, app, startSection);
    model->subscribe(app);
    return model;
}

// The app model is captured weakly and asked again on each call, while the services are taken once
// and kept. The activity service is replaced by an empty one when absent, so the activity tasks
// call it unchecked; the other two may be null, which the refresh methods test. The executor is
// held by reference and must outlive the model.
ShareInspectorModel::ShareInspectorModel(Private, const Uuid& shareID,
                                         const std::shared_ptr<AppModel>& app, Section startSection)
    : section(startSection),
      shareID(shareID),
      executor_(app->executor()),
      clock_(app->continuousClock()),
      state_([weak = std::weak_ptr<AppModel>(app), shareID] {
          const auto app = weak.lock();
          // With the app model gone the state has no share, so no record can be selected.
          if (!app) return State{};
          State state;
          for (const Share& share : app->library->shares) {
              if (share.id == shareID) {
                  state.share = share;
                  break;
              }
          }
          state.records = app->mountRecords.value();
          state.statusAvailable = !app->statusError->has_value();
          return state;
      }),
      knownShares_([weak = std::weak_ptr<AppModel>(app)] {
          const auto app = weak.lock();
          return app ? app->library->shares : std::vector<Share>{};
      }),
      diagnostics_(app->diagnostics),
      processInspector_(app->processInspector),
      activity_(app->activity ? app->activity : std::make_shared<EmptyShareActivity>()),
      onDiagnosticFailure_(
          [weak = std::weak_ptr<AppModel>(app)](const Uuid& id, ConnectionEventReason reason) {
              if (const auto app = weak.lock()) app->recordDiagnosticFailure(id, reason);
          }) {}

void ShareInspectorModel::subscribe(const std::shared_ptr<AppModel>& app) {
    // Every published field announces its changes through the one signal. The connections live
    // exactly as long as the model, so they may refer to it directly.
    const auto announce = [this](const auto&) { objectWillChange.emit(); };
    subscriptions_.push_back(details.subscribe(announce));
    subscriptions_.push_back(processes.subscribe(announce));
    subscriptions_.push_back(events.subscribe(announce));
    subscriptions_.push_back(connectionError.subscribe(announce));
    subscriptions_.push_back(offersConnectionRefresh.subscribe(announce));
    subscriptions_.push_back(processError.subscribe(announce));
    subscriptions_.push_back(activityWarning.subscribe(announce));
    subscriptions_.push_back(explanation.subscribe(announce));
    subscriptions_.push_back(selectedRecord.subscribe(announce));
    subscriptions_.push_back(isVisible.subscribe(announce));
    subscriptions_.push_back(section.subscribe(announce));
    subscriptions_.push_back(selectedEventID.subscribe(announce));

    // The app model tells its subscribers before it stores a value, and nothing at the time of
    // subscribing; each notification becomes one job that runs once the new value is stored.
    const auto follow = [weak = weak_from_this(), &executor = executor_](const auto&) {
        executor.post([weak] {
            if (const auto self = weak.lock()) self->appModelChanged();
        });
    };
    subscriptions_.push_back(app->mountRecords.subscribe(follow));
    subscriptions_.push_back(app->library.subscribe(follow));
    subscriptions_.push_back(app->statusError.subscribe(follow));
}

// Several notifications may post several jobs, so this must be cheap to repeat: a run that leaves
// the selection as it was stops at the comparison. Nothing is missed while hidden, because start()
// settles the selection itself.
void ShareInspectorModel::appModelChanged() {
    if (!isVisible.value()) return;
    // A copy, since updateSelection() overwrites the field it is compared with.
    const std::optional<MountRecord> previous = selectedRecord.value();
    updateSelection();
    if (selectedRecord.value() == previous) return;
    if (section.value() == Section::connection) refreshConnection();
    if (section.value() == Section::apps) refreshProcesses();
}

// Selects a record only when the mount status is known, exactly one record matches and its account
// is confirmed as this share's alone. Every refresh of a diagnostic section runs it first, so it
// must leave requests and data untouched when the selection stays the same.
void ShareInspectorModel::updateSelection() {
    const State state = state_();
    const std::vector<Share> shares = knownShares_();
    std::vector<MountRecord> candidates;
    if (state.share) candidates = matchingMountRecords(*state.share, shares, state.records);
    std::optional<MountRecord> selection;
    // The share can be dereferenced here because candidates stay empty without one; the size test
    // has to come before the account test.
    if (state.statusAvailable && candidates.size() == 1 &&
        confirmsUniqueAccount(candidates.front(), *state.share, shares))
        selection = candidates.front();

    if (selection != selectedRecord.value()) {
        // Data of the former record must not stand beside the new one. Renewing the identifiers
        // makes late results fail their checks, even if the cancelled work still finishes. The
        // connection handle is emptied too, because the refresh loop takes a set handle for a
        // reading in flight.
        requestGeneration_ = Uuid::random();
        connectionRequest_ = Uuid::random();
        processRequest_ = Uuid::random();
        connectionTask_.cancel();
        processTask_.cancel();
        connectionTask_ = TaskHandle();
        details.set(std::nullopt);
        processes.set(std::nullopt);
        connectionError.set(std::nullopt);
        assignIfChanged(offersConnectionRefresh, true);
        processError.set(std::nullopt);
        // The new record starts with a clean slate, so its first telling failure is recorded even
        // if the former record's failure already was.
        connectionFailureRecorded_ = false;
        processFailureRecorded_ = false;
        selectedRecord.set(selection);
    }

    // The first cause that applies wins, from the most general to the most particular. The
    // sentence stays empty when the selected record is mounted at the requested path, which clears
    // an earlier explanation.
    std::optional<std::string> sentence;
    // clang-format off
    if (!state.share) {
        sentence = "This share was removed from the library. Its recent activity is still available.";
    } else if (!state.statusAvailable) {
        sentence = "Mount status is unavailable. Refresh status to inspect this connection.";
    } else if (candidates.size() >= 2) {
        sentence = "Several volumes match this share. Unmount the intended volume in the file manager before inspecting it.";
    } else {
        const std::string mountPath = LibraryValidation::requestedPath(*state.share);
        // Status is known to be available in this branch, so a single candidate without a
        // selection means that confirmsUniqueAccount refused it.
        if (candidates.size() == 1 && !selection) {
            sentence = "The system could not confirm a unique account for this volume. Connection and app inspection are unavailable.";
        } else if (selection && selection->path != mountPath) {
            sentence = "This share is mounted at " + selection->path + ", while the selected path is " + mountPath + ". It stays connected until you unmount it.";
        } else if (candidates.empty()) {
            const auto elsewhere = mountedElsewhere(*state.share, state.records, mountPath);
            if (!elsewhere.empty()) {
                sentence = "This share is mounted at " + joinedPaths(elsewhere) + ", but not at the selected path " + mountPath + ". Existing mounts will stay connected.";
            } else {
                sentence = "The selected path " + mountPath + " is not mounted. Recent activity is still available.";
            }
        }
    }
    // clang-format on
    assignIfChanged(explanation, std::move(sentence));
}

// The share passed in must be the inspected one, as the claimants are compared with shareID. A
// record without a user name can never be confirmed.
bool ShareInspectorModel::confirmsUniqueAccount(const MountRecord& record, const Share& share,
                                                const std::vector<Share>& shares) const {
    if (!record.username || record.username->empty()) return false;
    if (!text::canonicallyEqual(MountIdentity::foldedAccount(*record.username),
                                MountIdentity::foldedAccount(share.username)))
        return false;
    // A share whose identity the record does not match cannot claim it, so only those that do
    // are asked; this keeps a large library from being matched against itself share by share.
    const std::vector<MountRecord> only{record};
    // Each share is offered this record alone and claims it when the matching returns it.
    std::vector<Uuid> claimants;
    for (const Share& candidate : shares) {
        if (!MountIdentity::matches(record, candidate)) continue;
        if (matchingMountRecords(candidate, shares, only) == only)
            claimants.push_back(candidate.id);
    }
    // Exactly one claimant is accepted: with shares A and B both claiming, {A, B} differs from
    // {A}, and an empty list fails as well.
    return claimants == std::vector<Uuid>{shareID};
}

// Asks the app model anew and does not rely on selectedRecord alone, which can lag behind until
// the posted job has run. The generation also catches a sheet that was hidden and shown again in
// between, where the record may be equal but the request is old.
bool ShareInspectorModel::isCurrentResult(const Uuid& generation, const MountRecord& record) const {
    if (!isVisible.value()) return false;
    if (requestGeneration_ != generation) return false;
    if (!selectedRecord.value() || *selectedRecord.value() != record) return false;
    const State state = state_();
    if (!state.share || state.share->id != shareID || !state.statusAvailable) return false;
    const std::vector<Share> shares = knownShares_();
    if (!confirmsUniqueAccount(record, *state.share, shares)) return false;
    // Comparing the whole list refuses the result when a second matching volume has appeared
    // meanwhile.
    return matchingMountRecords(*state.share, shares, state.records) ==
           std::vector<MountRecord>{record};
}

void ShareInspectorModel::start() {
    if (isVisible.value()) return;
    // stop() leaves the data in place, and updateSelection() clears nothing when the record is
    // unchanged, so old readings are dropped here.
    details.set(std::nullopt);
    processes.set(std::nullopt);
    // Has to precede the loading below, since each refresh method returns at once while the model
    // is hidden.
    isVisible.set(true);
    updateSelection();
    // Comes after the selection is settled: a changed selection renews the generation, and a
    // reading started under the former one would be discarded.
    refreshActivity();
    if (section.value() == Section::connection) refreshConnection();
    if (section.value() == Section::apps) refreshProcesses();
    timer_ = spawn(executor_, runRefreshLoop(weak_from_this(), clock_));
}

void ShareInspectorModel::stop() {
    // Hiding and renewing the identifiers refuse results already on their way. The handles are
    // emptied besides being cancelled, so that isReadingConnection() turns false and the loop of a
    // later start() isn't held up by an old reading.
    isVisible.set(false);
    requestGeneration_ = Uuid::random();
    connectionRequest_ = Uuid::random();
    processRequest_ = Uuid::random();
    for (TaskHandle* task : {&connectionTask_, &processTask_, &timer_}) {
        task->cancel();
        *task = TaskHandle();
    }
}

// Leaving a diagnostic section cancels its reading and renews its identifier, so a late result is
// dropped; data already published stays. Choosing the current section again just refreshes it.
// While hidden only the section changes, and start() loads it later.
void ShareInspectorModel::select(Section newSection) {
    if (section.value() == Section::connection && newSection != Section::connection) {
        connectionTask_.cancel();
        connectionTask_ = TaskHandle();
        connectionRequest_ = Uuid::random();
    }
    if (section.value() == Section::apps && newSection != Section::apps) {
        processTask_.cancel();
        processRequest_ = Uuid::random();
    }
    section.set(newSection);
    switch (newSection) {
        case Section::connection:
            refreshConnection();
            break;
        case Section::activity:
            refreshActivity();
            break;
        case Section::apps:
            refreshProcesses();
            break;
    }
}

// Settles the selection first, so that the reading is made for the record mounted now. Without a
// record or a service it returns and leaves the error field alone.
void ShareInspectorModel::refreshConnection() {
    if (!isVisible.value()) return;
    updateSelection();
    if (!selectedRecord.value() || !diagnostics_) return;
    startRequest<ConnectionDetails>(
        RequestSlot<ConnectionDetails>{
            &ShareInspectorModel::details, &ShareInspectorModel::connectionError,
            &ShareInspectorModel::connectionRequest_, &ShareInspectorModel::connectionTask_,
            &ShareInspectorModel::connectionFailureRecorded_,
            &ShareInspectorModel::offersConnectionRefresh},
        [service = diagnostics_](const MountRecord& record, std::stop_token stop) {
            return service->details(record, std::move(stop));
        });
}

void ShareInspectorModel::refreshProcesses() {
    if (!isVisible.value()) return;
    updateSelection();
    if (!selectedRecord.value() || !processInspector_) return;
    // This slot names no refresh flag, so runRequest skips that step for process reports. The work
    // holds the service by shared pointer, which keeps it alive even if the model goes first.
    startRequest<BusyProcessReport>(
        RequestSlot<BusyProcessReport>{
            &ShareInspectorModel::processes, &ShareInspectorModel::processError,
            &ShareInspectorModel::processRequest_, &ShareInspectorModel::processTask_,
            &ShareInspectorModel::processFailureRecorded_},
        [service = processInspector_](const MountRecord& record, std::stop_token stop) {
            return service->inspect(record, std::move(stop));
        });
}

// A record must be selected, which both callers check, because the optional is dereferenced
// unchecked. The new identifier is stored before the task is spawned, so the older request of this
// kind is already out of date by then.
template <class Result>
void ShareInspectorModel::startRequest(
    const RequestSlot<Result>& slot,
    std::function<Result(const MountRecord&, std::stop_token)> work) {
    const Uuid generation = requestGeneration_;
    const MountRecord record = *selectedRecord.value();
    const Uuid request = Uuid::random();
    this->*slot.request = request;
    (this->*slot.task).cancel();
    this->*slot.task = spawn(executor_, runRequest<Result>(weak_from_this(), slot, generation,
                                                           request, record, std::move(work)));
}

// Everything the work needs is passed by value, since the model may be gone before it ends.
template <class Result>
Task<> ShareInspectorModel::runRequest(
    Weak weak, RequestSlot<Result> slot, Uuid generation, Uuid request, MountRecord record,
    std::function<Result(const MountRecord&, std::stop_token)> work) {
    if (weak.expired()) co_return;
    std::optional<Result> result;
    std::exception_ptr failure;
    try {
        auto reading =
            offload([work, record](std::stop_token stop) { return work(record, std::move(stop)); });
        result = co_await reading;
    } catch (...) {
        failure = std::current_exception();
    }
    // Locked only after the wait, so a slow reading does not keep the model alive.
    const auto self = weak.lock();
    if (!self) co_return;
    ShareInspectorModel& model = *self;
    const bool current =
        model.isCurrentResult(generation, record) && model.*slot.request == request;
    if (current && result) {
        (model.*slot.data).set(std::move(result));
        (model.*slot.error).set(std::nullopt);
        if (slot.offersRefresh) assignIfChanged(model.*slot.offersRefresh, true);
        // Arms the recording again: of readings that fail, fail, succeed and fail, the first and
        // the fourth are recorded, the second is not.
        model.*slot.failureRecorded = false;
    } else if (current) {
        (model.*slot.data).set(std::nullopt);
        // Asking again cannot mend a system that cannot report a session at all.
        if (slot.offersRefresh)
            assignIfChanged(model.*slot.offersRefresh,
                            !isErrorOf<ConnectionDetailsUnsupported>(failure));
        (model.*slot.error).set(describeError(failure));
        // With the refresh loop a lasting failure returns every few seconds; the flag keeps it to
        // one entry. A failure that does not tell of the share leaves the flag unset, so a later
        // one that does is still recorded.
        if (!(model.*slot.failureRecorded) && tellsOfTheShare(failure)) {
            model.*slot.failureRecorded = true;
            model.onDiagnosticFailure_(model.shareID,
                                       ConnectionEventReason::mountStatusUnavailable);
        }
    }
    // Runs for refused results too; otherwise the handle would stay set and the refresh loop would
    // keep skipping. A superseded request must not clear it, as the handle then belongs to its
    // successor.
    if (model.*slot.request == request) model.*slot.task = TaskHandle();
}

void ShareInspectorModel::refreshActivity() {
    if (!isVisible.value()) return;
    // Not stored and never cancelled: the generation alone decides whether its result shows.
    (void)spawn(executor_,
                runActivityRefresh(weak_from_this(), activity_, shareID, requestGeneration_));
}

// Events and warning are published together or not at all: a failure of either reading ends the
// task first. Overlapping refreshes of one generation all apply, in the order in which they
// finish.
Task<> ShareInspectorModel::runActivityRefresh(Weak weak,
                                               std::shared_ptr<ShareActivityServing> activity,
                                               Uuid shareID, Uuid generation) {
    if (weak.expired()) co_return;
    std::vector<ConnectionEvent> fetched;
    std::optional<std::string> warning;
    try {
        auto fetching = offload([activity, shareID] { return activity->fetchEvents(shareID); });
        fetched = co_await fetching;
        auto reading = offload([activity] { return activity->currentWarning(); });
        warning = co_await reading;
    } catch (...) {
        // The log is best effort; a read that fails leaves what is shown.
        co_return;
    }
    const auto self = weak.lock();
    if (!self || !self->isVisible.value() || self->requestGeneration_ != generation) co_return;
    // The service's order is turned round to get the newest first: e1, e2, e3 becomes e3, e2, e1.
    std::reverse(fetched.begin(), fetched.end());
    self->events.set(std::move(fetched));
    self->activityWarning.set(std::move(warning));
}

Task<> ShareInspectorModel::clearActivity() {
    return runClear(weak_from_this(), activity_, shareID);
}

// Unlike the refreshes, this does not look for the model before the work: the events are cleared
// even if the inspector is gone, and only the follow-up needs it.
Task<> ShareInspectorModel::runClear(Weak weak, std::shared_ptr<ShareActivityServing> activity,
                                     Uuid shareID) {
    std::exception_ptr failure;
    try {
        auto clearing = offload([activity, shareID] { activity->clearEvents(shareID); });
        co_await clearing;
    } catch (...) {
        failure = std::current_exception();
    }
    const auto self = weak.lock();
    if (!self) co_return;
    if (failure) {
        self->activityWarning.set(describeError(failure));
        // Stops before the reload, which would replace this sentence with the service's own
        // warning.
        co_return;
    }
    // The selected event was among those just removed.
    self->selectedEventID.set(std::nullopt);
    self->refreshActivity();
}

Task<> ShareInspectorModel::resetActivityStore() {
    return runReset(weak_from_this(), activity_);
}

// Holds the service itself, so the reset does not depend on the model either; on failure the
// reload is left out for the same reason as in runClear.
Task<> ShareInspectorModel::runReset(Weak weak, std::shared_ptr<ShareActivityServing> activity) {
    std::exception_ptr failure;
    try {
        auto resetting = offload([activity] { activity->resetStore(); });
        co_await resetting;
    } catch (...) {
        failure = std::current_exception();
    }
    const auto self = weak.lock();
    if (!self) co_return;
    if (failure) {
        self->activityWarning.set(describeError(failure));
        co_return;
    }
    self->refreshActivity();
}

Task<> ShareInspectorModel::runRefreshLoop(Weak weak, std::shared_ptr<const Clock> clock) {
    // The token of this very task, which stop() cancels through timer_.
    const std::stop_token token = co_await currentStopToken();
    while (!token.stop_requested()) {
        try {
            auto waiting = sleep(*clock, refreshInterval);
            co_await waiting;
        } catch (const CancellationError&) {
            // Cancelled during the sleep, the loop ends at once and does not wait out the
            // interval.
            co_return;
        }
        {
            // The strong reference lives only in this block; held across the next sleep, it would
            // keep a closed inspector alive.
            const auto self = weak.lock();
            if (!self || !self->isVisible.value()) co_return;
            // A new request would cancel the running one, so slow readings might never finish. If
            // a reading started at a tick takes 12 seconds, the ticks after 5 and 10 seconds are
            // skipped and the one after 15 asks again. In other sections the loop just keeps
            // ticking.
            if (self->section.value() == Section::connection && !self->connectionTask_)
                self->refreshConnection();
        }
    }
}

}  // namespace drivlet
