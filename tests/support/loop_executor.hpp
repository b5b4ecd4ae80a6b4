#pragma once
// A real main loop without a user interface: jobs and timers run on the thread that calls run(),
// timers on the continuous clock (CLOCK_BOOTTIME). The headless host runs the app model on it.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include "base/clock.hpp"
#include "base/main_executor.hpp"

namespace drivlet::testing {

class LoopExecutor final : public MainExecutor {
  public:
    LoopExecutor() : mainThread_(std::this_thread::get_id()) {}

    void post(Job job) override {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        wake_.notify_one();
    }

    TimerId postAfter(double seconds, Job job) override {
        const double deadline = clock_.now() + (seconds > 0 ? seconds : 0);
        TimerId id = 0;
        {
            std::lock_guard lock(mutex_);
            id = ++nextTimer_;
            const TimerKey key{deadline, nextSequence_++};
            timers_.emplace(key, Timer{id, std::move(job)});
            timerKeys_.emplace(id, key);
        }
        wake_.notify_one();
        return id;
    }

    void cancelTimer(TimerId id) override {
        std::lock_guard lock(mutex_);
        const auto found = timerKeys_.find(id);
        if (found == timerKeys_.end()) return;
        timers_.erase(found->second);
        timerKeys_.erase(found);
    }

    bool isMainThread() const override { return std::this_thread::get_id() == mainThread_; }

    // Runs jobs and due timers on the calling thread (the main thread) until quit() is called.
    void run() {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mutex_);
                for (;;) {
                    if (quit_) return;
                    if (!jobs_.empty()) {
                        job = std::move(jobs_.front());
                        jobs_.pop_front();
                        break;
                    }
                    if (!timers_.empty()) {
                        const auto first = timers_.begin();
                        const double left = first->first.deadline - clock_.now();
                        if (left <= 0) {
                            job = std::move(first->second.job);
                            timerKeys_.erase(first->second.id);
                            timers_.erase(first);
                            break;
                        }
                        // The condition variable waits on the steady clock, which stands still
                        // through suspend; a wake-up re-reads the continuous clock, so a timer is
                        // late by at most the suspended time, never early.
                        wake_.wait_for(lock, std::chrono::duration<double>(left));
                    } else {
                        wake_.wait(lock);
                    }
                }
            }
            job();
        }
    }

    // Ends run() after the job that is running now; callable from any thread.
    void quit() {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        wake_.notify_all();
    }

  private:
    struct TimerKey {
        double deadline;
        std::uint64_t sequence;
        bool operator<(const TimerKey& other) const {
            return deadline != other.deadline ? deadline < other.deadline
                                              : sequence < other.sequence;
        }
    };
    struct Timer {
        TimerId id;
        Job job;
    };

    const std::thread::id mainThread_;
    const ContinuousClock clock_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    std::map<TimerKey, Timer> timers_;
    std::unordered_map<TimerId, TimerKey> timerKeys_;
    std::uint64_t nextSequence_ = 0;
    TimerId nextTimer_ = 0;
    bool quit_ = false;
};

}  // namespace drivlet::testing
