/*
 * Canned answers for control requests, and pauses that end quietly when cancelled, so that a
 * waiting caller needs no handler of its own.
 */
#include "model/control_request_support.hpp"

#include <utility>

namespace drivlet {

ControlResponse quittingResponse() {
    return ControlResponse::failure(
        ControlError(ControlErrorCode::appUnavailable, "Drivlet is quitting."));
}

ControlResponse successResponse(std::optional<ControlResult> result) {
    ControlResponse response;
    response.schema = 1;
    response.ok = true;
    response.result = result;
    return response;
}

// The clock is taken by value, so the coroutine's frame keeps it alive while the sleep is
// suspended.
Task<> pollPause(std::shared_ptr<const Clock> clock, double seconds) {
    try {
        auto pause = sleep(*clock, seconds);
        co_await pause;
    } catch (const CancellationError&) {
    }
}

// Cancellation and a wake both return normally; the caller must check its own condition again to
// learn why the pause ended.
Task<> pollPause(std::shared_ptr<const Clock> clock, double seconds,
                 std::shared_ptr<Signal<>> wake) {
    try {
        auto pause = sleep(*clock, seconds, *wake);
        co_await pause;
    } catch (const CancellationError&) {
    }
}

}  // namespace drivlet
