// Start, stop, the polling loop with the first library load, and the lifecycle events.

#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <utility>

#include "base/on_thread_of_its_own.hpp"
#include "library/file_library_store.hpp"
#include "model/app_model.hpp"
#include "platform/mounts/volume_watch.hpp"

namespace drivlet {

namespace {

// A volume whose server cannot be seen is asked again once a status period, so that its death
// shows within two polls.
static_assert(platform::VolumeWatch::askAgainSeconds == AppModel::pollingInterval);

bool isLibraryLockHeld(const std::exception_ptr& failure) {
    if (!failure) return false;
    try {
        std::rethrow_exception(failure);
    } catch (const LibraryLockHeldError&) {
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

void AppModel::start() {
    startControlServer();
    if (polling) return;
    if (mountFolderHelper) mountFolderHelper->refresh();
    const std::uint64_t g = ++lifecycleGeneration;
    polling = spawn(executor_, pollingLoop(weak_from_this(), g));
}

void AppModel::stop() {
    ++lifecycleGeneration;
    ++refreshGeneration;
    discardedRefreshGeneration = refreshGeneration;
    polling.cancel();
    polling = TaskHandle();
    if (lifecycle) lifecycle->stop();
    reconnection->stop();
    sharePings->cancelAll();
    stopAskingForSavedPasswords();
    if (controlServer) {
        controlServer->stop();
        controlServer.reset();
    }
}

Task<> AppModel::pollingLoop(Weak weak, std::uint64_t generation) {
    const std::stop_token token = co_await currentStopToken();
    std::shared_ptr<const Clock> sleepClock;
    {
        auto self = weak.lock();
        if (!self) co_return;
        sleepClock = self->continuousClock_;
    }
    co_await loadInitialStateTask(weak);
    {
        auto self = weak.lock();
        if (!self || token.stop_requested() || self->lifecycleGeneration != generation) co_return;
        if (self->lifecycle) {
            self->lifecycle->start([weak, generation](ReconnectLifecycleEvent event) {
                if (auto model = weak.lock()) model->handleLifecycleEvent(event, generation);
            });
        }
    }
    bool firstRefresh = true;
    while (true) {
        {
            auto self = weak.lock();
            if (!self || token.stop_requested() || self->lifecycleGeneration != generation)
                co_return;
        }
        auto refresh = refreshMountStatusTask(weak, false);
        co_await refresh;
        if (firstRefresh) {
            firstRefresh = false;
            if (auto self = weak.lock(); self && self->lifecycleGeneration == generation)
                self->firstRefreshDone.emit();
        }
        try {
            auto pause = sleep(*sleepClock, pollingInterval);
            co_await pause;
        } catch (const CancellationError&) {
            co_return;
        }
    }
}

Task<> AppModel::loadInitialState() {
    return loadInitialStateTask(weak_from_this());
}

Task<> AppModel::loadInitialStateTask(Weak weak) {
    const std::stop_token token = co_await currentStopToken();
    std::shared_ptr<LibraryRepository> repository;
    double passwordDeadline = 0;
    {
        auto self = weak.lock();
        if (!self) co_return;
        repository = self->repository;
        passwordDeadline = self->savedPasswordDeadline;
    }

    // The keyring is listed beside the load, so that it answers while the library loads and
    // reconnection is prepared on the main thread.
    const auto listing =
        onThreadOfItsOwn([repository] { return repository->listSavedPasswords(); });
    LibraryDocument document;
    std::exception_ptr failure;
    std::chrono::steady_clock::time_point passwordsDue;
    // A library that could not be read only delays the start: whether another process keeps
    // its lock, or the file cannot be opened, is no library document or breaks a rule, the load
    // is tried again until it reads the library, and meanwhile the library counts as not read
    // yet (still loading), never as an empty one. Nothing is written meanwhile: every save reads
    // the file first and fails the same way.
    for (;;) {
        passwordsDue = std::chrono::steady_clock::now() +
                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::duration<double>(passwordDeadline));
        failure = nullptr;
        std::optional<LibraryFileStamp> triedAt;
        try {
            auto reading = offload([repository, &triedAt](std::stop_token stop) {
                triedAt = repository->fileStamp();
                return repository->load(stop);
            });
            document = co_await reading;
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) break;
        {
            auto self = weak.lock();
            if (!self || token.stop_requested()) co_return;
            self->libraryNotReadYet(describeError(failure));
            // A held lock was waited for by the load itself: try again at once.
            if (isLibraryLockHeld(failure)) continue;
        }
        auto waiting = waitForLibraryChange(weak, triedAt);
        if (!co_await waiting) co_return;
    }
    std::shared_ptr<ReconnectionController> reconnection;
    std::shared_future<std::set<Uuid>> savedPasswords;
    {
        auto self = weak.lock();
        // A load that was cancelled publishes nothing, whatever it returned.
        if (!self || token.stop_requested()) co_return;
        // The query is asked now and its answer taken once reconnection has started. An empty
        // library needs no listing: the query alone asks the keyring nothing.
        savedPasswords =
            onThreadOfItsOwn([repository, listing, token, empty = document.shares.empty()] {
                if (empty) return repository->passwordIDs(token);
                return repository->passwordIDs(listing.get(), token);
            });
        self->library.set(document);
        reconnection = self->reconnection;
    }
    auto committing = reconnection->libraryCommitted(document);
    co_await committing;
    if (token.stop_requested() || weak.expired()) co_return;
    auto starting = reconnection->start(std::move(document));
    co_await starting;

    // Which shares have a saved password, unless the keyring has not said so by the deadline:
    // then the start goes on without it and takes the answer when it comes.
    std::optional<std::set<Uuid>> ids;
    failure = nullptr;
    try {
        auto answer = [savedPasswords, passwordsDue]() -> std::optional<std::set<Uuid>> {
            if (savedPasswords.wait_until(passwordsDue) != std::future_status::ready)
                return std::nullopt;
            return savedPasswords.get();
        };
        ids = co_await offload(std::move(answer));
    } catch (...) {
        failure = std::current_exception();
    }
    auto self = weak.lock();
    if (!self) co_return;
    // Stop cancels the query before it reaches the credential store; that is no failure to show.
    if (failure && token.stop_requested()) co_return;
    if (ids) {
        self->passwordIDs.set(std::move(*ids));
        self->notice.set(std::nullopt);
    } else {
        self->savedPasswordsNotChecked(failure);
        if (!failure) self->awaitSavedPasswords([savedPasswords] { return savedPasswords.get(); });
    }
    self->isLoading.set(false);
    self->readinessChanged_->emit();
}

Task<bool> AppModel::waitForLibraryChange(Weak weak, std::optional<LibraryFileStamp> triedAt) {
    const std::stop_token token = co_await currentStopToken();
    std::shared_ptr<const Clock> clock;
    std::shared_ptr<LibraryRepository> repository;
    std::shared_ptr<SerialQueue> queue;
    {
        auto self = weak.lock();
        if (!self) co_return false;
        clock = self->continuousClock_;
        repository = self->repository;
        queue = self->tableQueue_;
    }
    // A file that stays as it was fails as it did, and reading a large one again costs; a
    // change of its mode, owner, contents or place shows in its stamp. What lies outside the
    // file (its folder's permissions, a full table of open files) does not, so the load is
    // tried again now and then all the same.
    for (int looks = 1;; ++looks) {
        try {
            auto pause = sleep(*clock, unreadLibraryLookInterval);
            co_await pause;
        } catch (const CancellationError&) {
            co_return false;
        }
        if (token.stop_requested() || weak.expired()) co_return false;
        if (!triedAt || looks >= unreadLibraryLooksPerRead) co_return true;
        auto stamping = [repository] { return repository->fileStamp(); };
        const std::optional<LibraryFileStamp> now = co_await on(*queue, std::move(stamping));
        if (token.stop_requested() || weak.expired()) co_return false;
        if (!now || !now->sameFileState(*triedAt)) co_return true;
    }
}

void AppModel::libraryNotReadYet(const std::string& reason) {
    // The same reason again is not put up again: a notice the user dismissed stays dismissed.
    if (libraryLoadFailure != reason) {
        // The reason names the file and what is wrong with it, never an account's secret.
        libraryLog.error("library not read: %{public}s", {reason});
        libraryLoadFailure = reason;
        unreadLibraryNotice_ = reason;
        if (notice.value() != reason) notice.set(reason);
    }
    readinessChanged_->emit();
}

void AppModel::handleLifecycleEvent(ReconnectLifecycleEvent event, std::uint64_t generation) {
    if (generation != lifecycleGeneration) return;
    switch (event.kind()) {
        case ReconnectLifecycleEvent::Kind::network:
            reconnection->handle(ReconnectInput::networkAvailable(event.available()));
            break;
        case ReconnectLifecycleEvent::Kind::wake:
            reconnection->handle(ReconnectInput::wake());
            break;
    }
}

}  // namespace drivlet
