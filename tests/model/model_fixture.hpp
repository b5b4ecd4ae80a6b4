#pragma once
// The app model on a manual executor in virtual time, over the real library repository (with the
// library file and the passwords in memory), the real coordinator and reconnection controller,
// and a mount service whose table reads can be held at a gate until the test answers each one.

#include <gtest/gtest.h>

#include <condition_variable>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "base/manual_executor.hpp"
#include "library/library_document_codec.hpp"
#include "library/library_repository.hpp"
#include "library/library_validation.hpp"
#include "library/pondrix_error.hpp"
#include "model/app_model.hpp"
#include "reconnect/manual_reconnect_clock.hpp"
#include "reconnect/reconnection_doubles.hpp"
#include "support/in_memory_credential_store.hpp"
#include "support/in_memory_library_file_store.hpp"

namespace drivlet::testing {

// A mount table whose reads answer at once while the gate is open; while it is closed every
// read waits until the test answers it by its arrival number (from 0), in any order.
class GatedMounts final : public MountServing {
  public:
    using Answer = std::variant<std::vector<MountRecord>, std::exception_ptr>;

    void setTable(std::vector<MountRecord> records) {
        std::lock_guard lock(mutex_);
        table_ = std::move(records);
    }
    void failReads(std::exception_ptr error) {
        std::lock_guard lock(mutex_);
        readError_ = std::move(error);
    }
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    // Lets every waiting and later read answer with the table.
    void open() {
        {
            std::lock_guard lock(mutex_);
            closed_ = false;
        }
        wake_.notify_all();
    }
    void answer(int arrival, std::vector<MountRecord> records) {
        give(arrival, std::move(records));
    }
    void fail(int arrival, std::exception_ptr error) { give(arrival, std::move(error)); }

    int reads() const {
        std::lock_guard lock(mutex_);
        return reads_;
    }
    int waiting() const {
        std::lock_guard lock(mutex_);
        return waiting_;
    }

    std::vector<MountRecord> currentMounts(std::stop_token) override {
        std::unique_lock lock(mutex_);
        ++reads_;
        if (closed_) {
            const int arrival = arrivals_++;
            ++waiting_;
            wake_.wait(lock, [&] { return !closed_ || answers_.contains(arrival); });
            --waiting_;
            if (auto found = answers_.find(arrival); found != answers_.end()) {
                Answer given = std::move(found->second);
                answers_.erase(found);
                if (auto* error = std::get_if<std::exception_ptr>(&given))
                    std::rethrow_exception(*error);
                return std::get<std::vector<MountRecord>>(std::move(given));
            }
        }
        if (readError_) std::rethrow_exception(readError_);
        return table_;
    }
    void prepareDirectories(const std::vector<Share>&, std::stop_token) override {
        throw std::logic_error("not used by the model core");
    }
    MountRecord mount(const Share&, std::stop_token) override {
        throw std::logic_error("not used by the model core");
    }
    void unmount(const MountRecord&, bool, std::stop_token) override {
        throw std::logic_error("not used by the model core");
    }
    ConnectionTestResult testConnection(const Share&, const std::optional<SecretString>&,
                                        std::stop_token) override {
        throw std::logic_error("not used by the model core");
    }

  private:
    void give(int arrival, Answer answer) {
        {
            std::lock_guard lock(mutex_);
            answers_.insert_or_assign(arrival, std::move(answer));
        }
        wake_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<MountRecord> table_;
    std::exception_ptr readError_;
    bool closed_ = false;
    int arrivals_ = 0;
    int reads_ = 0;
    int waiting_ = 0;
    std::map<int, Answer> answers_;
};

// A lifecycle source that remembers its handler so that the test can send events.
class FakeLifecycle final : public ReconnectLifecycleSource {
  public:
    void start(Handler handler) override {
        ++starts;
        this->handler = std::move(handler);
    }
    void stop() override {
        ++stops;
        handler = nullptr;
    }
    Handler handler;
    int starts = 0;
    int stops = 0;
};

// A library file store whose reads wait until the test lets them go.
class HeldLibraryFile final : public LibraryFileStore {
  public:
    explicit HeldLibraryFile(std::shared_ptr<InMemoryLibraryFileStore> inner)
        : inner_(std::move(inner)) {}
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
    int waiting() const {
        std::lock_guard lock(mutex_);
        return waiting_;
    }
    std::optional<std::string> read() override {
        {
            std::unique_lock lock(mutex_);
            ++waiting_;
            wake_.wait(lock, [&] { return !held_; });
            --waiting_;
        }
        return inner_->read();
    }
    void write(const std::string& bytes) override { inner_->write(bytes); }

