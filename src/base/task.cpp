#include "base/task.hpp"

#include <algorithm>

namespace drivlet::detail {

TaskContext::~TaskContext() {
    // Nothing can resume the task any more: free its frames (and, through them, every task it
    // was awaiting). Tasks waiting for it are released with it.
    if (root) std::exchange(root, nullptr).destroy();
}

void TaskContext::start() {
    if (root) root.resume();
}

void TaskContext::finish(std::exception_ptr failure) {
    error = std::move(failure);
    finished.store(true);
    // Named copies rather than a structured binding: not every compiler the project is built
    // with lets a lambda capture one.
    for (auto& entry : std::exchange(waiters_, {})) {
        executor.post([waiter = entry.first, context = entry.second] { waiter.resume(); });
    }
}

void TaskContext::addWaiter(std::coroutine_handle<> waiter,
                            std::shared_ptr<TaskContext> waiterContext) {
    waiters_.emplace_back(waiter, std::move(waiterContext));
}

// Shared by the armed timer (which owns it) and the stop callback (which only observes it);
// whoever claims it first resumes the task.
struct SleepAwaiter::State {
    std::mutex mutex;
    bool claimed = false;
    TimerId timer = 0;
    std::shared_ptr<TaskContext> keepAlive;  // handed to the one job that resumes the task
    MainExecutor* executor = nullptr;
    const Clock* clock = nullptr;
    double deadline = 0;
    std::coroutine_handle<> handle;
    SleepAwaiter* awaiter = nullptr;
};

bool SleepAwaiter::suspend(TaskContext& context, std::coroutine_handle<> handle) {
    if (context.stop.stop_requested()) {
        cancelled_ = true;
        return false;
    }
    auto state = std::make_shared<State>();
    state->keepAlive = context.shared_from_this();
    state->executor = &context.executor;
    state->clock = clock_;
    state->deadline = clock_->now() + std::max(0.0, seconds_);
    state->handle = handle;
    state->awaiter = this;
    {
        std::lock_guard lock(state->mutex);
        state->timer =
            context.executor.postAfter(std::max(0.0, seconds_), [state] { fire(state); });
    }
    if (wake_ != nullptr) {
        onWake_ =
            wake_->connect([weak = std::weak_ptr<State>(state)] { endEarly(weak.lock(), false); });
    }
    // Registered last: a stop requested meanwhile runs the callback right here, which disarms
    // the timer and posts the resumption.
    onStop_.emplace(context.stop.get_token(), OnStop{state});
    return true;
}

void SleepAwaiter::fire(const std::shared_ptr<State>& state) {
    std::shared_ptr<TaskContext> keepAlive;
    {
        std::lock_guard lock(state->mutex);
        if (state->claimed) return;
        const double left = state->deadline - state->clock->now();
        if (left > 0) {
            // The executor's timer ran ahead of this clock (another time base): wait the rest.
            state->timer = state->executor->postAfter(left, [state] { fire(state); });
            return;
        }
        state->claimed = true;
        keepAlive = std::move(state->keepAlive);
    }
    state->handle.resume();
}

void SleepAwaiter::OnStop::operator()() const noexcept {
    endEarly(state.lock(), true);
}

void SleepAwaiter::endEarly(const std::shared_ptr<State>& locked, bool cancelled) noexcept {
    if (!locked) return;
    std::shared_ptr<TaskContext> keepAlive;
    TimerId timer = 0;
    {
        std::lock_guard lock(locked->mutex);
        if (locked->claimed) return;
        locked->claimed = true;
        keepAlive = std::move(locked->keepAlive);
        timer = locked->timer;
    }
    MainExecutor& executor = *locked->executor;
    executor.cancelTimer(timer);
    executor.post([keepAlive = std::move(keepAlive), handle = locked->handle,
                   awaiter = locked->awaiter, cancelled] {
        awaiter->cancelled_ = cancelled;
        handle.resume();
    });
}

}  // namespace drivlet::detail
