/*
 * A wrapper coroutine stores the awaited value or exception in a shared outcome, and the caller
 * pumps the executor until that outcome is marked done.
 */
#pragma once
// Runs a task to its end on a ManualExecutor and hands back its result or rethrows its error.

#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

#include "base/manual_executor.hpp"
#include "base/task.hpp"

namespace drivlet::testing {

template <class T>
struct TaskOutcome {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
};

template <class T>
Task<void> captureOutcome(Task<T> task, std::shared_ptr<TaskOutcome<T>> outcome) {
    try {
        outcome->value.emplace(co_await std::move(task));
    } catch (...) {
        outcome->error = std::current_exception();
    }
    // Set last, after either branch, so the waiter never sees done without a value or an error.
    outcome->done = true;
}

template <class T>
T awaitTask(ManualExecutor& executor, Task<T> task) {
    // Shared with the coroutine, which may outlive this frame when the wait gives up.
    auto outcome = std::make_shared<TaskOutcome<T>>();
    spawn(executor, captureOutcome(std::move(task), outcome));
    if (!executor.runUntil([&] { return outcome->done; }, 20.0)) {
        throw std::runtime_error("the task did not finish");
    }
    if (outcome->error) std::rethrow_exception(outcome->error);
    return std::move(*outcome->value);
}

}  // namespace drivlet::testing
