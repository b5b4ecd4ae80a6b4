#pragma once
// The main thread of the application's event loop as a MainExecutor. A post is a queued call on
// the event loop, never run inside the call. Timers keep absolute deadlines on the continuous
// clock (CLOCK_BOOTTIME, which keeps counting while the computer sleeps) and share one timerfd
// armed at the earliest of them; a socket notifier on the loop reads it.
//
// Create it on the main thread, after the application object. Every member but the destructor
// may be called from any thread.

#include <QObject>
#include <QSocketNotifier>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "base/main_executor.hpp"
#include "platform/system/unique_fd.hpp"

namespace drivlet {

class QtMainExecutor final : public QObject, public MainExecutor {
  public:
    // Throws PosixError when the timer descriptor cannot be made.
    QtMainExecutor();
    // Pending jobs and timers are dropped without running.
    ~QtMainExecutor() override;

    void post(Job job) override;
    TimerId postAfter(double seconds, Job job) override;
    void cancelTimer(TimerId id) override;
    bool isMainThread() const override;

    // Nanoseconds on the continuous clock.
    static std::int64_t now();

  private:
    struct TimerKey {
        std::int64_t deadline;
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

    // Arms the descriptor at the earliest deadline, or disarms it. Called with mutex_ held.
    void rearm();
    void fireDueTimers();

    const std::thread::id mainThread_;
    platform::UniqueFd timerFd_;
    std::unique_ptr<QSocketNotifier> notifier_;
    mutable std::mutex mutex_;
    std::map<TimerKey, Timer> timers_;
    std::unordered_map<TimerId, TimerKey> timerKeys_;
    std::uint64_t nextSequence_ = 0;
    TimerId nextTimer_ = 0;
};

}  // namespace drivlet
