#pragma once
// The share editor over the real app model on a manual executor: the real library repository
// (library file and passwords in memory), the real coordinator and reconnection controller, and
// scripted services at the system edge (pinger, share discovery, connection test) whose every
// call waits until the test answers it by its arrival number, in any order.

#include <gtest/gtest.h>

#include <condition_variable>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "base/manual_executor.hpp"
#include "library/library_document_codec.hpp"
#include "library/library_repository.hpp"
#include "model/app_model.hpp"
#include "model/model_fixture.hpp"
#include "support/in_memory_credential_store.hpp"
#include "support/in_memory_library_file_store.hpp"
#include "ui/share/share_editor_state.hpp"

namespace drivlet::testing {

// Calls that wait for their answers. Each call is numbered from 0 in arrival order; the test
// answers any number at any time, and releaseAll() fails every waiting and later call.
template <class T>
class ScriptedReplies {
  public:
    T await(std::string call) {
        std::unique_lock lock(mutex_);
        const int arrival = static_cast<int>(calls_.size());
        calls_.push_back(std::move(call));
        ++waiting_;
        wake_.wait(lock, [&] { return released_ || answers_.contains(arrival); });
        --waiting_;
        const auto found = answers_.find(arrival);
        if (found == answers_.end()) std::rethrow_exception(releaseError_);
        Reply reply = std::move(found->second);
        answers_.erase(found);
        if (auto* error = std::get_if<std::exception_ptr>(&reply)) std::rethrow_exception(*error);
        return std::get<T>(std::move(reply));
    }

    void answer(int arrival, T value) { give(arrival, std::move(value)); }
    void fail(int arrival, std::exception_ptr error) { give(arrival, std::move(error)); }
    void releaseAll(std::exception_ptr error) {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
            releaseError_ = std::move(error);
        }
        wake_.notify_all();
    }

    int count() const {
        std::lock_guard lock(mutex_);
        return static_cast<int>(calls_.size());
    }
    int waiting() const {
        std::lock_guard lock(mutex_);
        return waiting_;
    }
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

  private:
    using Reply = std::variant<T, std::exception_ptr>;

    void give(int arrival, Reply reply) {
        {
            std::lock_guard lock(mutex_);
            answers_.insert_or_assign(arrival, std::move(reply));
        }
        wake_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::string> calls_;
    std::map<int, Reply> answers_;
    bool released_ = false;
    std::exception_ptr releaseError_;
    int waiting_ = 0;
};

inline std::string typedPassword(const std::optional<SecretString>& password) {
    return password ? password->reveal() : "(none)";
}

// Each call is "<entry>".
class EdgePinger final : public ServerPinging {
  public:
    ServerPingResult ping(const std::string& entry, std::stop_token) override {
        return replies.await(entry);
    }
    ScriptedReplies<ServerPingResult> replies;
};

// Each call is "<server> <user> <password>".
class EdgeDiscovery final : public SMBShareDiscovering {
  public:
    using SMBShareDiscovering::listDiskShares;
    ShareListingResult listDiskShares(const std::string& server, const std::string& username,
                                      const std::optional<SecretString>& password,
                                      const std::optional<Share>&, ShareConnectAs,
                                      std::stop_token) override {
        return replies.await(server + " " + username + " " + typedPassword(password));
    }
    ScriptedReplies<ShareListingResult> replies;
};

// An empty mount table; each connection test is "<server> <share name> <password>".
class EdgeMounts final : public MountServing {
  public:
    using MountServing::mount;
    using MountServing::prepareDirectories;
    std::vector<MountRecord> currentMounts(std::stop_token) override { return {}; }
    void prepareDirectories(const std::vector<Share>&, std::stop_token) override {}
    MountRecord mount(const Share&, std::stop_token) override {
        throw PondrixError::message("The editor never mounts.");
    }
    void unmount(const MountRecord&, bool, std::stop_token) override {}
    ConnectionTestResult testConnection(const Share& share,
                                        const std::optional<SecretString>& password,
                                        std::stop_token) override {
        return tests.await(share.server + " " + share.shareName + " " + typedPassword(password));
    }
    ScriptedReplies<ConnectionTestResult> tests;
};

inline ConnectionTestResult connected(std::string message = "Connected to the share.") {
    return ConnectionTestResult{ConnectionTestResult::Outcome::connected, std::move(message), {}};
}

inline Share blankShare() {
    return Share(Uuid::random(), "", "", "", "", "", false);
}

class ShareEditorFixture : public ::testing::Test {
  protected:
    ShareEditorFixture() { model = AppModel::make(executor, services()); }

    ~ShareEditorFixture() override {
        const auto released = std::make_exception_ptr(CancellationError());
        pinger->replies.releaseAll(released);
        discovery->replies.releaseAll(released);
        mounts->tests.releaseAll(released);
        editor.reset();
        model->stop();
        executor.runUntil([&] {
            return pinger->replies.waiting() == 0 && discovery->replies.waiting() == 0 &&
                   mounts->tests.waiting() == 0;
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
        s.serverPinger = pinger;
        s.eventRecorder = std::make_shared<RecordingEvents>();
        s.clock = std::make_shared<ManualReconnectClock>(executor.clock(), kWallStart);
        s.intents = std::make_shared<MemoryIntentStore>();
        s.lifecycle = std::make_shared<FakeLifecycle>();
        s.continuousClock =
            std::shared_ptr<const Clock>(std::shared_ptr<void>(), &executor.clock());
        return s;
    }

    // Writes the library (with a saved password for each of `withPasswords`) and starts the
    // model.
    void load(std::vector<Share> shares = {}, std::vector<ShareGroup> groups = {},
              std::vector<Share> withPasswords = {}) {
        file->contents =
            LibraryDocumentCodec::encode(LibraryDocument(std::move(shares), std::move(groups)));
        for (const Share& share : withPasswords) credentials->passwords[share.id] = "saved";
        model->start();
        ASSERT_TRUE(waitFor([&] { return !model->isLoading.value() && model->hasObservedMounts; }));
    }

    std::shared_ptr<ShareEditor> open(Share share, bool isNew,
                                      std::optional<std::set<Uuid>> preset = std::nullopt) {
        editor = ShareEditor::make(model, std::move(share), isNew, std::move(preset));
        editor->dismiss = [this] { ++dismissals; };
        editor->handleAppear();
        return editor;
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
    std::shared_ptr<EdgeMounts> mounts = std::make_shared<EdgeMounts>();
    std::shared_ptr<EdgeDiscovery> discovery = std::make_shared<EdgeDiscovery>();
    std::shared_ptr<EdgePinger> pinger = std::make_shared<EdgePinger>();
    std::shared_ptr<AppModel> model;
    std::shared_ptr<ShareEditor> editor;
    int dismissals = 0;
};

}  // namespace drivlet::testing
