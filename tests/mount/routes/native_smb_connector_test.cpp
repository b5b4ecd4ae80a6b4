/*
 * Drives the connector that mounts an SMB share through an asynchronous NetFS layer and turns the
 * layer's status codes into the application's errors. mount() blocks until the request completes,
 * is refused, reaches its deadline or is stopped. A scripted layer stands in for the real one: its
 * script fixes how a request ends, and it records the calls and the cancelled requests. The tests
 * compare those records with the outcome, because a request that is given up must be cancelled in
 * the layer, while one that was refused or has completed must not be.
 */
#include "mount/routes/native_smb_connector.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "base/error.hpp"
#include "library/mount_failure.hpp"
#include "library/pondrix_error.hpp"
#include "platform/network/scripted_net_fs.hpp"

namespace drivlet {
namespace {

using namespace std::chrono_literals;
using platform::ScriptedNetFS;

const std::string url = "smb://fileserver/Media";

NativeCredential alice() {
    return {"alice", SecretString("s3cret")};
}

// Catches by ellipsis so that an exception of whatever type can be kept, carried out of another
// thread and examined later. Null means that the call did not throw.
template <class F>
std::exception_ptr errorOf(F&& call) {
    try {
        call();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// The failure's reason, message and errno, or "cancelled" for PondrixError::cancelled.
struct ConnectorOutcome {
    std::optional<ConnectionEventReason> reason;
    std::string message;
    std::optional<std::int32_t> posixErrno;
    bool cancelled = false;
};

// Reduces an error to plain values for comparison. The pointer must not be null, as rethrowing a
// null one is undefined. Types other than the two caught here leave the function and fail the
// test, which includes the CancellationError of a stop on entry.
ConnectorOutcome connectorOutcomeOf(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const MountFailure& failure) {
        // A native mount involves no command and yields no SMB status, so a failure that carries
        // either is wrong for every case that passes through here.
        EXPECT_FALSE(failure.smbStatus().has_value());
        EXPECT_FALSE(failure.commandOutput().has_value());
        return {failure.reason(), failure.message(), failure.posixErrno(), false};
    } catch (const PondrixError& error) {
        EXPECT_EQ(error.kind(), PondrixError::Kind::cancelled);
        return {std::nullopt, error.description(), std::nullopt, true};
    }
}

TEST(NativeSMBConnector, StatusMappingTable) {
    using R = ConnectionEventReason;
    struct Case {
        std::int32_t code;
        ConnectorOutcome expected;
    };
    // The numbers follow the errno values of macOS, which differ from those of Linux: a refused
    // connection is 61 there and 111 here. A message taken from the local strerror would therefore
    // be wrong. The errno is kept in the failure for 80, 1 and 13 only; the other codes leave it
    // empty, and negative codes are not errno values at all. Two different codes, -128 and 89,
    // both count as a cancellation.
    const std::vector<Case> cases = {
        {-5999,
         {R::authentication,
          "The server restricts this account. Ask the server's owner to allow it. (NetFS -5999)",
          std::nullopt, false}},
        {-128, {std::nullopt, "Operation cancelled.", std::nullopt, true}},
        {89, {std::nullopt, "Operation cancelled.", std::nullopt, true}},
        {2,
         {R::serverUnavailable, "Native SMB connection: No such file or directory (NetFS 2).",
          std::nullopt, false}},
        {61,
         {R::serverUnavailable, "Native SMB connection: Connection refused (NetFS 61).",
          std::nullopt, false}},
        {64,
         {R::serverUnavailable, "Native SMB connection: Host is down (NetFS 64).", std::nullopt,
          false}},
        {50,
         {R::networkUnavailable, "Native SMB connection: Network is down (NetFS 50).", std::nullopt,
          false}},
        {51,
         {R::networkUnavailable, "Native SMB connection: Network is unreachable (NetFS 51).",
          std::nullopt, false}},
        {65,
         {R::networkUnavailable, "Native SMB connection: No route to host (NetFS 65).",
          std::nullopt, false}},
        {60,
         {R::timedOut, "Native SMB connection: Operation timed out (NetFS 60).", std::nullopt,
          false}},
        {80,
         {R::authentication, "Native SMB connection: Authentication error (NetFS 80).", 80, false}},
        {1, {R::unknown, "Native SMB connection: Operation not permitted (NetFS 1).", 1, false}},
        {13, {R::unknown, "Native SMB connection: Permission denied (NetFS 13).", 13, false}},
        {45,
         {R::unknown, "Native SMB connection: Operation not supported (NetFS 45).", std::nullopt,
          false}},
        {-36,
         {R::unknown, "Native SMB connection: native connector error (NetFS -36).", std::nullopt,
          false}},
        {-1,
         {R::unknown, "Native SMB connection: native connector error (NetFS -1).", std::nullopt,
          false}},
    };
    for (const Case& c : cases) {
        const ConnectorOutcome outcome = connectorOutcomeOf(nativeMountError(c.code));
        EXPECT_EQ(outcome.reason, c.expected.reason) << c.code;
        EXPECT_EQ(outcome.message, c.expected.message) << c.code;
        EXPECT_EQ(outcome.posixErrno, c.expected.posixErrno) << c.code;
        EXPECT_EQ(outcome.cancelled, c.expected.cancelled) << c.code;
    }
}

TEST(NativeSMBConnector, OptionsForGuestAndTestMounts) {
    using platform::NetFSOptions;
    // Compares the complete set of options, so an extra entry fails the test just as a missing one
    // does.
    EXPECT_EQ(nativeOpenOptions(true), (NetFSOptions{{"UIOption", std::string("NoUI")},
                                                     {"ForceNewSession", true},
                                                     {"UseAuthenticationInfo", false},
                                                     {"Guest", true},
                                                     {"NoUserPreferences", false}}));
    // at() throws when the key is absent, so this also requires the Guest entry to be present and
    // false for a named user, not merely left out.
    EXPECT_EQ(std::get<bool>(nativeOpenOptions(false).at("Guest")), false);
    EXPECT_EQ(nativeMountOptions(false, false), (NetFSOptions{{"ForceNewSession", true}}));
    EXPECT_EQ(nativeMountOptions(true, true),
              (NetFSOptions{{"ForceNewSession", true},
                            {"MountAtMountDir", true},
                            {"MountFlags", std::int32_t{1048601}}}));
}

TEST(NativeSMBConnector, LiveLayerFailsAtOnceAsNotSupported) {
    // Without an argument the connector uses the live layer, which cannot mount here. It has to
    // say so at once and not use up the 40 s allowed, and its code 45 goes through the same
    // mapping as in the table above.
    NativeSMBConnector connector;
    const auto started = std::chrono::steady_clock::now();
    const ConnectorOutcome outcome = connectorOutcomeOf(errorOf(
        [&] { connector.mount(url, alice(), std::string("/Volumes/Media"), false, 40, {}); }));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    EXPECT_EQ(outcome.reason, ConnectionEventReason::unknown);
    EXPECT_EQ(outcome.message, "Native SMB connection: Operation not supported (NetFS 45).");
}

TEST(NativeSMBConnector, GuestAndRegisteredCallsReachTheLayer) {
    auto layer = std::make_shared<ScriptedNetFS>(
        ScriptedNetFS::Script{.mountPoints = json::Json::array({"/Volumes/Media"})});
    NativeSMBConnector connector(layer);

    // No credential means a guest: the layer must see neither user nor password, and the open
    // options have Guest set.
    EXPECT_EQ(connector.mount(url, std::nullopt, std::nullopt, false, 40, {}),
              std::vector<std::string>{"/Volumes/Media"});
    // With a credential, a mount path and the flag set, the path must reach the layer unchanged
    // and both extra mount options apply.
    EXPECT_EQ(connector.mount(url, alice(), std::string("/tmp/test/volume"), true, 40, {}),
              std::vector<std::string>{"/Volumes/Media"});

    const auto calls = layer->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].url, url);
    EXPECT_FALSE(calls[0].user.has_value());
    EXPECT_FALSE(calls[0].password.has_value());
    EXPECT_FALSE(calls[0].mountPath.has_value());
    EXPECT_EQ(calls[0].openOptions, nativeOpenOptions(true));
    EXPECT_EQ(calls[0].mountOptions, nativeMountOptions(false, false));
    EXPECT_EQ(calls[1].user, "alice");
    // An ASSERT, because the next line dereferences the password.
    ASSERT_TRUE(calls[1].password.has_value());
    EXPECT_EQ(calls[1].password->reveal(), "s3cret");
    EXPECT_EQ(calls[1].mountPath, "/tmp/test/volume");
    EXPECT_EQ(calls[1].openOptions, nativeOpenOptions(false));
    EXPECT_EQ(calls[1].mountOptions, nativeMountOptions(true, true));
    // Both requests completed normally, and a finished request must not be cancelled afterwards.
    EXPECT_TRUE(layer->cancelledRequests().empty());
}

TEST(NativeSMBConnector, CompletionsAfterADelay) {
    struct Case {
        std::int32_t status;
        json::Json mountPoints;
        std::vector<std::string> expected;
        std::optional<ConnectionEventReason> reason;
    };
    // A single element that is not a string voids the whole list, so "/a" beside 3 gives an empty
    // list and not just "/a". A status other than 0 is an error whatever the mount points are.
    const std::vector<Case> cases = {
        {0, json::Json(), {}, std::nullopt},  // no mount-point array: an empty list
        {0, json::Json::array({"/a", 3}), {}, std::nullopt},
        {0, json::Json::array({"/a", "/b"}), {"/a", "/b"}, std::nullopt},
        {80, json::Json(), {}, ConnectionEventReason::authentication},
    };
    for (const Case& c : cases) {
        // The delay makes the completion arrive after the request was started, while the caller is
        // already blocked, so it has to wake the caller up.
        auto layer = std::make_shared<ScriptedNetFS>(ScriptedNetFS::Script{
            .completeAfter = 0.05, .status = c.status, .mountPoints = c.mountPoints});
        NativeSMBConnector connector(layer);
        if (c.reason) {
            EXPECT_EQ(connectorOutcomeOf(errorOf([&] {
                          connector.mount(url, alice(), std::nullopt, false, 40, {});
                      })).reason,
                      c.reason);
        } else {
            EXPECT_EQ(connector.mount(url, alice(), std::nullopt, false, 40, {}), c.expected);
        }
    }
}

TEST(NativeSMBConnector, ImmediateRefusalSchedulesNoDeadlineAndCancelsNothing) {
    // The return code is the layer's immediate answer to the call, as opposed to the status that a
    // completion delivers later. Here the request is turned down before it becomes pending, so
    // there is nothing to wait for and nothing to cancel.
    auto layer = std::make_shared<ScriptedNetFS>(ScriptedNetFS::Script{.returnCode = 61});
    NativeSMBConnector connector(layer);
    const ConnectorOutcome outcome = connectorOutcomeOf(
        errorOf([&] { connector.mount(url, std::nullopt, std::nullopt, false, 0.05, {}); }));
    EXPECT_EQ(outcome.reason, ConnectionEventReason::serverUnavailable);
    // A late completion for the refused request changes nothing.
    EXPECT_FALSE(layer->complete(1, 0, json::Json::array({"/x"})));
    EXPECT_TRUE(layer->cancelledRequests().empty());
}

TEST(NativeSMBConnector, NeverCompletingRequestTimesOutAndIsCancelled) {
    auto layer = std::make_shared<ScriptedNetFS>(ScriptedNetFS::Script{.completes = false});
    NativeSMBConnector connector(layer);
    const auto started = std::chrono::steady_clock::now();
    const ConnectorOutcome outcome = connectorOutcomeOf(
        errorOf([&] { connector.mount(url, alice(), std::nullopt, false, 0.2, {}); }));
    const auto elapsed = std::chrono::steady_clock::now() - started;
    // Slightly less than the 0.2 s timeout, to allow for rounding in the clocks; a result before
    // that would mean that the deadline was not waited for.
    EXPECT_GE(elapsed, 190ms);
    EXPECT_LT(elapsed, 2s);
    EXPECT_EQ(outcome.reason, ConnectionEventReason::timedOut);
    EXPECT_EQ(outcome.message,
              "The native SMB connection timed out. Refresh mount status before retrying.");
    const auto calls = layer->calls();
    ASSERT_EQ(calls.size(), 1u);
    // Exactly one cancellation, and for the very request that was made: giving up on the wait must
    // also release the request in the layer.
    EXPECT_EQ(layer->cancelledRequests(),
              std::vector<platform::NetFSRequestID>{*calls[0].requestID});
    // The late answer is ignored (its queue is gone with the call).
    EXPECT_TRUE(layer->complete(*calls[0].requestID, 0, json::Json::array({"/x"})));
}

TEST(NativeSMBConnector, CancellationBeforeDuringAndOnEntry) {
    // On entry: the task-cancellation error, and no request.
    {
        // The layer would complete a request normally if it got one, so the empty call list shows
        // that the stop was noticed before the layer was used.
        auto layer = std::make_shared<ScriptedNetFS>();
        NativeSMBConnector connector(layer);
        std::stop_source stop;
        stop.request_stop();
        EXPECT_THROW(connector.mount(url, alice(), std::nullopt, false, 40, stop.get_token()),
                     CancellationError);
        EXPECT_TRUE(layer->calls().empty());
    }
    // While the request is pending: cancelled at once, and the layer's request abandoned.
    {
        auto layer = std::make_shared<ScriptedNetFS>(ScriptedNetFS::Script{.completes = false});
        NativeSMBConnector connector(layer);
        std::stop_source stop;
        auto pending = std::async(std::launch::async, [&] {
            // The exception is caught inside the task and returned as its value, so get() hands it
            // over instead of throwing it.
            return errorOf(
                [&] { connector.mount(url, alice(), std::nullopt, false, 40, stop.get_token()); });
        });
        // The stop must come after the layer has received the request; sent sooner, it could be
        // caught on entry and test the case above again.
        ASSERT_TRUE(layer->waitForCalls(1, 5));
        const auto requested = std::chrono::steady_clock::now();
        stop.request_stop();
        const ConnectorOutcome outcome = connectorOutcomeOf(pending.get());
        EXPECT_LT(std::chrono::steady_clock::now() - requested, 1s);
        EXPECT_TRUE(outcome.cancelled);
        // The layer is new, and its first request has the number 1.
        EXPECT_EQ(layer->cancelledRequests(), std::vector<platform::NetFSRequestID>{1});
    }
}

TEST(NativeSMBConnector, CancellationAtAnyMomentEndsTheCallOnce) {
    // The stop races the call's set-up: before the entry check it is the task-cancellation
    // error; before the start step the layer is never called; later the pending request is
    // abandoned. Every request that reached the layer must have been cancelled.
    auto layer = std::make_shared<ScriptedNetFS>(ScriptedNetFS::Script{.completes = false});
    // One connector and one layer serve all the rounds, so the comparison at the end covers the
    // requests of the entire loop.
    NativeSMBConnector connector(layer);
    for (int i = 0; i < 50; ++i) {
        std::stop_source stop;
        // The thread starts at once and races mount() below, so the moment at which the stop lands
        // varies from round to round. The layer does not complete requests, so a stop that got
        // lost would leave the call waiting until its 40 s deadline.
        std::jthread stopper([&] { stop.request_stop(); });
        const std::exception_ptr error = errorOf(
            [&] { connector.mount(url, alice(), std::nullopt, false, 40, stop.get_token()); });
        stopper.join();
        try {
            // Both cancellation errors are right here, depending on who wins the race. A
            // MountFailure, such as the one for a timeout, matches neither handler and fails the
            // test.
            std::rethrow_exception(error);
        } catch (const CancellationError&) {
        } catch (const PondrixError& e) {
            EXPECT_EQ(e.kind(), PondrixError::Kind::cancelled);
        }
    }
    // Rounds stopped before the layer was called add to neither side. The others must add one call
    // and one cancellation each: a smaller number of cancellations would mean an abandoned
    // request, a larger one a request cancelled twice.
    EXPECT_EQ(layer->cancelledRequests().size(), layer->calls().size());
}

}  // namespace
}  // namespace drivlet
