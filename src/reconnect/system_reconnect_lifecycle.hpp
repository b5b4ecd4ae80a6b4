#pragma once
// The live lifecycle source. Each start makes a fresh subscription; a generation number that
// every start and stop advances drops the events that an older subscription still had on their
// way to the main thread. Main thread only; owned through a shared_ptr, since the subscriptions
// hold it weakly.

#include <cstdint>
#include <functional>
#include <memory>

#include "base/main_executor.hpp"
#include "reconnect/reconnect_lifecycle_source.hpp"
#include "reconnect/reconnect_lifecycle_subscription.hpp"

namespace drivlet {

class SystemReconnectLifecycle final
    : public ReconnectLifecycleSource,
      public std::enable_shared_from_this<SystemReconnectLifecycle> {
  public:
    using MakeSubscription = std::function<std::shared_ptr<ReconnectLifecycleSubscription>()>;

    // Subscribes to the network path and the wake notification, with events posted to
    // `executor` (which must outlive the lifecycle object).
    static std::shared_ptr<SystemReconnectLifecycle> create(MainExecutor& executor);
    // Makes its subscriptions with `makeSubscription`.
    static std::shared_ptr<SystemReconnectLifecycle> create(MakeSubscription makeSubscription);

    // A second start without a stop in between is ignored.
    void start(Handler handler) override;
    void stop() override;

  private:
    explicit SystemReconnectLifecycle(MakeSubscription makeSubscription)
        : makeSubscription_(std::move(makeSubscription)) {}

    MakeSubscription makeSubscription_;
    std::shared_ptr<ReconnectLifecycleSubscription> subscription_;
    std::uint64_t generation_ = 0;
};

}  // namespace drivlet
