/*
 * Asks the helper to prepare the named folders and turns everything but a clear success into an
 * exception. send makes one exchange, maps the way it ended to a message for the user, and reads
 * the reply's error field only if a reply arrived. A normal return means that field was present
 * and null. Cancellation throws CancellationError, while the failures send recognises go through
 * fail and become a MountFailure.
 */
#include "mount/folders/folder_helper_request.hpp"

#include "library/mount_failure.hpp"
#include "mount/folders/folder_helper_connection_error.hpp"
#include "mount/folders/mount_folder_helper_units.hpp"
#include "platform/service/mount_folder_helper_endpoint.hpp"
#include "platform/service/mount_folder_helper_protocol.hpp"
#include "platform/service/service_connection.hpp"

namespace drivlet {

namespace {

namespace folder_wire = platform::folder_wire;

// The request is sent only once the helper's units are enabled, so each way the connection fails
// says what it tells of the helper, and what to do.
// clang-format off
constexpr const char* kNotListening = "Mount folder helper is turned on, but nothing listens on its socket, so it cannot start. Turn it off and on in Drivlet Settings, or give this share a Custom location.";
constexpr const char* kClosedWithoutAnswer = "Mount folder helper closed the connection without answering: it serves only the installed copy of Drivlet as it was when it started. If Drivlet was installed again since, quit it and start it again; otherwise turn the helper off and on in Drivlet Settings.";
// clang-format on
constexpr const char* kUnavailable =
    "Mount folder helper is unavailable. Check that it is enabled in Drivlet Settings.";
constexpr const char* kNoRequestResponse =
    "Mount folder helper did not respond. Check that it is enabled in Drivlet Settings.";

// Always throws, so the switch cases below need no break after it and the checks on the reply can
// go on to use what they tested. Every message carries the same event reason; only the text
// differs.
[[noreturn]] void fail(std::string message) {
    throw MountFailure(ConnectionEventReason::authorizationRequired, std::move(message));
}

}  // namespace

FolderHelperRequest::FolderHelperRequest()
    : FolderHelperRequest(std::string(platform::kMountFolderHelperSocketPath),
                          kFolderRequestTimeLimit) {}

FolderHelperRequest::FolderHelperRequest(std::string socketPath, double timeLimit)
    : socketPath_(std::move(socketPath)), timeLimit_(timeLimit) {}

void FolderHelperRequest::send(const std::vector<std::string>& names, std::stop_token stop) const {
    using Kind = platform::ServiceOutcome::Kind;
    // Cancelled before the request started: no connection is made.
    if (stop.stop_requested()) throw CancellationError();
    const json::Json request{{folder_wire::method, folder_wire::prepareDirectories},
                             {folder_wire::names, names}};
    // The deadline is worked out for this call, so the time limit counts from each send and not
    // from construction.
    const auto outcome = platform::exchangeWithService(socketPath_, request,
                                                       platform::deadlineAfter(timeLimit_), stop);
    switch (outcome.kind) {
        // A stop during the exchange looks to the caller just like one before it.
        case Kind::cancelled:
            throw CancellationError();
        case Kind::timedOut:
            fail(kNoRequestResponse);
        case Kind::invalidated:
            fail(kNotListening);
        case Kind::interrupted:
            fail(kClosedWithoutAnswer);
        case Kind::proxyError:
            // Only errors of the connection itself get the message about the peer's identity;
            // other proxy errors get the general one.
            if (isHelperConnectionError(outcome.error))
                fail(
                    "What answers on the mount folder helper's socket is not the helper: it does "
                    "not run as root, or the socket's folder is not root's alone. " +
                    mountFolderHelperStatusHint());
            fail(kUnavailable);
        case Kind::notCreated:
            fail(kUnavailable);
        case Kind::reply:
            break;
    }
    // {"error": null} is success; {"error": {domain, code, message}} carries the daemon's message.
    const auto& reply = outcome.reply;
    // A reply that is not an object, or has no error field, is not taken as success: {} ends in
    // kUnavailable.
    const auto error = reply.is_object() ? reply.find(folder_wire::error) : reply.end();
    if (error == reply.end()) fail(kUnavailable);
    if (error->is_null()) return;
    // error->end() also stands for "no message" when the error is not an object, so {"error":
    // "busy"} gets the general text.
    const auto message = error->is_object() ? error->find(folder_wire::message) : error->end();
    if (message == error->end() || !message->is_string()) fail(kUnavailable);
    // A message of "Disk full" is appended as it is, after the fixed sentence.
    fail("Mount folder helper could not prepare the folder. " + message->get<std::string>());
}

}  // namespace drivlet
