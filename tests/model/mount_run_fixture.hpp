#pragma once
// The app model over a recording mount service, for the mount runs: the real repository over
// in-memory stores, the real coordinator and reconnection controller, a manual executor. The
// mount service logs every call in order, answers each folder preparation and each share's
// mount as the test scripts it, and can hold a mount, a preparation or one table read at a
// gate until the test lets it go (a held mount also ends when its task is cancelled, with the
// task system's cancellation error, as the live service does).

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/manual_executor.hpp"
#include "library/library_document_codec.hpp"
#include "library/library_repository.hpp"
#include "library/library_validation.hpp"
#include "model/app_model.hpp"
#include "reconnect/manual_reconnect_clock.hpp"
#include "reconnect/reconnection_doubles.hpp"
#include "support/in_memory_credential_store.hpp"
#include "support/in_memory_library_file_store.hpp"

namespace drivlet::testing {

class RecordingMountService final : public MountServing {
  public:
    // A share's mount: returns the record the service reports, or throws. Whatever it returns
    // is in the table afterwards, as a real mount would be.
    using MountScript = std::function<MountRecord(const Share&)>;
    // One folder preparation call: returns, or throws.
    using PrepareScript = std::function<void(const std::vector<Share>&)>;

    void setTable(std::vector<MountRecord> records) {
        std::lock_guard lock(mutex_);
        table_ = std::move(records);
    }
    std::vector<MountRecord> table() const {
        std::lock_guard lock(mutex_);
        return table_;
    }
    void failReads(std::exception_ptr error) {
        std::lock_guard lock(mutex_);
        readError_ = std::move(error);
    }
    void scriptMount(const std::string& shareName, MountScript script) {
        std::lock_guard lock(mutex_);
        mountScripts_[shareName] = std::move(script);
    }
    void scriptPrepare(PrepareScript script) {
        std::lock_guard lock(mutex_);
        prepareScript_ = std::move(script);
    }
    // Holds the mount of that share, the next preparation, or the table read of that arrival
    // number (from 0), until letGo().
    void holdMount(const std::string& shareName) {
        std::lock_guard lock(mutex_);
        heldShare_ = shareName;
    }
    void holdPreparation() {
        std::lock_guard lock(mutex_);
        holdPreparation_ = true;
    }
    void holdRead(int arrival) {
        std::lock_guard lock(mutex_);
        heldRead_ = arrival;
    }
    void letGo() {
        {
            std::lock_guard lock(mutex_);
            heldShare_.reset();
            heldRead_.reset();
            holdPreparation_ = false;
        }
        wake_.notify_all();
    }
    int waiting() const {
        std::lock_guard lock(mutex_);
        return waiting_;
    }

    // "read", "prepare One,Two manual", "mount One automatic", in call order.
    std::vector<std::string> log() const {
        std::lock_guard lock(mutex_);
        return log_;
    }
    int mountCalls() const {
        std::lock_guard lock(mutex_);
        return mountCalls_;
    }

    std::vector<MountRecord> currentMounts(std::stop_token) override {
        std::unique_lock lock(mutex_);
        log_.emplace_back("read");
        const int arrival = reads_++;
        if (heldRead_ == arrival) wait(lock, [&] { return heldRead_ != arrival; });
        if (readError_) std::rethrow_exception(readError_);
        return table_;
    }
    void prepareDirectories(const std::vector<Share>& shares, std::stop_token stop) override {
        prepare(shares, MountInteraction::manual, std::move(stop));
    }
    void prepareDirectories(const std::vector<Share>& shares, MountInteraction interaction,
                            std::stop_token stop) override {
        prepare(shares, interaction, std::move(stop));
    }
    MountRecord mount(const Share& share, std::stop_token stop) override {
        return mountShare(share, MountInteraction::manual, std::move(stop));
    }
    MountRecord mount(const Share& share, MountInteraction interaction,
                      std::stop_token stop) override {
        return mountShare(share, interaction, std::move(stop));
    }
    void unmount(const MountRecord& record, bool, std::stop_token) override {
        std::lock_guard lock(mutex_);
        log_.push_back("unmount " + record.path);
    }
    ConnectionTestResult testConnection(const Share&, const std::optional<SecretString>&,
                                        std::stop_token) override {
        throw std::logic_error("not used by mount runs");
    }

