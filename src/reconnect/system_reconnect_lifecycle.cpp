/*
 * Runs one subscription at a time and passes its events to the caller's handler, after checking on
 * arrival that the subscription they came from is still the current one.
 */
#include "reconnect/system_reconnect_lifecycle.hpp"

#include <utility>

#include "reconnect/system_lifecycle_subscription.hpp"

namespace drivlet {

std::shared_ptr<SystemReconnectLifecycle> SystemReconnectLifecycle::create(MainExecutor& executor) {
    return create([&executor] { return std::make_shared<SystemLifecycleSubscription>(executor); });
}

std::shared_ptr<SystemReconnectLifecycle> SystemReconnectLifecycle::create(
    MakeSubscription makeSubscription) {
    return std::shared_ptr<SystemReconnectLifecycle>(
        new SystemReconnectLifecycle(std::move(makeSubscription)));
}

void SystemReconnectLifecycle::start(Handler handler) {
    if (subscription_) return;
    generation_ += 1;
    const std::uint64_t generation = generation_;
    subscription_ = makeSubscription_();
    std::weak_ptr<SystemReconnectLifecycle> weakSelf = weak_from_this();
    subscription_->start([weakSelf = std::move(weakSelf), generation,
                          handler = std::move(handler)](ReconnectLifecycleEvent event) {
        const auto self = weakSelf.lock();
        // Start, stop, start takes the generation from 1 through 2 to 3, so a late event carrying
        // 1 is dropped.
        if (!self || self->generation_ != generation || !self->subscription_) return;
        handler(event);
    });
}

void SystemReconnectLifecycle::stop() {
    if (!subscription_) return;
    generation_ += 1;
    // The member is emptied before the cancel, so an event arriving during it is dropped, while
    // the local keeps the subscription alive until the cancel returns.
    const std::shared_ptr<ReconnectLifecycleSubscription> old = std::move(subscription_);
    subscription_ = nullptr;
    old->cancel();
}

}  // namespace drivlet
