#pragma once
// The app model over a mount service that records every unmount and answers each one as the
// test scripted it for the volume's path: success (the row leaves the table), busy, another
// error, or a gate the test opens. Table reads can be held one by one.

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "library/pondrix_error.hpp"
#include "model/model_fixture.hpp"

namespace drivlet::testing {

class RecordingVolumes final : public MountServing {
  public:
    enum class Outcome { success, busy, failure, gate };

    inline static const std::string failureText = "The volume could not be unmounted.";

    void setTable(std::vector<MountRecord> records) {
        std::lock_guard lock(mutex_);
        table_ = std::move(records);
    }
    std::vector<MountRecord> table() const {
        std::lock_guard lock(mutex_);
        return table_;
    }
    // The next unmounts of the path answer with these outcomes in turn, then succeed.
    void script(const std::string& path, std::vector<Outcome> outcomes) {
        std::lock_guard lock(mutex_);
        auto& queue = scripts_[path];
        queue.insert(queue.end(), outcomes.begin(), outcomes.end());
    }
    // Lets every gated unmount succeed.
    void openGate() {
        {
            std::lock_guard lock(mutex_);
            gateOpen_ = true;
        }
        wake_.notify_all();
    }
    // "unmount <path>" or "force <path>" per call, in order.
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // From now on every table read waits for a permit.
    void holdReads() {
        std::lock_guard lock(mutex_);
        readsHeld_ = true;
    }
    void permitReads(int count) {
        {
            std::lock_guard lock(mutex_);
            readPermits_ += count;
        }
        wake_.notify_all();
    }
    void releaseReads() {
        {
            std::lock_guard lock(mutex_);
            readsHeld_ = false;
        }
        wake_.notify_all();
    }
    // Calls (reads or unmounts) waiting for the test.
    int waiting() const {
        std::lock_guard lock(mutex_);
        return waiting_;
    }
    // Table reads begun so far.
    int reads() const {
        std::lock_guard lock(mutex_);
        return reads_;
    }
    // After the next unmount returns, table reads are held.
    void holdReadsAfterNextUnmount() {
        std::lock_guard lock(mutex_);
        holdAfterUnmount_ = true;
    }

    std::vector<MountRecord> currentMounts(std::stop_token) override {
        std::unique_lock lock(mutex_);
        ++reads_;
        ++waiting_;
        wake_.wait(lock, [&] { return !readsHeld_ || readPermits_ > 0; });
        --waiting_;
        if (readsHeld_) --readPermits_;
        return table_;
    }
    void prepareDirectories(const std::vector<Share>&, std::stop_token) override {
        throw std::logic_error("not used by unmounting");
    }
    MountRecord mount(const Share&, std::stop_token) override {
        throw std::logic_error("not used by unmounting");
    }
    void unmount(const MountRecord& record, bool force, std::stop_token stop) override {
        std::unique_lock lock(mutex_);
        calls_.push_back((force ? "force " : "unmount ") + record.path);
        Outcome outcome = Outcome::success;
        if (auto found = scripts_.find(record.path);
            found != scripts_.end() && !found->second.empty()) {
            outcome = found->second.front();
            found->second.pop_front();
        }
        if (holdAfterUnmount_) {
            holdAfterUnmount_ = false;
            readsHeld_ = true;
        }
        switch (outcome) {
            case Outcome::busy:
                throw PondrixError::busy(record.path);
            case Outcome::failure:
                throw PondrixError::message(failureText);
            case Outcome::gate: {
                ++waiting_;
                std::stop_callback wakeOnStop(stop, [this] { wake_.notify_all(); });
                wake_.wait(lock, [&] { return gateOpen_ || stop.stop_requested(); });
                --waiting_;
                if (!gateOpen_) throw CancellationError();
                break;
            }
            case Outcome::success:
                break;
        }
        std::erase_if(table_, [&](const MountRecord& row) { return row.path == record.path; });
    }
    ConnectionTestResult testConnection(const Share&, const std::optional<SecretString>&,
                                        std::stop_token) override {
        throw std::logic_error("not used by unmounting");
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable_any wake_;
    std::vector<MountRecord> table_;
    std::map<std::string, std::deque<Outcome>> scripts_;
    std::vector<std::string> calls_;
    bool gateOpen_ = false;
    bool readsHeld_ = false;
    bool holdAfterUnmount_ = false;
    int readPermits_ = 0;
    int reads_ = 0;
    int waiting_ = 0;
};

// The model, not started, over RecordingVolumes and a library set directly.
class UnmountTest : public ModelTest {
  protected:
    UnmountTest() {
        model.reset();
        AppModel::Services s = services();
        s.mounts = volumes;
        model = AppModel::make(executor, s);
    }

    ~UnmountTest() override {
        model->cancelOperations();
        volumes->releaseReads();
        volumes->openGate();
        executor.runUntil([&] { return volumes->waiting() == 0 && model->operationTasks.empty(); });
    }

    void useLibrary(std::vector<Share> shares) {
        model->library.set(LibraryDocument(std::move(shares), {}));
    }

    // Unmounts and waits until the operation ended.
    void unmount(std::vector<Share> shares) {
        model->unmountShares(std::move(shares));
        ASSERT_TRUE(finished());
    }
    bool finished() {
        return waitFor([&] { return model->operationTasks.empty(); });
    }

    std::optional<MountOperationKind> kindOf(const Share& share) const {
        return model->operationCoordinator->kind(MountOperationKey(share));
    }
    bool barred(const Share& share) const {
        return model->operationCoordinator->isBarred(MountOperationKey(share));
    }
    // The unmount events of the share as "kind" or "kind reason", once `expected` of them were
    // recorded (and a moment later, so that an extra one shows).
    std::vector<std::string> unmountEvents(const Share& share, std::size_t expected) {
        std::vector<std::string> found;
        const auto collect = [&] {
            found.clear();
            for (const ConnectionEvent& event : events->events()) {
                if (event.shareID != share.id) continue;
                if (event.kind != ConnectionEvent::Kind::unmounting &&
                    event.kind != ConnectionEvent::Kind::unmounted &&
                    event.kind != ConnectionEvent::Kind::unmountFailed)
                    continue;
                EXPECT_EQ(event.source, ConnectionEvent::Source::manual);
                std::string text(toString(event.kind));
                if (event.reason) text += " " + std::string(toString(*event.reason));
                found.push_back(text);
            }
            return found.size() >= expected;
        };
        waitFor(collect);
        settle();
        collect();
        return found;
    }

    std::shared_ptr<RecordingVolumes> volumes = std::make_shared<RecordingVolumes>();
};

}  // namespace drivlet::testing
