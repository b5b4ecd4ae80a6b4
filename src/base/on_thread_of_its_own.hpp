#pragma once
// Work that starts at once on a thread of its own, its result taken later through a future.

#include <exception>
#include <future>
#include <memory>
#include <thread>
#include <type_traits>
#include <utility>

namespace drivlet {

// Runs `body` on a thread of its own at once; the future holds its result or its failure.
// Nothing waits for the thread when its result is no longer wanted. (offload, in task.hpp,
// starts its work only when it is awaited, too late for work that should run beside the awaits
// before it.)
template <class F>
auto onThreadOfItsOwn(F body) -> std::shared_future<std::invoke_result_t<F&>> {
    auto result = std::make_shared<std::promise<std::invoke_result_t<F&>>>();
    auto future = result->get_future().share();
    std::thread([result, body = std::move(body)]() mutable {
        try {
            result->set_value(body());
        } catch (...) {
            result->set_exception(std::current_exception());
        }
    }).detach();
    return future;
}

}  // namespace drivlet
