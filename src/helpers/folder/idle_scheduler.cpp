/*
 * Keeps one-shot jobs in a multimap keyed by due time and runs them on one thread of its own.
 * after() adds a job from the calling thread; loop() takes the entry with the smallest key once it
 * is due. The mutex guards the map alone, and shutdown() ends the loop and waits for it.
 */
#include "helpers/folder/idle_scheduler.hpp"

#include <time.h>

#include <chrono>

namespace drivlet {

// thread_ is declared last, so the mutex, the condition and the map exist before loop() uses them.
ThreadIdleScheduler::ThreadIdleScheduler()
    : thread_([this](std::stop_token stop) { loop(stop); }) {}

ThreadIdleScheduler::~ThreadIdleScheduler() {
    shutdown();
}

void ThreadIdleScheduler::shutdown() {
    // After the first shutdown the thread is no longer joinable, so the destructor may call this
    // again.
    if (!thread_.joinable()) return;
    thread_.request_stop();
    wake_.notify_all();
    thread_.join();
}

double ThreadIdleScheduler::now() {
    struct timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void ThreadIdleScheduler::after(double delay, std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.emplace(now() + (delay > 0 ? delay : 0), std::move(job));
    }
    wake_.notify_all();
}

void ThreadIdleScheduler::loop(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
        if (jobs_.empty()) {
            wake_.wait(lock, stop, [this] { return !jobs_.empty(); });
            continue;
        }
        const double wait = jobs_.begin()->first - now();
        if (wait > 0) {
            wake_.wait_for(lock, stop, std::chrono::duration<double>(wait), [] { return false; });
            continue;
        }
        auto job = std::move(jobs_.begin()->second);
        jobs_.erase(jobs_.begin());
        // The lock is released during the call, so a job can itself call after() without deadlock.
        lock.unlock();
        job();
        lock.lock();
    }
}

}  // namespace drivlet