  private:
    static std::string word(MountInteraction interaction) {
        return interaction == MountInteraction::manual ? "manual" : "automatic";
    }

    template <class Released>
    void wait(std::unique_lock<std::mutex>& lock, Released released) {
        ++waiting_;
        wake_.wait(lock, released);
        --waiting_;
    }

    void prepare(const std::vector<Share>& shares, MountInteraction interaction,
                 std::stop_token stop) {
        PrepareScript script;
        {
            std::unique_lock lock(mutex_);
            std::string names;
            for (const Share& share : shares) names += (names.empty() ? "" : ",") + share.name;
            log_.push_back("prepare " + names + " " + word(interaction));
            if (holdPreparation_) {
                std::stop_callback wakeOnStop(stop, [this] { wake_.notify_all(); });
                wait(lock, [&] { return !holdPreparation_ || stop.stop_requested(); });
                if (stop.stop_requested()) throw CancellationError();
            }
            script = prepareScript_;
        }
        if (script) script(shares);
    }

    MountRecord mountShare(const Share& share, MountInteraction interaction, std::stop_token stop) {
        MountScript script;
        {
            std::unique_lock lock(mutex_);
            ++mountCalls_;
            log_.push_back("mount " + share.name + " " + word(interaction));
            if (heldShare_ == share.name) {
                std::stop_callback wakeOnStop(stop, [this] { wake_.notify_all(); });
                wait(lock, [&] { return heldShare_ != share.name || stop.stop_requested(); });
                if (stop.stop_requested()) throw CancellationError();
            }
            if (auto found = mountScripts_.find(share.name); found != mountScripts_.end())
                script = found->second;
        }
        MountRecord record =
            script ? script(share)
                   : MountRecord{share.server, share.shareName, share.username,
                                 LibraryValidation::requestedPath(share), "0:" + share.name};
        std::lock_guard lock(mutex_);
        table_.push_back(record);
        return record;
    }

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<MountRecord> table_;
    std::exception_ptr readError_;
    std::map<std::string, MountScript> mountScripts_;
    PrepareScript prepareScript_;
    std::optional<std::string> heldShare_;
    std::optional<int> heldRead_;
    bool holdPreparation_ = false;
    int waiting_ = 0;
    int reads_ = 0;
    int mountCalls_ = 0;
    std::vector<std::string> log_;
};

class MountRunTest : public ::testing::Test {
  protected:
    static constexpr double kWallStart = 800'000'000;

    MountRunTest() {
        AppModel::Services s;
        s.repository = repository;
        s.mounts = mounts;
        s.eventRecorder = events;
        s.clock = clock;
        s.intents = intents;
        // The executor outlives the model, so the model may borrow its clock.
        s.continuousClock =
            std::shared_ptr<const Clock>(std::shared_ptr<void>(), &executor.clock());
        model = AppModel::make(executor, std::move(s));
    }

    ~MountRunTest() override {
        model->cancelOperations();
        model->stop();
        mounts->letGo();
        executor.runUntil([&] { return mounts->waiting() == 0 && model->operationTasks.empty(); });
        settle();
        model.reset();
        settle();
    }

    static Share share(std::string name) {
        return Share(Uuid::random(), name, "nas", name, "alice", name, false);
    }

