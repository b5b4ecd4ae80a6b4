// Start, stop, the polling loop with the first library load, and the lifecycle events.

#include <exception>
#include <future>
#include <memory>
#include <thread>
#include <utility>

#include "model/app_model.hpp"

namespace drivlet {

namespace {

// The start's saved-password query, on a thread of its own: the keyring is listed at once, so
// that it answers while the library loads and reconnection is prepared on the main thread, and
// the listing is matched against the library once `loaded` is set. A load that failed drops
// `loaded` unset, which ends the thread. Nothing waits for the thread when its answer is no
// longer wanted.
struct SavedPasswordQuery {
    std::promise<void> loaded;
    std::shared_future<std::set<Uuid>> answer;
};

SavedPasswordQuery askForSavedPasswords(std::shared_ptr<LibraryRepository> repository,
                                        std::stop_token token) {
    SavedPasswordQuery query;
    auto answer = std::make_shared<std::promise<std::set<Uuid>>>();
    query.answer = answer->get_future().share();
    std::thread([answer, loaded = query.loaded.get_future(), repository = std::move(repository),
                 token = std::move(token)]() mutable {
        try {
            const LibraryRepository::SavedPasswordListing listing =
                repository->listSavedPasswords();
            loaded.get();
            answer->set_value(repository->passwordIDs(listing, token));
        } catch (...) {
            answer->set_exception(std::current_exception());
        }
    }).detach();
    return query;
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
    {
        auto self = weak.lock();
        if (!self) co_return;
        repository = self->repository;
    }

    // The query is asked now, beside the load, and its answer taken once reconnection has
    // started.
    SavedPasswordQuery savedPasswords = askForSavedPasswords(repository, token);
    LibraryDocument document;
    std::exception_ptr failure;
    try {
        auto reading =
            offload([repository](std::stop_token stop) { return repository->load(stop); });
        document = co_await reading;
    } catch (...) {
        failure = std::current_exception();
    }
    std::shared_ptr<ReconnectionController> reconnection;
    {
        auto self = weak.lock();
        // A load that was cancelled publishes nothing, whatever it returned.
        if (!self || token.stop_requested()) co_return;
        if (failure) {
            self->libraryLoadFailure = describeError(failure);
            self->notice.set(self->libraryLoadFailure);
            self->isLoading.set(false);
            self->readinessChanged_->emit();
            co_return;
        }
        savedPasswords.loaded.set_value();
        self->library.set(document);
        reconnection = self->reconnection;
    }
    auto committing = reconnection->libraryCommitted(document);
    co_await committing;
    if (token.stop_requested() || weak.expired()) co_return;
    auto starting = reconnection->start(std::move(document));
    co_await starting;

    std::set<Uuid> ids;
    failure = nullptr;
    try {
        auto answer = [query = savedPasswords.answer] { return query.get(); };
        ids = co_await offload(std::move(answer));
    } catch (...) {
        failure = std::current_exception();
    }
    auto self = weak.lock();
    if (!self) co_return;
    if (failure) {
        // Stop cancels the query before it reaches the credential store; that is no failure
        // to show.
        if (token.stop_requested()) co_return;
        self->notice.set(describeError(failure));
        self->isLoading.set(false);
        self->readinessChanged_->emit();
        co_return;
    }
    self->passwordIDs.set(std::move(ids));
    self->notice.set(std::nullopt);
    self->isLoading.set(false);
    self->readinessChanged_->emit();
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
