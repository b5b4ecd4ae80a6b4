#pragma once
// The waiting side of a request whose state lives on its own serial queue: the caller blocks
// until the queue resumes it once, with a value or an error. A deadline armed from the queue
// is carried by the waiting thread, which hands the deadline step back to the queue when the
// time comes (the step itself decides whether the request still needs it).

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

namespace drivlet {

template <class T>
class RequestContinuation {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;

    void resume(T value) { settle(std::move(value)); }
    void resume(std::exception_ptr error) { settle(std::move(error)); }

    // Once `at` has passed and the caller still waits, `step` runs once on the waiting thread.
    void armDeadline(TimePoint at, std::function<void()> step) {
        {
            std::lock_guard lock(mutex_);
            deadline_ = at;
            deadlineStep_ = std::move(step);
        }
        changed_.notify_all();
    }

    // Blocks until resumed; returns the value or throws the error.
    T wait() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (outcome_) break;
            if (deadlineStep_ && std::chrono::steady_clock::now() >= *deadline_) {
                std::function<void()> step = std::exchange(deadlineStep_, nullptr);
                lock.unlock();
                step();
                lock.lock();
                continue;
            }
            if (deadlineStep_) {
                changed_.wait_until(lock, *deadline_);
            } else {
                changed_.wait(lock);
            }
        }
        // The outcome leaves the continuation here, so the error is released on the waiting
        // thread even when the queue holds the continuation last.
        if (auto* error = std::get_if<std::exception_ptr>(&*outcome_)) {
            std::exception_ptr taken = std::exchange(*error, nullptr);
            lock.unlock();
            std::rethrow_exception(std::move(taken));
        }
        return std::move(std::get<T>(*outcome_));
    }

  private:
    void settle(std::variant<T, std::exception_ptr> outcome) {
        {
            std::lock_guard lock(mutex_);
            if (outcome_) return;
            outcome_ = std::move(outcome);
        }
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<std::variant<T, std::exception_ptr>> outcome_;
    std::optional<TimePoint> deadline_;
    std::function<void()> deadlineStep_;
};

}  // namespace drivlet
