#pragma once
// Coroutine tasks that run on the main executor: Task<T> is a lazily started coroutine, spawn()
// starts one as a main-thread task with its own stop token, and the awaitables below suspend it
// while blocking work runs elsewhere. Every continuation runs on the task's executor.
//
// Rules for callers: coroutines take their parameters by value (a reference may outlive its
// object while the task is suspended); a Task is awaited at most once; the executor outlives the
// tasks spawned on it, and a clock or queue passed to an awaitable outlives the wait. A function
// for offload or on whose captures own something (a shared_ptr, a string) is made as a named
// local and moved in (`auto work = [...]{...}; co_await offload(std::move(work));`): g++ 12
// copies a capturing lambda made inside a co_await expression bitwise and destroys both copies.

#include <atomic>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "base/main_executor.hpp"
#include "base/serial_queue.hpp"
#include "base/signal.hpp"

namespace drivlet {

template <class T = void>
class Task;

namespace detail {

// What one spawned task shares with the things that will resume it. Whoever will resume the task
// holds a strong reference; the coroutine frames hold none, so a task that nothing can resume any
// more (its executor was destroyed, say) is destroyed instead of leaking.
class TaskContext : public std::enable_shared_from_this<TaskContext> {
  public:
    explicit TaskContext(MainExecutor& executor) : executor(executor) {}
    ~TaskContext();
    TaskContext(const TaskContext&) = delete;
    TaskContext& operator=(const TaskContext&) = delete;

    void start();                           // on the main thread
    void finish(std::exception_ptr error);  // on the main thread, from the root's last step
    void addWaiter(std::coroutine_handle<> waiter, std::shared_ptr<TaskContext> waiterContext);

    MainExecutor& executor;
    std::stop_source stop;
    std::coroutine_handle<> root;  // owned until the root finishes
    std::atomic<bool> finished{false};
    std::exception_ptr error;  // written before `finished` becomes true

  private:
    // Tasks awaiting this one's completion; main thread only.
    std::vector<std::pair<std::coroutine_handle<>, std::shared_ptr<TaskContext>>> waiters_;
};

struct PromiseBase {
    TaskContext* context = nullptr;        // set before the coroutine first runs
    std::coroutine_handle<> continuation;  // the awaiting coroutine; empty for a spawned root
    std::exception_ptr exception;
    // While the awaiting coroutine starts this one with a plain call, a synchronous finish
    // returns to that call instead of resuming the awaiter from deep inside the stack, so that
    // loops over tasks that finish at once keep a flat stack even without tail calls (-O0).
    bool startingInline = false;
    bool finishedInline = false;

    std::suspend_always initial_suspend() noexcept { return {}; }
    void unhandled_exception() noexcept { exception = std::current_exception(); }
};

template <class P>
concept TaskPromise = std::is_base_of_v<PromiseBase, P>;

template <class T>
struct ValuePromise : PromiseBase {
    std::optional<T> value;
    template <class U>
    void return_value(U&& result) {
        value.emplace(std::forward<U>(result));
    }
};

struct VoidPromise : PromiseBase {
    void return_void() noexcept {}
};

struct FinalAwaiter {
    bool await_ready() const noexcept { return false; }
    template <TaskPromise P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> self) noexcept {
        PromiseBase& promise = self.promise();
        if (promise.continuation) {
            if (!promise.startingInline) return promise.continuation;
            promise.finishedInline = true;
            return std::noop_coroutine();
        }
        // A spawned root: its frame goes as soon as it is done.
        TaskContext* context = promise.context;
        std::exception_ptr error = std::move(promise.exception);
        context->root = nullptr;
        self.destroy();
        context->finish(std::move(error));
        return std::noop_coroutine();
    }
    void await_resume() const noexcept {}
};

// Runs work elsewhere and resumes the task on its executor exactly once, when the work is done.
template <class F>
class DispatchAwaiter {
    static constexpr bool kTakesToken = std::is_invocable_v<F&, std::stop_token>;
    using Raw = std::conditional_t<kTakesToken, std::invoke_result<F&, std::stop_token>,
                                   std::invoke_result<F&>>;

  public:
    using Result = std::decay_t<typename Raw::type>;
    using Dispatch = std::function<void(std::function<void()>)>;

    DispatchAwaiter(F fn, Dispatch dispatch) : fn_(std::move(fn)), dispatch_(std::move(dispatch)) {}

    bool await_ready() const noexcept { return false; }

    template <TaskPromise P>
    void await_suspend(std::coroutine_handle<P> handle) {
        std::shared_ptr<TaskContext> context = handle.promise().context->shared_from_this();
        dispatch_([this, handle, context = std::move(context)]() mutable {
            run(context->stop.get_token());
            MainExecutor& executor = context->executor;
            executor.post([handle, context = std::move(context)] { handle.resume(); });
        });
    }

