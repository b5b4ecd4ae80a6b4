#pragma once
// Doubles around the reconnection controller: a scripted mount service whose mounts can be held
// until the test lets them go, a pause-state store that can fail, and an event recorder. Their
// calls arrive on worker threads, so each keeps its state under a mutex.

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "library/library_validation.hpp"
#include "library/mount_failure.hpp"
#include "library/mount_serving.hpp"
#include "reconnect/connection_event_recording.hpp"
#include "reconnect/reconnect_intent_store_error.hpp"
#include "reconnect/reconnect_intent_storing.hpp"

namespace drivlet::testing {

// The record a successful mount of `share` leaves in the table.
inline MountRecord mountedRecord(const Share& share, std::string identifier = "0:77") {
    return MountRecord{share.server, share.shareName, share.username,
                       LibraryValidation::requestedPath(share), std::move(identifier)};
}

class ScriptedMounts final : public MountServing {
  public:
    // What the next mount returns instead of adding the share's record to the table.
    using MountScript = std::function<MountRecord(const Share&)>;

    void setTable(std::vector<MountRecord> records) {
        std::lock_guard lock(mutex_);
        table_ = std::move(records);
    }
    std::vector<MountRecord> table() const {
        std::lock_guard lock(mutex_);
        return table_;
    }
    // Reads throw `error` until it is cleared.
    void failReads(std::exception_ptr error) {
        std::lock_guard lock(mutex_);
        readError_ = std::move(error);
    }
    // The next mounts run `script` (which may throw) instead of mounting.
    void scriptMounts(MountScript script) {
        std::lock_guard lock(mutex_);
        mountScript_ = std::move(script);
    }
    // While held, every mount waits until let go, one per letGo().
    void holdMounts() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void letGo() {
        {
            std::lock_guard lock(mutex_);
            ++permits_;
        }
        wake_.notify_all();
    }
    void releaseAll() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        wake_.notify_all();
    }

    int reads() const {
        std::lock_guard lock(mutex_);
        return reads_;
    }
    int mountCalls() const {
        std::lock_guard lock(mutex_);
        return static_cast<int>(mounted_.size());
    }
    // "read", or "mount <share name>" and "mounted <share name>" around each mount, in order.
    std::vector<std::string> log() const {
        std::lock_guard lock(mutex_);
        return log_;
    }
    std::vector<MountInteraction> interactions() const {
        std::lock_guard lock(mutex_);
        return mounted_;
    }
    // Calls that have not returned yet.
    int busy() const {
        std::lock_guard lock(mutex_);
        return busy_;
    }

    std::vector<MountRecord> currentMounts(std::stop_token) override {
        std::lock_guard lock(mutex_);
        ++reads_;
        log_.push_back("read");
        if (readError_) std::rethrow_exception(readError_);
        return table_;
    }

    void prepareDirectories(const std::vector<Share>&, std::stop_token) override {
        throw std::logic_error("not used by reconnection");
    }

    MountRecord mount(const Share& share, std::stop_token stop) override {
        return mount(share, MountInteraction::manual, std::move(stop));
    }

    MountRecord mount(const Share& share, MountInteraction interaction, std::stop_token) override {
        std::unique_lock lock(mutex_);
        ++busy_;
        mounted_.push_back(interaction);
        log_.push_back("mount " + share.shareName);
        wake_.wait(lock, [&] { return !held_ || permits_ > 0; });
        if (held_) --permits_;
        log_.push_back("mounted " + share.shareName);
        --busy_;
        if (mountScript_) {
            MountScript script = mountScript_;
            lock.unlock();
            return script(share);
        }
        MountRecord record = mountedRecord(share);
        table_.push_back(record);
        return record;
    }

    void unmount(const MountRecord&, bool, std::stop_token) override {
        throw std::logic_error("not used by reconnection");
    }

    ConnectionTestResult testConnection(const Share&, const std::optional<SecretString>&,
                                        std::stop_token) override {
        throw std::logic_error("not used by reconnection");
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<MountRecord> table_;
    std::exception_ptr readError_;
    MountScript mountScript_;
    bool held_ = false;
    int permits_ = 0;
    int reads_ = 0;
    int busy_ = 0;
    std::vector<MountInteraction> mounted_;
    std::vector<std::string> log_;
};

class MemoryIntentStore final : public ReconnectIntentStoring {
  public:
    explicit MemoryIntentStore(std::set<Uuid> stored = {}) : stored_(std::move(stored)) {}

    void failLoads(bool fail) {
        std::lock_guard lock(mutex_);
        failLoads_ = fail;
    }
    void failSaves(bool fail) {
        std::lock_guard lock(mutex_);
        failSaves_ = fail;
    }
    std::set<Uuid> stored() const {
        std::lock_guard lock(mutex_);
        return stored_;
    }
    int loads() const {
        std::lock_guard lock(mutex_);
        return loads_;
    }
    int saves() const {
        std::lock_guard lock(mutex_);
        return saves_;
    }

    std::set<Uuid> load() override {
        std::lock_guard lock(mutex_);
        ++loads_;
        if (failLoads_) throw ReconnectIntentStoreError();
        return stored_;
    }
    void save(const std::set<Uuid>& paused) override {
        std::lock_guard lock(mutex_);
        ++saves_;
        if (failSaves_) throw Error("The disk is full.");
        stored_ = paused;
    }

  private:
    mutable std::mutex mutex_;
    std::set<Uuid> stored_;
    bool failLoads_ = false;
    bool failSaves_ = false;
    int loads_ = 0;
    int saves_ = 0;
};

class RecordingEvents final : public ConnectionEventRecording {
  public:
    void record(ConnectionEvent event) override {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    std::vector<ConnectionEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // The kinds recorded for the share, in order, as their texts.
    std::vector<std::string> kinds(const Uuid& shareID) const {
        std::vector<std::string> kinds;
        for (const ConnectionEvent& event : events())
            if (event.shareID == shareID) kinds.emplace_back(toString(event.kind));
        return kinds;
    }
    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return events_.size();
    }

  private:
    mutable std::mutex mutex_;
    std::vector<ConnectionEvent> events_;
};

}  // namespace drivlet::testing
