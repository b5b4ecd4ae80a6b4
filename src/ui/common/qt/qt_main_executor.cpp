#include "ui/common/qt/qt_main_executor.hpp"

#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <QMetaObject>
#include <cerrno>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "base/posix_error.hpp"

namespace drivlet {

namespace {

constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;

std::int64_t deadlineAfter(std::int64_t now, double seconds) {
    if (!(seconds > 0)) return now;  // negative and NaN count as 0
    // Anything beyond a century is as good as never.
    const double capped = std::min(seconds, 100.0 * 365 * 24 * 60 * 60);
    return now + static_cast<std::int64_t>(std::ceil(capped * kNanosecondsPerSecond));
}

}  // namespace

QtMainExecutor::QtMainExecutor()
    : mainThread_(std::this_thread::get_id()),
      timerFd_(::timerfd_create(CLOCK_BOOTTIME, TFD_CLOEXEC | TFD_NONBLOCK)) {
    if (!timerFd_.valid()) throwPosixErrorFromErrno();
    notifier_ = std::make_unique<QSocketNotifier>(timerFd_.get(), QSocketNotifier::Read, this);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { fireDueTimers(); });
}

QtMainExecutor::~QtMainExecutor() {
    notifier_.reset();
    std::map<TimerKey, Timer> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped.swap(timers_);
        timerKeys_.clear();
    }
    // Queued posts addressed to this object are discarded with it.
}

std::int64_t QtMainExecutor::now() {
    timespec time{};
    ::clock_gettime(CLOCK_BOOTTIME, &time);
    return static_cast<std::int64_t>(time.tv_sec) * kNanosecondsPerSecond + time.tv_nsec;
}

void QtMainExecutor::post(Job job) {
    // Queued even on the main thread, so the job never runs inside this call.
    QMetaObject::invokeMethod(
        this, [job = std::move(job)] { job(); }, Qt::QueuedConnection);
}

TimerId QtMainExecutor::postAfter(double seconds, Job job) {
    const std::int64_t deadline = deadlineAfter(now(), seconds);
    std::lock_guard lock(mutex_);
    const TimerId id = ++nextTimer_;
    const TimerKey key{deadline, nextSequence_++};
    timers_.emplace(key, Timer{id, std::move(job)});
    timerKeys_.emplace(id, key);
    if (timers_.begin()->first.sequence == key.sequence) rearm();
    return id;
}

void QtMainExecutor::cancelTimer(TimerId id) {
    Job dropped;  // released outside the lock: its captures may post or cancel again
    std::lock_guard lock(mutex_);
    const auto found = timerKeys_.find(id);
    if (found == timerKeys_.end()) return;
    const auto timer = timers_.find(found->second);
    dropped = std::move(timer->second.job);
    const bool wasFirst = timer == timers_.begin();
    timers_.erase(timer);
    timerKeys_.erase(found);
    if (wasFirst) rearm();
}

bool QtMainExecutor::isMainThread() const {
    return std::this_thread::get_id() == mainThread_;
}

void QtMainExecutor::rearm() {
    itimerspec setting{};
    if (!timers_.empty()) {
        // An absolute deadline already past fires at once; a zero value would disarm instead,
        // which the continuous clock never reads.
        const std::int64_t deadline = std::max<std::int64_t>(timers_.begin()->first.deadline, 1);
        setting.it_value.tv_sec = static_cast<time_t>(deadline / kNanosecondsPerSecond);
        setting.it_value.tv_nsec = static_cast<long>(deadline % kNanosecondsPerSecond);
    }
    ::timerfd_settime(timerFd_.get(), TFD_TIMER_ABSTIME, &setting, nullptr);
}

void QtMainExecutor::fireDueTimers() {
    std::uint64_t expirations = 0;
    while (::read(timerFd_.get(), &expirations, sizeof expirations) < 0 && errno == EINTR) {
    }
    // One timer at a time, each taken out under the lock and run outside it, so that a job may
    // arm or cancel timers, including ones due in this same pass.
    const std::int64_t reached = now();
    for (;;) {
        Job job;
        {
            std::lock_guard lock(mutex_);
            if (timers_.empty() || timers_.begin()->first.deadline > reached) {
                rearm();
                return;
            }
            auto first = timers_.begin();
            timerKeys_.erase(first->second.id);
            job = std::move(first->second.job);
            timers_.erase(first);
        }
        job();
    }
}

}  // namespace drivlet