    Result await_resume() {
        if (auto* error = std::get_if<2>(&outcome_)) std::rethrow_exception(*error);
        if constexpr (!std::is_void_v<Result>) return std::move(std::get<1>(outcome_));
    }

  private:
    using Value = std::conditional_t<std::is_void_v<Result>, std::monostate, Result>;

    void run(std::stop_token token) {
        try {
            if constexpr (std::is_void_v<Result>) {
                invoke(token);
                outcome_.template emplace<1>();
            } else {
                outcome_.template emplace<1>(invoke(token));
            }
        } catch (...) {
            outcome_.template emplace<2>(std::current_exception());
        }
    }

    decltype(auto) invoke(std::stop_token token) {
        if constexpr (kTakesToken) {
            return fn_(std::move(token));
        } else {
            return fn_();
        }
    }

    F fn_;
    Dispatch dispatch_;
    std::variant<std::monostate, Value, std::exception_ptr> outcome_;
};

class SleepAwaiter {
  public:
    SleepAwaiter(const Clock& clock, double seconds, Signal<>* wake = nullptr)
        : clock_(&clock), seconds_(seconds), wake_(wake) {}
    SleepAwaiter(const SleepAwaiter&) = delete;
    SleepAwaiter& operator=(const SleepAwaiter&) = delete;

    bool await_ready() const noexcept { return false; }
    template <TaskPromise P>
    bool await_suspend(std::coroutine_handle<P> handle) {
        return suspend(*handle.promise().context, handle);
    }
    void await_resume() const {
        if (cancelled_) throw CancellationError();
    }

  private:
    struct State;
    struct OnStop {
        std::weak_ptr<State> state;
        void operator()() const noexcept;
    };
    static void fire(const std::shared_ptr<State>& state);
    // Ends the wait early, once: through the stop token (cancelled) or the wake signal (not).
    static void endEarly(const std::shared_ptr<State>& state, bool cancelled) noexcept;

    bool suspend(TaskContext& context, std::coroutine_handle<> handle);

    const Clock* clock_;
    double seconds_;
    Signal<>* wake_;
    bool cancelled_ = false;
    Connection onWake_;
    std::optional<std::stop_callback<OnStop>> onStop_;
};

struct YieldAwaiter {
    bool await_ready() const noexcept { return false; }
    template <TaskPromise P>
    void await_suspend(std::coroutine_handle<P> handle) {
        std::shared_ptr<TaskContext> context = handle.promise().context->shared_from_this();
        MainExecutor& executor = context->executor;
        executor.post([handle, context = std::move(context)] { handle.resume(); });
    }
    void await_resume() const noexcept {}
};

// Reads the running task's context without suspending.
struct StopTokenAwaiter {
    bool await_ready() const noexcept { return false; }
    template <TaskPromise P>
    bool await_suspend(std::coroutine_handle<P> handle) noexcept {
        token = handle.promise().context->stop.get_token();
        return false;
    }
    std::stop_token await_resume() const noexcept { return token; }
    std::stop_token token;
};

struct CheckCancellationAwaiter : StopTokenAwaiter {
    void await_resume() const {
        if (token.stop_requested()) throw CancellationError();
    }
};

class CompletionAwaiter {
  public:
    explicit CompletionAwaiter(std::shared_ptr<TaskContext> target) : target_(std::move(target)) {}
    bool await_ready() const noexcept { return !target_ || target_->finished.load(); }
    template <TaskPromise P>
    void await_suspend(std::coroutine_handle<P> handle) {
        // Only the awaited task's own wakers keep it alive, so that nothing forms a cycle.
        std::shared_ptr<TaskContext> target = std::move(target_);
        target->addWaiter(handle, handle.promise().context->shared_from_this());
    }
    void await_resume() const noexcept {}

  private:
    std::shared_ptr<TaskContext> target_;
};

}  // namespace detail

// A coroutine that produces a T (or nothing). It starts only when awaited by another task, which
// it then runs inside (same executor, same stop token), or when spawned. Exceptions thrown in it
// come out of the co_await.
template <class T>
class [[nodiscard]] Task {
    static_assert(!std::is_reference_v<T>, "a task returns values, not references");

  public:
    struct promise_type
        : std::conditional_t<std::is_void_v<T>, detail::VoidPromise, detail::ValuePromise<T>> {
        Task get_return_object() {
            return Task(std::coroutine_handle<promise_type>::from_promise(*this));
        }
        detail::FinalAwaiter final_suspend() noexcept { return {}; }
    };
    using Handle = std::coroutine_handle<promise_type>;

    Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            if (handle_) handle_.destroy();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    ~Task() {
        if (handle_) handle_.destroy();
    }

