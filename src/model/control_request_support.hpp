#pragma once
// Small pieces the control request handler and the connect share.

#include <memory>
#include <optional>

#include "base/clock.hpp"
#include "base/task.hpp"
#include "control/wire/control_response.hpp"

namespace drivlet {

// A request without a timeout waits this many seconds at most.
inline constexpr double kControlRequestSeconds = 30;

// The answer once the model is gone.
ControlResponse quittingResponse();

// ok, with the result when there is one.
ControlResponse successResponse(std::optional<ControlResult> result);

// Sleeps on `clock`; a sleep cut short by cancellation ends early instead of throwing, so that
// the caller can answer as at its deadline.
Task<> pollPause(std::shared_ptr<const Clock> clock, double seconds);
// The same, also ended by the first emit of `wake` after it began.
Task<> pollPause(std::shared_ptr<const Clock> clock, double seconds,
                 std::shared_ptr<Signal<>> wake);

}  // namespace drivlet