  private:
    std::shared_ptr<InMemoryLibraryFileStore> inner_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool held_ = false;
    int waiting_ = 0;
};

// A server pinger whose answers are scripted per entry and which can hold every ping until the
// test lets it go.
class ScriptedPinger final : public ServerPinging {
  public:
    using Script = std::function<ServerPingResult(const std::string&)>;

    void script(Script answer) {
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
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    int waiting() const {
        std::lock_guard lock(mutex_);
        return waiting_;
    }

    ServerPingResult ping(const std::string& entry, std::stop_token) override {
        Script answer;
        {
            std::unique_lock lock(mutex_);
            calls_.push_back(entry);
            ++waiting_;
            wake_.wait(lock, [&] { return !held_; });
            --waiting_;
            answer = answer_;
        }
        if (answer) return answer(entry);
        return ServerPingResult(ServerPingResult::Outcome::reply, entry + " replied.", 12.34);
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    Script answer_;
    bool held_ = false;
    int waiting_ = 0;
    std::vector<std::string> calls_;
};

inline constexpr double kWallStart = 800'000'000;

inline Share makeShare(std::string name, std::string server = "nas", std::string user = "alice",
                       bool autoReconnect = false) {
    return Share(Uuid::random(), name, std::move(server), name, std::move(user), name,
                 autoReconnect);
}

// The record a share mounted at its own path leaves in the table.
inline MountRecord recordOf(const Share& share, std::string identifier = "0:77") {
    return MountRecord{share.server, share.shareName, share.username,
                       LibraryValidation::requestedPath(share), std::move(identifier)};
}

class ModelTest : public ::testing::Test {
  protected:
    ModelTest() { model = AppModel::make(executor, services()); }

    ~ModelTest() override {
        model->stop();
        mounts->open();
        held->letGo();
        pinger->letGo();
        executor.runUntil([&] {
            return mounts->waiting() == 0 && held->waiting() == 0 && pinger->waiting() == 0;
        });
        settle();
        model.reset();
        settle();
    }

    AppModel::Services services() {
        AppModel::Services s;
        s.repository = repository;
        s.mounts = mounts;
        s.serverPinger = pinger;
        s.eventRecorder = events;
        s.clock = clock;
        s.lifecycle = lifecycle;
        s.intents = intents;
        // The executor outlives the model, so the model may borrow its clock.
        s.continuousClock =
            std::shared_ptr<const Clock>(std::shared_ptr<void>(), &executor.clock());
        return s;
    }

    void writeLibrary(std::vector<Share> shares, std::vector<ShareGroup> groups = {}) {
        file->contents =
            LibraryDocumentCodec::encode(LibraryDocument(std::move(shares), std::move(groups)));
    }

    // Gives results of worker threads a moment to arrive, for checks that nothing happened.
    void settle() {
        executor.runUntil([] { return false; }, 0.05);
    }

    // Gives up only on a fault: a minute, far beyond what the work takes on a loaded machine.
    bool waitFor(const std::function<bool()>& condition) {
        return executor.runUntil(condition, 60.0);
    }

    // Runs a task to its end on the executor.
    template <class T>
    T run(Task<T> task) {
        auto result = std::make_shared<std::optional<T>>();
        auto body = [](Task<T> inner, std::shared_ptr<std::optional<T>> out) -> Task<> {
            *out = co_await inner;
        };
        const TaskHandle handle = spawn(executor, body(std::move(task), result));
        EXPECT_TRUE(waitFor([&] { return handle.done(); }));
        return result->value();
    }

    // Starts the model and waits until the first refresh after the load was applied.
    void startAndLoad() {
        model->start();
        ASSERT_TRUE(waitFor([&] { return !model->isLoading.value() && model->hasObservedMounts; }));
    }

    ManualExecutor executor;
    std::shared_ptr<InMemoryLibraryFileStore> file = std::make_shared<InMemoryLibraryFileStore>();
    std::shared_ptr<HeldLibraryFile> held = std::make_shared<HeldLibraryFile>(file);
    std::shared_ptr<InMemoryCredentialStore> credentials =
        std::make_shared<InMemoryCredentialStore>();
    std::shared_ptr<LibraryRepository> repository =
        std::make_shared<LibraryRepository>("/nonexistent/library.json", credentials, held);
    std::shared_ptr<GatedMounts> mounts = std::make_shared<GatedMounts>();
    std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
    std::shared_ptr<MemoryIntentStore> intents = std::make_shared<MemoryIntentStore>();
    std::shared_ptr<ManualReconnectClock> clock =
        std::make_shared<ManualReconnectClock>(executor.clock(), kWallStart);
    std::shared_ptr<FakeLifecycle> lifecycle = std::make_shared<FakeLifecycle>();
    std::shared_ptr<ScriptedPinger> pinger = std::make_shared<ScriptedPinger>();
    std::shared_ptr<AppModel> model;
};

}  // namespace drivlet::testing
