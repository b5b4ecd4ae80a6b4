#pragma once
// The app model for its library edits and editor actions: the real repository over an
// in-memory library file (whose reads can be held) and in-memory passwords, the real coordinator
// and reconnection controller, a mount service that mounts into its own table (a script may
// fail the mounts) and answers connection tests as scripted, and a share discovery that records
// its calls and can hold them.

#include <gtest/gtest.h>

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "library/mount_failure.hpp"
#include "model/model_fixture.hpp"

namespace drivlet::testing {

// Held calls wait until the test lets them go; `waiting` counts them.
class Gate {
  public:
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
    void pass() {
        std::unique_lock lock(mutex_);
        ++waiting_;
        wake_.wait(lock, [&] { return !held_; });
        --waiting_;
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool held_ = false;
    int waiting_ = 0;
};

inline std::string passwordText(const std::optional<SecretString>& password) {
    return password ? "\"" + password->reveal() + "\"" : "none";
}

class EditorMounts final : public MountServing {
  public:
    // Every later mount throws the failure instead of mounting.
    void failMounts(std::optional<MountFailure> failure) {
        std::lock_guard lock(mutex_);
        mountFailure_ = std::move(failure);
    }
    void answerTests(ConnectionTestResult result) {
        std::lock_guard lock(mutex_);
        testResult_ = std::move(result);
    }
    int mountCalls() const {
        std::lock_guard lock(mutex_);
        return mountCalls_;
    }
    // "<share name> <password or none>" per connection test.
    std::vector<std::string> tests() const {
        std::lock_guard lock(mutex_);
        return tests_;
    }

    std::vector<MountRecord> currentMounts(std::stop_token) override {
        std::lock_guard lock(mutex_);
        return table_;
    }
    void prepareDirectories(const std::vector<Share>&, std::stop_token) override {}
    MountRecord mount(const Share& share, std::stop_token stop) override {
        return mount(share, MountInteraction::manual, std::move(stop));
    }
    MountRecord mount(const Share& share, MountInteraction, std::stop_token) override {
        std::lock_guard lock(mutex_);
        ++mountCalls_;
        if (mountFailure_) throw *mountFailure_;
        table_.push_back(recordOf(share));
        return table_.back();
    }
    void unmount(const MountRecord&, bool, std::stop_token) override {
        throw std::logic_error("not used by the library edits");
    }
    ConnectionTestResult testConnection(const Share& share,
                                        const std::optional<SecretString>& password,
                                        std::stop_token) override {
        {
            std::lock_guard lock(mutex_);
            tests_.push_back(share.name + " " + passwordText(password));
        }
        testGate.pass();
        std::lock_guard lock(mutex_);
        return testResult_;
    }

    Gate testGate;

  private:
    mutable std::mutex mutex_;
    std::vector<MountRecord> table_;
    std::optional<MountFailure> mountFailure_;
    ConnectionTestResult testResult_{ConnectionTestResult::Outcome::connected, "Connected.", {}};
    int mountCalls_ = 0;
    std::vector<std::string> tests_;
};

class ScriptedDiscovery final : public SMBShareDiscovering {
  public:
    void answer(ShareListingResult result) {
        std::lock_guard lock(mutex_);
        result_ = std::move(result);
        error_ = nullptr;
    }
    void fail(std::exception_ptr error) {
        std::lock_guard lock(mutex_);
        error_ = std::move(error);
    }
    // "<server> <user> <password or none> <saved share name or none> <connect-as>" per call.
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    ShareListingResult listDiskShares(const std::string& server, const std::string& username,
                                      const std::optional<SecretString>& password,
                                      const std::optional<Share>& savedShare,
                                      ShareConnectAs connectAs, std::stop_token) override {
        {
            std::lock_guard lock(mutex_);
            calls_.push_back(server + " " + username + " " + passwordText(password) + " " +
                             (savedShare ? savedShare->name : "none") + " " +
                             std::string(toString(connectAs)));
        }
        gate.pass();
        std::lock_guard lock(mutex_);
        if (error_) std::rethrow_exception(error_);
        return result_;
    }

    Gate gate;

  private:
    mutable std::mutex mutex_;
    ShareListingResult result_{{"Media", "Backup"}, false};
    std::exception_ptr error_;
    std::vector<std::string> calls_;
};

class EditsTest : public ::testing::Test {
  protected:
    EditsTest() { model = AppModel::make(executor, services()); }

    ~EditsTest() override {
        model->stop();
        held->letGo();
        mounts->testGate.letGo();
        discovery->gate.letGo();
        executor.runUntil([&] {
            return held->waiting() == 0 && mounts->testGate.waiting() == 0 &&
                   discovery->gate.waiting() == 0;
        });
        settle();
        model.reset();
        settle();
    }

