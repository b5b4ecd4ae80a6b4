/*
 * Each monitor callback reduces its report to an event value and posts a job to the executor,
 * where that job calls the one handler both monitors share.
 */
#include "reconnect/system_lifecycle_subscription.hpp"

#include <utility>

namespace drivlet {

SystemLifecycleSubscription::~SystemLifecycleSubscription() {
    cancel();
}

void SystemLifecycleSubscription::start(Handler handler) {
    if (monitor_) return;
    // The monitors' threads share the handler without ever calling it themselves.
    auto shared = std::make_shared<const Handler>(std::move(handler));
    // A local reference lets the callbacks capture the executor itself and not this object.
    MainExecutor& executor = executor_;

    monitor_ = std::make_unique<platform::NetworkPathMonitor>();
    monitor_->start([&executor, shared](const platform::NetworkPath& path) {
        const bool available = path.satisfied;
        executor.post(
            [shared, available] { (*shared)(ReconnectLifecycleEvent::network(available)); });
    });

    wakeObserver_ = std::make_unique<platform::SleepWakeMonitor>();
    wakeObserver_->start([&executor, shared] {
        executor.post([shared] { (*shared)(ReconnectLifecycleEvent::wake()); });
    });
}

void SystemLifecycleSubscription::cancel() {
    if (monitor_) {
        // Jobs posted before this can still reach the handler, since they own a share of it.
        monitor_->cancel();
        monitor_.reset();
    }
    if (wakeObserver_) {
        wakeObserver_->cancel();
        wakeObserver_.reset();
    }
}

}  // namespace drivlet
