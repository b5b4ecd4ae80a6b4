/*
 * Keeps three maps by share: the state shown, the task running and the generation that entitles a
 * run to record. ping() fills all three and starts run(), which waits for the blocking pinger off
 * the main thread and then comes back to record(). forget() empties all three, so a run that
 * finishes later finds no generation of its own and stops. Changes are announced through onChange
 * by the callers of forget(), not by forget() itself.
 */
#include "model/share_ping_controller.hpp"

#include <exception>
#include <utility>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "reconnect/mount_table_observation.hpp"

namespace drivlet {

// Shared ownership is required: ping() hands weak_from_this() to the run, which could never lock
// it otherwise.
std::shared_ptr<SharePingController> SharePingController::make(
    MainExecutor& executor, std::shared_ptr<ServerPinging> service, DateSource now) {
    return std::make_shared<SharePingController>(Private{}, executor, std::move(service),
                                                 std::move(now));
}

// An empty date source is replaced here, so record() can call now_ without a check.
SharePingController::SharePingController(Private, MainExecutor& executor,
                                         std::shared_ptr<ServerPinging> service, DateSource now)
    : executor_(executor),
      service_(std::move(service)),
      now_(now ? std::move(now) : DateSource(wallDateNow)) {}

SharePingController::~SharePingController() {
    for (const auto& [id, task] : tasks_) task.cancel();
}

void SharePingController::ping(const Uuid& shareID, const std::string& server) {
    const auto state = states_.find(shareID);
    // A finished state, or a run for another server text, does not stop here: it is dropped and a
    // new run begins.
    if (state != states_.end() && state->second.isRunning && state->second.server == server) return;
    forget(shareID);
    const Uuid generation = Uuid::random();
    generations_[shareID] = generation;
    states_[shareID] = SharePingState{server, true, std::nullopt, std::nullopt};
    changed();
    tasks_[shareID] =
        spawn(executor_, run(weak_from_this(), service_, server, shareID, generation));
}

void SharePingController::forget(const Uuid& shareID) {
    generations_.erase(shareID);
    if (const auto task = tasks_.find(shareID); task != tasks_.end()) {
        task->second.cancel();
        tasks_.erase(task);
    }
    states_.erase(shareID);
}

void SharePingController::sync(const std::vector<Share>& shares) {
    std::map<Uuid, std::string> servers;
    // When an identifier occurs twice, the first share's server counts, since try_emplace leaves
    // an existing entry alone.
    for (const Share& share : shares) servers.try_emplace(share.id, share.server);
    std::vector<Uuid> discarded;
    for (const auto& [id, state] : states_) {
        const auto server = servers.find(id);
        if (server == servers.end() || server->second != state.server) discarded.push_back(id);
    }
    // Done in a second pass because forget() erases from states_, which would invalidate the
    // iterator of the loop above.
    for (const Uuid& id : discarded) forget(id);
    if (!discarded.empty()) changed();
}

void SharePingController::cancelAll() {
    std::vector<Uuid> ids;
    for (const auto& [id, state] : states_) ids.push_back(id);
    for (const Uuid& id : ids) forget(id);
    changed();
}

Task<> SharePingController::run(Weak weak, std::shared_ptr<ServerPinging> service,
                                std::string server, Uuid shareID, Uuid generation) {
    const std::stop_token token = co_await currentStopToken();
    std::optional<ServerPingResult> result;
    std::exception_ptr failure;
    try {
        auto pinging = offload(
            [service, server](std::stop_token stop) { return service->ping(server, stop); });
        result = co_await pinging;
    } catch (const CancellationError&) {
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    // A cancelled run may still come back with a result or another error; neither may be recorded.
    if (token.stop_requested()) co_return;
    if (failure) {
        result = ServerPingResult(ServerPingResult::Outcome::failed, describeError(failure));
    }
    // Locked only after the wait, so a slow ping does not keep the controller alive.
    auto self = weak.lock();
    if (!self) co_return;
    const auto stored = self->generations_.find(shareID);
    if (stored == self->generations_.end() || stored->second != generation) co_return;
    // Safe for a newer run's handle only after the generation check: the entry under this share is
    // now known to be this run's own.
    self->tasks_.erase(shareID);
    self->record(shareID, server, std::move(*result));
}

void SharePingController::record(const Uuid& shareID, const std::string& server,
                                 ServerPingResult result) {
    states_[shareID] = SharePingState{server, false, std::move(result), now_()};
    changed();
}

void SharePingController::changed() const {
    if (onChange) onChange();
}

}  // namespace drivlet
