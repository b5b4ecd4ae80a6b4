// Mount-status refresh with its generation rules, the application of an observation (with the
// "disappeared" events of mounts that vanished), and the recording of connection events.

#include <algorithm>
#include <cstddef>
#include <exception>
#include <functional>
#include <string>
#include <unordered_set>
#include <utility>

#include "base/text.hpp"
#include "model/app_model.hpp"

namespace drivlet {

namespace {

const std::string kStatusUnavailable = "Mount status is unavailable: ";

std::size_t combined(std::size_t seed, std::string_view text) {
    return seed ^ (std::hash<std::string>{}(text::canonicalKey(text)) + 0x9e3779b97f4a7c15ull +
                   (seed << 6) + (seed >> 2));
}

// Records compare by all five fields under canonical equivalence; the hash reads the same five
// in the same form, so that equal records always meet.
struct RecordHash {
    std::size_t operator()(const MountRecord& record) const noexcept {
        std::size_t seed = combined(0, record.server);
        seed = combined(seed, record.shareName);
        seed = record.username ? combined(seed, *record.username) : seed ^ 0x5bd1e995u;
        seed = combined(seed, record.path);
        return combined(seed, record.identifier);
    }
};

// Byte for byte, unlike MountRecord's own comparison, which takes canonically equivalent
// spellings as equal: a list that is the same in this sense need not be stored again.
bool identicalRecords(const std::vector<MountRecord>& a, const std::vector<MountRecord>& b) {
    return std::equal(
        a.begin(), a.end(), b.begin(), b.end(), [](const MountRecord& x, const MountRecord& y) {
            return x.server == y.server && x.shareName == y.shareName && x.username == y.username &&
                   x.path == y.path && x.identifier == y.identifier;
        });
}

}  // namespace

Task<bool> AppModel::refreshMountStatus(bool applyIfSuperseded) {
    return refreshMountStatusTask(weak_from_this(), applyIfSuperseded);
}

Task<bool> AppModel::refreshMountStatusTask(Weak weak, bool applyIfSuperseded) {
    std::uint64_t g = 0;
    std::shared_ptr<MountServing> mounts;
    std::shared_ptr<SerialQueue> queue;
    bool onTableQueue = false;
    {
        auto self = weak.lock();
        if (!self) co_return false;
        g = ++self->refreshGeneration;
        mounts = self->mounts;
        queue = self->tableQueue_;
        // The thread kept for table reads takes one read at a time; a refresh that overlaps
        // one in flight reads on a thread of its own, so that neither waits for the other.
        onTableQueue = self->tableReadsInFlight_++ == 0;
    }
    const auto read = [mounts](std::stop_token stop) { return mounts->currentMounts(stop); };
    std::vector<MountRecord> records;
    std::exception_ptr failure;
    try {
        if (onTableQueue) {
            auto reading = on(*queue, read);
            records = co_await reading;
        } else {
            auto reading = offload(read);
            records = co_await reading;
        }
    } catch (...) {
        failure = std::current_exception();
    }

    auto self = weak.lock();
    if (!self) co_return false;
    --self->tableReadsInFlight_;
    if (g != self->refreshGeneration) {
        // Superseded by a newer refresh or by a stop.
        if (!applyIfSuperseded || g <= self->discardedRefreshGeneration) co_return false;
        if (g < self->appliedRefreshGeneration) co_return !self->statusError->has_value();
    }
    self->appliedRefreshGeneration = g;
    self->hasObservedMounts = true;
    self->readinessChanged_->emit();
    if (failure) {
        self->statusError.set(kStatusUnavailable + describeError(failure));
        self->reconnection->handle(ReconnectInput::mountStatusFailed());
        co_return false;
    }
    const auto observation = MountTableObservation::success(std::move(records));
    self->applyMountObservation(observation);
    self->reconnection->handle(ReconnectInput::observed(observation.records()));
    co_return true;
}

void AppModel::applyMountObservation(const MountTableObservation& observation) {
    if (!observation.succeeded()) {
        statusError.set(kStatusUnavailable + observation.errorDescription());
        return;
    }
    const std::vector<MountRecord>& current = observation.records();
    const std::vector<MountRecord>& previous = mountRecords.value();
    // The usual poll finds the table as it was: then nothing vanished and the records are not
    // written again, which would announce a change to every view. The first observation is
    // always stored, since it is what ends the wait for one.
    const bool unchanged = hasMountBaseline && identicalRecords(previous, current);

    // The vanished records are found before the new ones are stored, so that the previous
    // list need not be copied; the events start only once the records are in place.
    std::vector<ConnectionEvent> vanished;
    if (hasMountBaseline && !unchanged && previous != current) {
        const std::unordered_set<MountRecord, RecordHash> present(current.begin(), current.end());
        for (const MountRecord& record : previous) {
            if (present.contains(record) || expectedRemovals.contains(removalKey(record))) continue;
            const std::vector<Uuid> owners = sharesOwningVanishedRecord(record);
            if (owners.size() != 1) continue;
            ConnectionEvent event;
            event.id = Uuid::random();
            event.shareID = owners.front();
            event.date = clock->now().wall;
            event.source = ConnectionEvent::Source::system;
            event.kind = ConnectionEvent::Kind::disappeared;
            vanished.push_back(std::move(event));
        }
    }
    if (!unchanged) mountRecords.set(current);
    if (statusError->has_value()) statusError.set(std::nullopt);
    for (ConnectionEvent& event : vanished) startRecordingConnectionEvent(std::move(event));
    hasMountBaseline = true;

    if (!expectedRemovals.empty()) {
        std::unordered_set<std::string> keys;
        for (const MountRecord& record : current) keys.insert(removalKey(record));
        std::erase_if(expectedRemovals,
                      [&keys](const std::string& key) { return !keys.contains(key); });
    }
}

Task<> AppModel::recordConnectionEvent(ConnectionEvent event) {
    return recordConnectionEventTask(weak_from_this(), eventQueue_, eventRecorder, activity,
                                     std::move(event));
}

void AppModel::startRecordingConnectionEvent(ConnectionEvent event) {
    spawn(executor_, recordConnectionEvent(std::move(event)));
}

Task<> AppModel::recordConnectionEventTask(Weak weak, std::shared_ptr<SerialQueue> queue,
                                           std::shared_ptr<ConnectionEventRecording> recorder,
                                           std::shared_ptr<ShareActivityServing> activity,
                                           ConnectionEvent event) {
    // Recorded even when the model is gone by now: the log is the application's, not the
    // model's.
    auto recording = on(*queue, [recorder, event = std::move(event)]() mutable {
        recorder->record(std::move(event));
    });
    co_await recording;
    if (weak.expired()) co_return;
    std::optional<std::string> warning;
    if (activity) {
        try {
            auto reading = offload([activity] { return activity->currentWarning(); });
            warning = co_await reading;
        } catch (...) {
            // The reading side reports its trouble through the warning itself.
            co_return;
        }
    }
    if (auto self = weak.lock()) self->activityWarning.set(std::move(warning));
}

}  // namespace drivlet
