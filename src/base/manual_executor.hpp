#pragma once
// A MainExecutor for tests: jobs run only when the test drains the queue, and timers run on a
// virtual continuous clock that moves only through advance(). Jobs may be posted from real worker
// threads; runUntil() waits for them.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include "base/clock.hpp"
#include "base/main_executor.hpp"

namespace drivlet {

class ManualExecutor final : public MainExecutor {
  public:
    // The thread that creates the executor is its main thread; only it may drain the queue.
    ManualExecutor();
    // Pending jobs and timers are dropped without running (tasks waiting on them are destroyed).
    ~ManualExecutor() override;
    ManualExecutor(const ManualExecutor&) = delete;
    ManualExecutor& operator=(const ManualExecutor&) = delete;

    void post(Job job) override;
    TimerId postAfter(double seconds, Job job) override;
    void cancelTimer(TimerId id) override;
    bool isMainThread() const override;

    // The virtual continuous clock the timers run on; starts at 0.
    FakeClock& clock() { return clock_; }

    // Runs queued jobs, and timers whose deadline has been reached, until none is left. Returns
    // the number of jobs and timers run.
    std::size_t runUntilIdle();

    // Moves virtual time forward by `seconds`, firing due timers in deadline order with the clock
    // set to each timer's deadline, and draining the queue after each.
    void advance(double seconds);

    // Drains the queue until `done` holds, waiting up to `wallTimeoutSeconds` of real time for
    // jobs posted by other threads. Virtual time does not move. Returns whether `done` held.
    bool runUntil(const std::function<bool()>& done, double wallTimeoutSeconds = 5.0);

    std::size_t pendingJobCount() const;
    std::size_t pendingTimerCount() const;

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

    void requireMainThread(const char* operation) const;
    bool runOne();  // runs one queued job, else one due timer; false when neither exists

    const std::thread::id mainThread_;
    FakeClock clock_;
    mutable std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<Job> jobs_;
    std::map<TimerKey, Timer> timers_;
    std::unordered_map<TimerId, TimerKey> timerKeys_;
    std::uint64_t nextSequence_ = 0;
    TimerId nextTimer_ = 0;
};

}  // namespace drivlet
