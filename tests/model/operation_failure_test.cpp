/*
 * Runs one table of errors through failureReason and isUserCancellation, each error passed as an
 * exception_ptr. The two answers are checked separately because neither follows from the other: a
 * declined prompt has the reason unknown yet counts as a user cancellation. Each error is then
 * tried again as if its task had been cancelled.
 */
#include "model/operation_failure.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "library/mount_failure.hpp"
#include "library/pondrix_error.hpp"

namespace drivlet {
namespace {

// E is deduced from the argument, so pass the concrete error type; a base reference would be
// sliced and lose what the classifiers look at.
template <class E>
std::exception_ptr thrown(E error) {
    return std::make_exception_ptr(std::move(error));
}

struct Case {
    std::string name;
    std::exception_ptr error;
    ConnectionEventReason reason;
    // The answer expected while the task itself is not cancelled.
    bool userCancellation;
};

TEST(OperationFailureTest, ClassifiesEveryKindOfError) {
    using R = ConnectionEventReason;
    // The later rows pin down the text matching: "The User Canceled" counts despite its capitals
    // and single l, while "user cancel button" does not.
    const std::vector<Case> cases = {
        {"mount failure", thrown(MountFailure(R::authentication, "Wrong password.")),
         R::authentication, false},
        {"refused authorisation", thrown(MountFailure(R::authorizationRequired, "No.")),
         R::authorizationRequired, true},
        {"cancelled mount", thrown(MountFailure(R::cancelled, "Stopped.")), R::cancelled, true},
        {"busy", thrown(PondrixError::busy("/mnt/a")), R::busy, false},
        // Our own cancellation is no reason of its own, yet it ends the run.
        {"own cancellation", thrown(PondrixError::cancelled()), R::unknown, true},
        {"message", thrown(PondrixError::message("Disk full.")), R::unknown, false},
        {"task cancellation", thrown(CancellationError()), R::cancelled, true},
        {"other", thrown(std::runtime_error("boom")), R::unknown, false},
        {"declined prompt", thrown(PondrixError::message("The User Canceled the request.")),
         R::unknown, true},
        {"british spelling", thrown(std::runtime_error("user cancelled")), R::unknown, true},
        {"denied", thrown(PondrixError::message("Authorization denied by policy")), R::unknown,
         true},
        {"administrator",
         thrown(MountFailure(R::configuration, "Administrator permission denied for the folder.")),
         R::configuration, true},
        {"near miss", thrown(PondrixError::message("The user cancel button was shown.")),
         R::unknown, false},
    };
    // EXPECT keeps the loop going after a mismatch, and the streamed name tells which row failed.
    for (const Case& c : cases) {
        EXPECT_EQ(failureReason(c.error), c.reason) << c.name;
        EXPECT_EQ(isUserCancellation(c.error, false), c.userCancellation) << c.name;
        // A cancelled task ends the run whatever the error says.
        EXPECT_TRUE(isUserCancellation(c.error, true)) << c.name;
    }
}

}  // namespace
}  // namespace drivlet
