#pragma once
// The main thread as a job queue: everything that lives on the main thread (models, controllers,
// their tasks) is reached through this interface. The application implements it on its event
// loop; tests use ManualExecutor.

#include <cstdint>
#include <functional>

namespace drivlet {

// Identifies one timer of one executor; never 0 for an armed timer.
using TimerId = std::uint64_t;

class MainExecutor {
  public:
    using Job = std::function<void()>;

    virtual ~MainExecutor() = default;

    // Queues `job` to run on the main thread after the jobs already queued. Callable from any
    // thread; never runs the job inside the call, even on the main thread.
    virtual void post(Job job) = 0;

    // Runs `job` on the main thread once `seconds` (negative counts as 0) have passed on the
    // continuous clock. Callable from any thread. Timers with equal deadlines fire in the order
    // they were armed.
    virtual TimerId postAfter(double seconds, Job job) = 0;

    // Disarms a timer that has not fired yet; an unknown, fired or cancelled id is ignored.
    // Callable from any thread. After it returns on the main thread the job will not run.
    virtual void cancelTimer(TimerId id) = 0;

    virtual bool isMainThread() const = 0;
};

}  // namespace drivlet