    // Saves the library with a password for every share that is not a guest share (unless
    // listed in `withoutPassword`), starts the model and waits until it has loaded.
    void load(std::vector<Share> shares, std::vector<ShareGroup> groups = {},
              std::vector<Uuid> withoutPassword = {}) {
        for (const Share& s : shares) {
            if (s.connectAs == ShareConnectAs::guest) continue;
            if (std::find(withoutPassword.begin(), withoutPassword.end(), s.id) !=
                withoutPassword.end())
                continue;
            credentials->passwords[s.id] = "secret";
        }
        file->contents =
            LibraryDocumentCodec::encode(LibraryDocument(std::move(shares), std::move(groups)));
        model->start();
        ASSERT_TRUE(waitFor([&] { return !model->isLoading.value() && model->hasObservedMounts; }));
    }

    // Prepares the shares and runs the mount run as the main window (manual) or the control
    // interface (automatic) does, until it ended. Returns what was prepared.
    std::vector<PreparedMount> startMounts(const std::vector<Share>& shares,
                                           MountInteraction interaction) {
        std::vector<PreparedMount> prepared = model->prepareMounts(shares);
        if (!prepared.empty()) {
            model->runOperation(interaction == MountInteraction::manual
                                    ? model->performManualMounts(prepared)
                                    : model->performAutomaticMounts(prepared));
        }
        return prepared;
    }
    void mountAndWait(const std::vector<Share>& shares,
                      MountInteraction interaction = MountInteraction::manual) {
        startMounts(shares, interaction);
        EXPECT_TRUE(waitFor([&] { return model->operationTasks.empty(); }));
        // The events are recorded by tasks of their own.
        settle();
    }

    bool leaseHeld(const Share& s) const {
        return model->operationCoordinator->isBusy(model->operationKey(s));
    }
    std::optional<std::string> errorText(const Share& s) const {
        auto found = model->operationErrors->find(s.id);
        if (found == model->operationErrors->end()) return std::nullopt;
        return found->second;
    }
    std::optional<ConnectionEventReason> reason(const Share& s) const {
        auto found = model->operationFailureReasons.find(s.id);
        if (found == model->operationFailureReasons.end()) return std::nullopt;
        return found->second;
    }
    std::vector<ConnectionEvent> eventsOf(const Share& s) const {
        std::vector<ConnectionEvent> found;
        for (ConnectionEvent& event : events->events())
            if (event.shareID == s.id) found.push_back(std::move(event));
        return found;
    }
    // Only the events of mount runs: reconnection records pausing and resuming itself.
    std::vector<ConnectionEvent> mountEventsOf(const Share& s) const {
        std::vector<ConnectionEvent> found = eventsOf(s);
        std::erase_if(found, [](const ConnectionEvent& event) {
            return event.kind == ConnectionEvent::Kind::reconnectionPaused ||
                   event.kind == ConnectionEvent::Kind::reconnectionResumed;
        });
        return found;
    }
    // The service's log from the first call after `mark` entries.
    std::vector<std::string> logSince(std::size_t mark) const {
        std::vector<std::string> all = mounts->log();
        return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(mark), all.end());
    }

    void settle() {
        executor.runUntil([] { return false; }, 0.05);
    }
    // Gives up only on a fault: a minute, far beyond what the work takes on a loaded machine.
    bool waitFor(const std::function<bool()>& condition) {
        return executor.runUntil(condition, 60.0);
    }

    ManualExecutor executor;
    std::shared_ptr<InMemoryLibraryFileStore> file = std::make_shared<InMemoryLibraryFileStore>();
    std::shared_ptr<InMemoryCredentialStore> credentials =
        std::make_shared<InMemoryCredentialStore>();
    std::shared_ptr<LibraryRepository> repository =
        std::make_shared<LibraryRepository>("/nonexistent/library.json", credentials, file);
    std::shared_ptr<RecordingMountService> mounts = std::make_shared<RecordingMountService>();
    std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
    std::shared_ptr<MemoryIntentStore> intents = std::make_shared<MemoryIntentStore>();
    std::shared_ptr<ManualReconnectClock> clock =
        std::make_shared<ManualReconnectClock>(executor.clock(), kWallStart);
    std::shared_ptr<AppModel> model;
};

}  // namespace drivlet::testing
