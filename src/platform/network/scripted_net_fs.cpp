/*
 * Plays a mount layer from a fixed script: a mount call is recorded, then declined or kept as
 * pending and, if the script completes, given a timer thread. The timer ends in complete(), which
 * a test may also call itself; it finds the request by its handle and posts the answer to the
 * caller's queue. One mutex guards the records, the pending requests and the timers.
 */
#include "platform/network/scripted_net_fs.hpp"

#include <chrono>

namespace drivlet::platform {

ScriptedNetFS::ScriptedNetFS() : ScriptedNetFS(Script{}) {}

ScriptedNetFS::ScriptedNetFS(Script script) : script_(std::move(script)) {}

ScriptedNetFS::~ScriptedNetFS() {
    std::vector<std::jthread> timers;
    {
        // The timers are moved out under the lock but joined without it: one that is past its wait
        // takes this mutex in complete(), and a join under the lock would deadlock.
        std::lock_guard lock(mutex_);
        timers.swap(timers_);
    }
    // All timers are told to stop before the first join, so their delays are not waited out.
    for (std::jthread& timer : timers) timer.request_stop();
    // The jthreads join here, before the pending requests go.
}

std::int32_t ScriptedNetFS::mountURLAsync(const std::string& url,
                                          const std::optional<std::string>& mountPath,
                                          const std::optional<std::string>& user,
                                          const std::optional<SecretString>& password,
                                          const NetFSOptions& openOptions,
                                          const NetFSOptions& mountOptions,
                                          std::optional<NetFSRequestID>& requestID,
                                          std::weak_ptr<SerialQueue> queue, Completion completion) {
    std::lock_guard lock(mutex_);
    const NetFSRequestID id = nextID_++;
    // The handle is written even for a declined request, as some layers do.
    requestID = id;
    calls_.push_back({url, mountPath, user, password, openOptions, mountOptions, id});
    changed_.notify_all();
    // A declined call is recorded and uses up a handle, but never becomes pending, so complete()
    // returns false for it.
    if (script_.returnCode != 0) return script_.returnCode;
    // Entries stay after their completion, so a test can deliver a second answer for the same
    // handle.
    pending_.push_back({id, queue, completion});
    if (script_.completes) {
        timers_.emplace_back([this, id, delay = script_.completeAfter, status = script_.status,
                              points = script_.mountPoints](std::stop_token stop) {
            std::mutex sleepMutex;
            std::condition_variable_any sleeper;
            std::unique_lock sleepLock(sleepMutex);
            const auto until = std::chrono::steady_clock::now() +
                               std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                   std::chrono::duration<double>(delay));
            // The predicate never holds, so the wait ends at the deadline or on a stop request,
            // and the next check tells the two apart.
            if (sleeper.wait_until(sleepLock, stop, until, [] { return false; })) return;
            if (stop.stop_requested()) return;
            complete(id, status, points);
        });
    }
    return 0;
}

std::int32_t ScriptedNetFS::mountURLCancel(NetFSRequestID requestID) {
    std::lock_guard lock(mutex_);
    // The request stays pending and its timer keeps running, so an answer may still follow the
    // cancellation.
    cancelled_.push_back(requestID);
    changed_.notify_all();
    return 0;
}

bool ScriptedNetFS::complete(NetFSRequestID requestID, std::int32_t status,
                             json::Json mountPoints) {
    std::weak_ptr<SerialQueue> target;
    Completion completion;
    {
        std::lock_guard lock(mutex_);
        for (const Pending& pending : pending_) {
            if (pending.id == requestID) {
                target = pending.queue;
                completion = pending.completion;
            }
        }
    }
    // A handle that matched no pending request leaves the function empty.
    if (!completion) return false;
    // A queue that is gone belongs to a caller that has long finished: the answer is dropped.
    const std::shared_ptr<SerialQueue> queue = target.lock();
    if (!queue) return true;
    queue->async([completion, requestID, status, points = std::move(mountPoints)] {
        completion(status, requestID, points);
    });
    return true;
}

std::vector<ScriptedNetFS::Call> ScriptedNetFS::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<NetFSRequestID> ScriptedNetFS::cancelledRequests() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

bool ScriptedNetFS::waitForCalls(std::size_t count, double seconds) const {
    std::unique_lock lock(mutex_);
    // Cancellations wake this wait too; the predicate counts the calls again each time.
    return changed_.wait_for(lock, std::chrono::duration<double>(seconds),
                             [&] { return calls_.size() >= count; });
}

}  // namespace drivlet::platform
