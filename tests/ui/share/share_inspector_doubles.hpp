/*
 * Code under test reaches the two service doubles through details() or inspect(); both pass into
 * call(), which logs the record, waits while requests are held and then runs the current script.
 * The test steers from its own side through hold(), release(), letGo() and script(), and watches
 * calls() and waiting() to learn how far a request has come. One mutex per double guards its
 * state, so requests may arrive on other threads than the test's. The activity log never waits:
 * its methods work on a vector under a lock, and a scripted failure is thrown before anything is
 * changed.
 */
#pragma once
// Services of the share inspector for tests: connection diagnostics and process inspection whose
// requests the test holds and releases one by one, and an activity log in memory.

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "library/pondrix_error.hpp"
#include "mount/inspect/busy_process_inspecting.hpp"
#include "mount/inspect/connection_diagnostics_serving.hpp"
#include "reconnect/share_activity_serving.hpp"

namespace drivlet::testing {

// Answers requests through a script; while held, each request waits until the test releases
// it by its arrival number (from 0) or lets everything go. A result may arrive after its task
// was cancelled, as a slow service's does, unless the service honours cancellation.
template <class Result>
class HeldRequests {
  public:
    // The answer to a request, given its arrival number.
    using Answer = std::function<Result(const MountRecord&, int arrival)>;

    explicit HeldRequests(Answer answer) : answer_(std::move(answer)) {}

    // The script is read when a request is freed, not when it arrives, so a request already
    // waiting gets the answer set here.
    void script(Answer answer) {
        std::lock_guard lock(mutex_);
        answer_ = std::move(answer);
    }
    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void letGo() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        wake_.notify_all();
    }
    // The number stays in the set, so a release may come before its request: release(1) lets the
    // second request pass without waiting, even while others are held.
    void release(int arrival) {
        {
            std::lock_guard lock(mutex_);
            released_.insert(arrival);
        }
        wake_.notify_all();
    }
    void honourCancellation() {
        std::lock_guard lock(mutex_);
        honoursCancellation_ = true;
    }
    // Counts arrivals, including requests still waiting or cancelled, since the records are never
    // removed.
    int calls() const {
        std::lock_guard lock(mutex_);
        return static_cast<int>(records_.size());
    }
    // Falls before the script runs, so 0 means that requests were freed, not that their results
    // have been delivered; tests settle the executor after waiting for it.
    int waiting() const {
        std::lock_guard lock(mutex_);
        return waiting_;
    }
    std::vector<MountRecord> records() const {
        std::lock_guard lock(mutex_);
        return records_;
    }

  protected:
    Result call(const MountRecord& record, std::stop_token stop) {
        Answer answer;
        int arrival = 0;
        {
            std::unique_lock lock(mutex_);
            arrival = static_cast<int>(records_.size());
            records_.push_back(record);
            ++waiting_;
            const auto free = [&] { return !held_ || released_.contains(arrival); };
            // The wait returns false only if a stop was requested while the request was still
            // held; one that is both released and cancelled gets its answer. The flag is read once
            // per request, so set it before the request arrives.
            if (honoursCancellation_ && !wake_.wait(lock, stop, free)) {
                --waiting_;
                throw CancellationError();
            }
            // Without honoured cancellation this is the only wait and it ignores the stop token.
            // After an honoured one it returns at once, as the lock was kept and the request is
            // still free.
            wake_.wait(lock, free);
            --waiting_;
            // Copied under the lock and run outside it, so a script may throw, take its time or
            // call back into this object without a deadlock.
            answer = answer_;
        }
        return answer(record, arrival);
    }

  private:
    mutable std::mutex mutex_;
    // The wait that takes a stop token exists only on the _any variant.
    std::condition_variable_any wake_;
    Answer answer_;
    bool held_ = false;
    bool honoursCancellation_ = false;
    std::set<int> released_;
    int waiting_ = 0;
    std::vector<MountRecord> records_;
};

// Details of the record, captured at the arrival number.
inline ConnectionDetails detailsOf(const MountRecord& record, int arrival) {
    ConnectionDetails details;
    details.record = record;
    details.capturedAt = arrival;
    return details;
}

class ScriptedDiagnostics final : public ConnectionDiagnosticsServing,
                                  public HeldRequests<ConnectionDetails> {
  public:
    ScriptedDiagnostics() : HeldRequests(detailsOf) {}
    ConnectionDetails details(const MountRecord& record, std::stop_token stop) override {
        return call(record, std::move(stop));
    }
};

class ScriptedProcesses final : public BusyProcessInspecting,
                                public HeldRequests<BusyProcessReport> {
  public:
    ScriptedProcesses()
        : HeldRequests([](const MountRecord& record, int arrival) {
              // The pid carries the arrival number, so a test can tell whose answer is shown:
              // arrival 1 gives 101.
              return BusyProcessReport{{BusyProcess{100 + arrival, "Preview", {record.path}}},
                                       false};
          }) {}
    BusyProcessReport inspect(const MountRecord& record, std::stop_token stop) override {
        return call(record, std::move(stop));
    }
};

// An activity log in memory whose clear and reset can be made to fail.
class ScriptedActivity final : public ShareActivityServing {
  public:
    void add(ConnectionEvent event) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    void setWarning(std::optional<std::string> warning) {
        std::lock_guard lock(mutex_);
        warning_ = std::move(warning);
    }
    void failClear(std::optional<std::string> text) {
        std::lock_guard lock(mutex_);
        clearFailure_ = std::move(text);
    }
    void failReset(std::optional<std::string> text) {
        std::lock_guard lock(mutex_);
        resetFailure_ = std::move(text);
    }
    int fetches() const {
        std::lock_guard lock(mutex_);
        return fetches_;
    }

    std::vector<ConnectionEvent> fetchEvents(const Uuid& shareID) override {
        std::lock_guard lock(mutex_);
        ++fetches_;
        std::vector<ConnectionEvent> found;
        for (const ConnectionEvent& event : events_)
            if (event.shareID == shareID) found.push_back(event);
        return found;
    }
    void clearEvents(const Uuid& shareID) override {
        std::lock_guard lock(mutex_);
        // Thrown before the erase, so a failed clear leaves the events as they were. The failure
        // repeats until failClear(std::nullopt); a successful clear leaves the warning alone,
        // unlike resetStore().
        if (clearFailure_) throw PondrixError::message(*clearFailure_);
        std::erase_if(events_,
                      [&](const ConnectionEvent& event) { return event.shareID == shareID; });
    }
    std::optional<std::string> currentWarning() override {
        std::lock_guard lock(mutex_);
        return warning_;
    }
    void resetStore() override {
        std::lock_guard lock(mutex_);
        if (resetFailure_) throw PondrixError::message(*resetFailure_);
        events_.clear();
        warning_.reset();
    }

  private:
    mutable std::mutex mutex_;
    std::vector<ConnectionEvent> events_;
    std::optional<std::string> warning_;
    std::optional<std::string> clearFailure_;
    std::optional<std::string> resetFailure_;
    int fetches_ = 0;
};

inline ConnectionEvent eventOf(const Uuid& shareID, ConnectionEvent::Kind kind, double date,
                               ConnectionEvent::Source source = ConnectionEvent::Source::manual,
                               std::optional<ConnectionEventReason> reason = std::nullopt) {
    ConnectionEvent event;
    event.id = Uuid::random();
    event.shareID = shareID;
    event.date = date;
    event.kind = kind;
    event.source = source;
    event.reason = reason;
    return event;
}

}  // namespace drivlet::testing
