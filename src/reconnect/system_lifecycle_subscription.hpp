#pragma once
// The live subscription: the network path monitor and the wake monitor, each on a thread of its
// own, with every event carried to the main thread as a job of its own that holds only the
// event's value.

#include <memory>

#include "base/main_executor.hpp"
#include "platform/lifecycle/network_path_monitor.hpp"
#include "platform/lifecycle/sleep_wake_monitor.hpp"
#include "reconnect/reconnect_lifecycle_subscription.hpp"

namespace drivlet {

class SystemLifecycleSubscription final : public ReconnectLifecycleSubscription {
  public:
    // `executor` must outlive the jobs posted to it.
    explicit SystemLifecycleSubscription(MainExecutor& executor) : executor_(executor) {}
    // Cancels.
    ~SystemLifecycleSubscription() override;

    // The first event tells the network state at start. A second start while running is
    // ignored.
    void start(Handler handler) override;
    // Stops both monitors and waits for their threads.
    void cancel() override;

  private:
    MainExecutor& executor_;
    std::unique_ptr<platform::NetworkPathMonitor> monitor_;
    std::unique_ptr<platform::SleepWakeMonitor> wakeObserver_;
};

}  // namespace drivlet
