#include "mount/folders/folder_helper_request.hpp"

#include "library/mount_failure.hpp"
#include "mount/folders/folder_helper_connection_error.hpp"
#include "platform/service/mount_folder_helper_endpoint.hpp"
#include "platform/service/mount_folder_helper_protocol.hpp"
#include "platform/service/service_connection.hpp"

namespace drivlet {

namespace {

namespace folder_wire = platform::folder_wire;

// clang-format off
constexpr const char* kPreviousVersion = "The mount folder helper from the previous version of Drivlet is still running. Restart the computer, or turn the helper off and on in Drivlet Settings.";
// clang-format on
constexpr const char* kUnavailable =
    "Mount folder helper is unavailable. Check that it is enabled in Drivlet Settings.";
constexpr const char* kNoRequestResponse =
    "Mount folder helper did not respond. Check that it is enabled in Drivlet Settings.";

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
    const auto outcome = platform::exchangeWithService(socketPath_, request,
                                                       platform::deadlineAfter(timeLimit_), stop);
    switch (outcome.kind) {
        case Kind::cancelled:
            throw CancellationError();
        case Kind::timedOut:
            fail(kNoRequestResponse);
        case Kind::interrupted:
        case Kind::invalidated:
            fail(kPreviousVersion);
        case Kind::proxyError:
            fail(isHelperConnectionError(outcome.error) ? kPreviousVersion : kUnavailable);
        case Kind::notCreated:
            fail(kUnavailable);
        case Kind::reply:
            break;
    }
    // {"error": null} is success; {"error": {domain, code, message}} carries the daemon's message.
    const auto& reply = outcome.reply;
    const auto error = reply.is_object() ? reply.find(folder_wire::error) : reply.end();
    if (error == reply.end()) fail(kUnavailable);
    if (error->is_null()) return;
    const auto message = error->is_object() ? error->find(folder_wire::message) : error->end();
    if (message == error->end() || !message->is_string()) fail(kUnavailable);
    fail("Mount folder helper could not prepare the folder. " + message->get<std::string>());
}

}  // namespace drivlet