    class Awaiter {
      public:
        explicit Awaiter(Handle child) : child_(child) {}
        bool await_ready() const noexcept { return false; }
        template <detail::TaskPromise P>
        bool await_suspend(std::coroutine_handle<P> parent) noexcept {
            auto& promise = child_.promise();
            promise.context = parent.promise().context;
            promise.continuation = parent;
            promise.startingInline = true;
            child_.resume();
            promise.startingInline = false;
            return !promise.finishedInline;  // when it finished already, go on without suspending
        }
        T await_resume() {
            auto& promise = child_.promise();
            if (promise.exception) std::rethrow_exception(promise.exception);
            if constexpr (!std::is_void_v<T>) return std::move(*promise.value);
        }

      private:
        Handle child_;
    };

    Awaiter operator co_await() & noexcept { return Awaiter(handle_); }
    Awaiter operator co_await() && noexcept { return Awaiter(handle_); }

    // Hands the coroutine over to a new owner (spawn).
    Handle release() noexcept { return std::exchange(handle_, nullptr); }

  private:
    explicit Task(Handle handle) : handle_(handle) {}
    Handle handle_;
};

// A spawned task, seen from outside: cancel it, ask whether it ended, wait for it. Copies refer to
// the same task. An empty handle refers to none and counts as done.
class TaskHandle {
  public:
    TaskHandle() = default;
    explicit TaskHandle(std::shared_ptr<detail::TaskContext> context)
        : context_(std::move(context)) {}

    // Requests stop: cancellable waits of the task end with CancellationError. Any thread.
    void cancel() const {
        if (context_) context_->stop.request_stop();
    }
    bool isCancelled() const { return context_ && context_->stop.stop_requested(); }
    // True once the task has run to its end (normally or by an exception). Any thread.
    bool done() const { return !context_ || context_->finished.load(); }
    // The exception the task ended with, if any; read it once done() holds.
    std::exception_ptr error() const { return context_ ? context_->error : nullptr; }

    // `co_await handle.completion()` waits, inside another task, until this task has ended.
    detail::CompletionAwaiter completion() const { return detail::CompletionAwaiter(context_); }

    bool operator==(const TaskHandle& other) const { return context_ == other.context_; }
    explicit operator bool() const { return context_ != nullptr; }

  private:
    std::shared_ptr<detail::TaskContext> context_;
};

// Starts `task` as a main-thread task on `executor`. The task first runs from a job posted now,
// never inside this call.
template <class T>
TaskHandle spawn(MainExecutor& executor, Task<T> task) {
    auto context = std::make_shared<detail::TaskContext>(executor);
    auto handle = task.release();
    handle.promise().context = context.get();
    context->root = handle;
    executor.post([context] { context->start(); });
    return TaskHandle(context);
}

// Runs `fn` on a new worker thread (blocking work must never hold up the main thread) and resumes
// the task on its executor once `fn` returns, with its result or exception. `fn` may take the
// task's std::stop_token to end early when the task is cancelled; the task resumes exactly once
// in any case, after `fn` has returned.
template <class F>
auto offload(F fn) {
    return detail::DispatchAwaiter<F>(
        std::move(fn), [](std::function<void()> work) { std::thread(std::move(work)).detach(); });
}

// Like offload, but runs `fn` as one job of `queue`, behind the jobs already submitted.
template <class F>
auto on(SerialQueue& queue, F fn) {
    return detail::DispatchAwaiter<F>(
        std::move(fn), [&queue](std::function<void()> work) { queue.async(std::move(work)); });
}

// Suspends the task until `clock` has moved `seconds` (negative counts as 0) past its reading
// now, waking through the executor's timers. When the task is cancelled before or during the
// wait, it ends at once with CancellationError and never resumes a second time.
inline detail::SleepAwaiter sleep(const Clock& clock, double seconds) {
    return detail::SleepAwaiter(clock, seconds);
}

// Like sleep, but the wait also ends, without an error, at the first emit of `wake` after it
// began. The signal must outlive the wait.
inline detail::SleepAwaiter sleep(const Clock& clock, double seconds, Signal<>& wake) {
    return detail::SleepAwaiter(clock, seconds, &wake);
}

// Lets the jobs already queued on the executor run before the task goes on.
inline detail::YieldAwaiter yieldOnce() {
    return {};
}

// `co_await currentStopToken()` gives the running task's stop token.
inline detail::StopTokenAwaiter currentStopToken() {
    return {};
}

// `co_await checkCancellation()` throws CancellationError when the running task was cancelled.
inline detail::CheckCancellationAwaiter checkCancellation() {
    return {};
}

}  // namespace drivlet
