#pragma once
// How a failed share operation is classified: the reason its connection event and the share's
// failure line carry, and whether the failure means the user or the task ended the operation.
// Mounting and unmounting both use these.

#include <exception>

#include "library/connection_event_reason.hpp"

namespace drivlet {

// The reason of a MountFailure; busy for a busy share; cancelled for the task system's
// cancellation; unknown for everything else, our own cancellation error included.
ConnectionEventReason failureReason(const std::exception_ptr& error);

// Whether the operation was ended by the user or by its task rather than failing: the running
// task was cancelled (`taskCancelled`, read from the task's stop token), or the error is a
// cancellation, a refused or cancelled authorisation, or a description that says so.
bool isUserCancellation(const std::exception_ptr& error, bool taskCancelled);

}  // namespace drivlet
