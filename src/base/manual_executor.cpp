#include "base/manual_executor.hpp"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>

namespace drivlet {
namespace {

// A job that re-posts itself forever would hang a test; fail it instead.
constexpr std::size_t kMaxJobsPerDrain = 1'000'000;

}  // namespace

ManualExecutor::ManualExecutor() : mainThread_(std::this_thread::get_id()) {}

ManualExecutor::~ManualExecutor() {
    // Destroying a dropped job may destroy a task frame whose destructors post again; keep
    // clearing until nothing is left, never destroying jobs while the lock is held.
    for (;;) {
        std::deque<Job> jobs;
        std::map<TimerKey, Timer> timers;
        {
            std::lock_guard lock(mutex_);
            if (jobs_.empty() && timers_.empty()) break;
            jobs.swap(jobs_);
            timers.swap(timers_);
            timerKeys_.clear();
        }
    }
}

void ManualExecutor::post(Job job) {
    // Notified under the lock: once the job is visible the main thread may run it and destroy
    // the executor, so nothing here may touch the executor after the lock is released.
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    posted_.notify_all();
}

TimerId ManualExecutor::postAfter(double seconds, Job job) {
    std::lock_guard lock(mutex_);
    const TimerId id = ++nextTimer_;
    const TimerKey key{clock_.now() + std::max(0.0, seconds), nextSequence_++};
    timers_.emplace(key, Timer{id, std::move(job)});
    timerKeys_.emplace(id, key);
    posted_.notify_all();
    return id;
}

void ManualExecutor::cancelTimer(TimerId id) {
    Job dropped;  // destroyed outside the lock
    std::lock_guard lock(mutex_);
    const auto key = timerKeys_.find(id);
    if (key == timerKeys_.end()) return;
    const auto timer = timers_.find(key->second);
    dropped = std::move(timer->second.job);
    timers_.erase(timer);
    timerKeys_.erase(key);
}

bool ManualExecutor::isMainThread() const {
    return std::this_thread::get_id() == mainThread_;
}

void ManualExecutor::requireMainThread(const char* operation) const {
    if (!isMainThread()) {
        throw std::logic_error(std::string("ManualExecutor::") + operation +
                               " called off the thread that created the executor");
    }
}

bool ManualExecutor::runOne() {
    Job job;
    {
        std::lock_guard lock(mutex_);
        if (!jobs_.empty()) {
            job = std::move(jobs_.front());
            jobs_.pop_front();
        } else if (!timers_.empty() && timers_.begin()->first.deadline <= clock_.now()) {
            const auto first = timers_.begin();
            job = std::move(first->second.job);
            timerKeys_.erase(first->second.id);
            timers_.erase(first);
        } else {
            return false;
        }
    }
    job();
    return true;
}

std::size_t ManualExecutor::runUntilIdle() {
    requireMainThread("runUntilIdle");
    std::size_t count = 0;
    while (runOne()) {
        if (++count >= kMaxJobsPerDrain) {
            throw std::logic_error("ManualExecutor::runUntilIdle: jobs keep posting jobs");
        }
    }
    return count;
}

void ManualExecutor::advance(double seconds) {
    requireMainThread("advance");
    const double target = clock_.now() + std::max(0.0, seconds);
    runUntilIdle();
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (timers_.empty() || timers_.begin()->first.deadline > target) break;
            clock_.set(std::max(clock_.now(), timers_.begin()->first.deadline));
        }
        runUntilIdle();
    }
    clock_.set(target);
    runUntilIdle();
}

bool ManualExecutor::runUntil(const std::function<bool()>& done, double wallTimeoutSeconds) {
    requireMainThread("runUntil");
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(std::max(0.0, wallTimeoutSeconds)));
    for (;;) {
        runUntilIdle();
        if (done()) return true;
        std::unique_lock lock(mutex_);
        const auto ready = [this] {
            return !jobs_.empty() ||
                   (!timers_.empty() && timers_.begin()->first.deadline <= clock_.now());
        };
        // Wake up now and then even without a post: `done` may watch state that worker threads
        // change without posting.
        const auto wake =
            std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(10));
        if (!posted_.wait_until(lock, wake, ready) &&
            std::chrono::steady_clock::now() >= deadline) {
            lock.unlock();
            runUntilIdle();
            return done();
        }
    }
}

std::size_t ManualExecutor::pendingJobCount() const {
    std::lock_guard lock(mutex_);
    return jobs_.size();
}

std::size_t ManualExecutor::pendingTimerCount() const {
    std::lock_guard lock(mutex_);
    return timers_.size();
}

}  // namespace drivlet
