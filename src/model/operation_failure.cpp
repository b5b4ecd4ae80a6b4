/*
 * Sorts a caught error by rethrowing it and matching its type, once for the event reason and once
 * for the question of cancellation. Both functions accept a null pointer: the first answers
 * unknown, the second false unless the task was cancelled.
 */
#include "model/operation_failure.hpp"

#include <array>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/text.hpp"
#include "library/mount_failure.hpp"
#include "library/pondrix_error.hpp"
#include "reconnect/mount_table_observation.hpp"

namespace drivlet {

ConnectionEventReason failureReason(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const MountFailure& failure) {
        return failure.reason();
    } catch (const PondrixError& failure) {
        return failure.kind() == PondrixError::Kind::busy ? ConnectionEventReason::busy
                                                          : ConnectionEventReason::unknown;
    } catch (const CancellationError&) {
        return ConnectionEventReason::cancelled;
    } catch (...) {
    }
    return ConnectionEventReason::unknown;
}

// Goes from the surest sign to the weakest: the task's own flag, then the error's type and kind,
// then its wording. A typed error of another kind returns nothing in its handler and so still
// reaches the phrase search.
bool isUserCancellation(const std::exception_ptr& error, bool taskCancelled) {
    if (taskCancelled) return true;
    try {
        if (error) std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return true;
    } catch (const PondrixError& failure) {
        if (failure.kind() == PondrixError::Kind::cancelled) return true;
    } catch (const MountFailure& failure) {
        if (failure.reason() == ConnectionEventReason::authorizationRequired ||
            failure.reason() == ConnectionEventReason::cancelled)
            return true;
    } catch (...) {
    }
    if (!error) return false;
    const std::string description = text::lowercased(describeError(error));
    // Compared with lowercased text, so each phrase must be lower case: "User canceled." matches
    // the first one.
    constexpr std::array<std::string_view, 4> phrases = {"user canceled", "user cancelled",
                                                         "authorization denied",
                                                         "administrator permission denied"};
    for (const std::string_view phrase : phrases) {
        if (description.find(phrase) != std::string::npos) return true;
    }
    return false;
}

}  // namespace drivlet
