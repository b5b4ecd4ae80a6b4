#pragma once
// The daemon's idle queue: a clock that stops while the machine sleeps, and one-shot jobs run
// one at a time after a delay. The live queue is one thread on CLOCK_MONOTONIC; tests drive a
// fake one on virtual time.

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace drivlet {

class IdleScheduler {
  public:
    virtual ~IdleScheduler() = default;
    // Seconds on the uptime clock.
    virtual double now() = 0;
    // Runs `job` on the queue `delay` seconds from now (at once for 0).
    virtual void after(double delay, std::function<void()> job) = 0;
};

class ThreadIdleScheduler : public IdleScheduler {
  public:
    ThreadIdleScheduler();
    ~ThreadIdleScheduler() override;  // pending jobs are dropped

    // Stops the thread after the job it runs, if any; later jobs never run. Call it before the
    // owners of scheduled jobs go away.
    void shutdown();

    double now() override;
    void after(double delay, std::function<void()> job) override;

  private:
    void loop(std::stop_token stop);

    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::multimap<double, std::function<void()>> jobs_;
    std::jthread thread_;
};

}  // namespace drivlet