    AppModel::Services services() {
        AppModel::Services s;
        s.repository = repository;
        s.mounts = mounts;
        s.discovery = discovery;
        s.serverPinger = std::make_shared<ScriptedPinger>();
        s.eventRecorder = events;
        s.clock = clock;
        s.intents = intents;
        s.lifecycle = lifecycle;
        s.continuousClock =
            std::shared_ptr<const Clock>(std::shared_ptr<void>(), &executor.clock());
        return s;
    }

    // Writes the library, with a password for each of `withPasswords`, and starts the model.
    void load(std::vector<Share> shares, std::vector<ShareGroup> groups = {},
              std::vector<Share> withPasswords = {}) {
        file->contents =
            LibraryDocumentCodec::encode(LibraryDocument(std::move(shares), std::move(groups)));
        for (const Share& share : withPasswords) credentials->passwords[share.id] = "saved";
        model->start();
        ASSERT_TRUE(waitFor([&] { return !model->isLoading.value() && model->hasObservedMounts; }));
    }

    // Reports the network up and lets the first retry delay of every share pass, so that due
    // automatic attempts start.
    void letAttemptsStart() {
        ASSERT_TRUE(lifecycle->handler);
        lifecycle->handler(ReconnectLifecycleEvent::network(true));
        passRetryDelay();
    }
    void passRetryDelay() {
        settle();
        executor.advance(3.0);
        settle();
    }

    void settle() {
        executor.runUntil([] { return false; }, 0.05);
    }
    // Gives up only on a fault: a minute, far beyond what the work takes on a loaded machine.
    bool waitFor(const std::function<bool()>& condition) {
        return executor.runUntil(condition, 60.0);
    }

    // Runs the task to its end; the sentence of the error it ended with, or "(no error)".
    std::string errorOf(Task<> task) {
        auto error = std::make_shared<std::string>("(unfinished)");
        auto body = [](Task<> inner, std::shared_ptr<std::string> out) -> Task<> {
            try {
                co_await inner;
                *out = "(no error)";
            } catch (const Error& e) {
                *out = e.description();
            }
        };
        const TaskHandle handle = spawn(executor, body(std::move(task), error));
        EXPECT_TRUE(waitFor([&] { return handle.done(); }));
        return *error;
    }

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

    // Starts the task and returns once it waits for the held library file.
    TaskHandle startHeld(Task<> task) {
        held->hold();
        auto body = [](Task<> inner) -> Task<> {
            try {
                co_await inner;
            } catch (...) {
            }
        };
        TaskHandle handle = spawn(executor, body(std::move(task)));
        EXPECT_TRUE(waitFor([&] { return held->waiting() == 1; }));
        return handle;
    }

    LibraryDocument onDisk() const { return LibraryDocumentCodec::decode(*file->contents); }

    bool isLeased(const Share& share) const {
        return model->operationCoordinator->kind(MountOperationKey(share)) ==
               MountOperationKind::connectionTest;
    }

    // Whether the model is back at rest: no transaction, no suspension, no editor lease.
    void expectAtRest() {
        EXPECT_FALSE(model->transactionInFlight);
        EXPECT_EQ(model->reconnection->suspensions, 0);
        EXPECT_EQ(model->editorOperationCount, 0);
        for (const Share& share : model->library->shares) EXPECT_FALSE(isLeased(share));
    }

    ManualExecutor executor;
    std::shared_ptr<InMemoryLibraryFileStore> file = std::make_shared<InMemoryLibraryFileStore>();
    std::shared_ptr<HeldLibraryFile> held = std::make_shared<HeldLibraryFile>(file);
    std::shared_ptr<InMemoryCredentialStore> credentials =
        std::make_shared<InMemoryCredentialStore>();
    std::shared_ptr<LibraryRepository> repository =
        std::make_shared<LibraryRepository>("/nonexistent/library.json", credentials, held);
    std::shared_ptr<EditorMounts> mounts = std::make_shared<EditorMounts>();
    std::shared_ptr<ScriptedDiscovery> discovery = std::make_shared<ScriptedDiscovery>();
    std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
    std::shared_ptr<MemoryIntentStore> intents = std::make_shared<MemoryIntentStore>();
    std::shared_ptr<ManualReconnectClock> clock =
        std::make_shared<ManualReconnectClock>(executor.clock(), kWallStart);
    std::shared_ptr<FakeLifecycle> lifecycle = std::make_shared<FakeLifecycle>();
    std::shared_ptr<AppModel> model;
};

}  // namespace drivlet::testing
