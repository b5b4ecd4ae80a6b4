// The one way long-running user operations start and are tracked, and pausing and resuming
// automatic reconnection through it.

#include <exception>
#include <utility>

#include "model/app_model.hpp"

namespace drivlet {

void AppModel::runOperation(Task<> operation) {
    const Uuid id = Uuid::random();
    // The task first runs from a job posted by spawn, so it is stored here before its body can
    // remove it.
    operationTasks[id] =
        spawn(executor_, operationTask(weak_from_this(), id, std::move(operation)));
}

Task<> AppModel::operationTask(Weak weak, Uuid id, Task<> operation) {
    try {
        co_await operation;
    } catch (...) {
        // Operations report their own failures; one that escapes still ends the entry.
    }
    if (auto self = weak.lock()) self->operationTasks.erase(id);
}

Task<> AppModel::pauseReconnection(std::vector<Share> shares) {
    return pauseReconnectionTask(weak_from_this(), std::move(shares));
}

Task<> AppModel::pauseReconnectionTask(Weak weak, std::vector<Share> shares) {
    std::shared_ptr<ReconnectionController> reconnection;
    {
        auto self = weak.lock();
        if (!self) co_return;
        reconnection = self->reconnection;
    }
    std::exception_ptr failure;
    try {
        auto pausing = reconnection->pause(std::move(shares));
        co_await pausing;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    if (auto self = weak.lock()) self->notice.set(describeError(failure));
}

void AppModel::resumeReconnection(std::vector<Share> shares) {
    for (const Share& share : shares) {
        if (isHeld(operationKey(share))) return;
    }
    if (isInstallingUpdate.value()) shares.clear();
    runOperation(resumeReconnectionTask(weak_from_this(), std::move(shares)));
}

Task<> AppModel::resumeReconnectionTask(Weak weak, std::vector<Share> shares) {
    std::shared_ptr<ReconnectionController> reconnection;
    {
        auto self = weak.lock();
        if (!self) co_return;
        reconnection = self->reconnection;
    }
    std::exception_ptr failure;
    try {
        auto resuming = reconnection->resume(std::move(shares));
        co_await resuming;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    if (auto self = weak.lock()) self->notice.set(describeError(failure));
}

}  // namespace drivlet
