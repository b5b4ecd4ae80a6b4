/*
 * Runs one asynchronous mount request while the calling thread waits for its answer. The start
 * step, the completion, the deadline and a stop all report through one finish step; the first to
 * settle it decides the result and later ones change nothing. The request's state has no lock and
 * relies on these steps running on one serial queue. A deadline or a stop also abandons the
 * layer's request, while a completion or a failed start does not.
 */
#include "mount/routes/native_smb_connector.hpp"

#include <chrono>
#include <cmath>
#include <utility>

#include "base/error.hpp"
#include "base/serial_queue.hpp"
#include "library/mount_failure.hpp"
#include "library/pondrix_error.hpp"
#include "mount/routes/request_continuation.hpp"
#include "platform/network/error_number_text.hpp"

namespace drivlet {

namespace {

using MountPoints = std::vector<std::string>;

// clang-format off
const char* const nativeTimedOutMessage = "The native SMB connection timed out. Refresh mount status before retrying.";
// clang-format on

// One mount call's state. After creation every field is read and written only on the
// request's queue.
struct NativeMountRequest {
    // Set by the start step and taken out by finish, so it is empty both before the start and
    // after the answer.
    std::shared_ptr<RequestContinuation<MountPoints>> continuation;
    // Kept so that finish can abandon the layer's request; empty until the start call has
    // returned.
    std::optional<platform::NetFSRequestID> requestID;
    bool finished = false;
    // Tells the start step that a stop was handled first, so that it mounts nothing.
    bool cancelled = false;
};

std::string codeText(std::int32_t code) {
    return std::to_string(code);
}

// Code 61 gives a text ending in "(NetFS 61).". The errno member stays empty unless the caller
// passes one, even when the code is positive.
MountFailure standardFailure(ConnectionEventReason reason, std::int32_t code,
                             std::optional<std::int32_t> posixErrno = std::nullopt) {
    return MountFailure(reason,
                        "Native SMB connection: " + platform::errorNumberText(code) + " (NetFS " +
                            codeText(code) + ").",
                        std::nullopt, posixErrno);
}

// Resumes the caller at most once. `netFS` is given only when the layer's request is to be
// abandoned as well.
void finish(NativeMountRequest& request, std::variant<MountPoints, std::exception_ptr> outcome,
            platform::NetFS* netFS) {
    if (request.finished) return;
    // A cancellation that ran before the start leaves the answer to the start step.
    if (!request.continuation) return;
    // The continuation is taken and the request marked finished before the layer or the caller is
    // told, so a call that comes back into finish returns at the top.
    std::shared_ptr<RequestContinuation<MountPoints>> continuation =
        std::exchange(request.continuation, nullptr);
    request.finished = true;
    if (netFS != nullptr && request.requestID) netFS->mountURLCancel(*request.requestID);
    request.requestID.reset();
    if (std::holds_alternative<std::exception_ptr>(outcome)) {
        continuation->resume(std::get<std::exception_ptr>(std::move(outcome)));
    } else {
        continuation->resume(std::get<MountPoints>(std::move(outcome)));
    }
}

// The mount points of a completion: an array of texts, else none.
MountPoints mountPointsFrom(const json::Json& value) {
    MountPoints points;
    if (!value.is_array()) return points;
    for (const json::Json& item : value) {
        // One item that is not a text discards the whole list: ["/a", 3] gives no mount points
        // rather than just "/a". The mount still counts as a success.
        if (!item.is_string()) return {};
        points.push_back(item.get<std::string>());
    }
    return points;
}

// A stop during the request ends in this error, whereas one made before the call throws
// CancellationError.
std::exception_ptr cancelledError() {
    return std::make_exception_ptr(PondrixError::cancelled());
}

}  // namespace

// Only "Guest" varies between calls; mount sets it exactly when it was given no credential.
platform::NetFSOptions nativeOpenOptions(bool guest) {
    return {
        {"UIOption", std::string("NoUI")}, {"ForceNewSession", true},
        {"UseAuthenticationInfo", false},  {"Guest", guest},
        {"NoUserPreferences", false},
    };
}

// Entries that do not apply are left out, not set to false or zero.
platform::NetFSOptions nativeMountOptions(bool hasPath, bool test) {
    platform::NetFSOptions options{{"ForceNewSession", true}};
    if (hasPath) options["MountAtMountDir"] = true;
    if (test) options["MountFlags"] = nativeTestMountFlags;
    return options;
}

// Sorts a result code into a reason that callers can act on. It serves both the start call's
// result and the completion's status, and both callers handle 0 as success before coming here.
std::exception_ptr nativeMountError(std::int32_t code) {
    switch (code) {
        case -5999:
            return std::make_exception_ptr(MountFailure(
                ConnectionEventReason::authentication,
                "The server restricts this account. Ask the server's owner to allow it." +
                    std::string(" (NetFS ") + codeText(code) + ")"));
        case -128:
        case 89:
            return cancelledError();
        case 2:
        case 61:
        case 64:
            return std::make_exception_ptr(
                standardFailure(ConnectionEventReason::serverUnavailable, code));
        case 50:
        case 51:
        case 65:
            return std::make_exception_ptr(
                standardFailure(ConnectionEventReason::networkUnavailable, code));
        case 60:
            return std::make_exception_ptr(standardFailure(ConnectionEventReason::timedOut, code));
        case 80:
            return std::make_exception_ptr(
                standardFailure(ConnectionEventReason::authentication, code, 80));
        // The reason stays unknown, but the code is kept as the errno too, so it can be read
        // without parsing the text.
        case 1:
        case 13:
            return std::make_exception_ptr(
                standardFailure(ConnectionEventReason::unknown, code, code));
        default:
            break;
    }
    // Positive codes without a case of their own still get the platform's error text; the
    // remaining negative ones get a fixed wording, as in "native connector error (NetFS -1).".
    if (code > 0) {
        return std::make_exception_ptr(standardFailure(ConnectionEventReason::unknown, code));
    }
    return std::make_exception_ptr(
        MountFailure(ConnectionEventReason::unknown,
                     "Native SMB connection: " + std::string("native connector error") +
                         " (NetFS " + codeText(code) + ")."));
}

NativeSMBConnector::NativeSMBConnector(std::shared_ptr<platform::NetFS> netFS)
    : netFS_(std::move(netFS)) {}

std::vector<std::string> NativeSMBConnector::mount(
    const std::string& shareURL, const std::optional<NativeCredential>& credential,
    const std::optional<std::string>& path, bool test, double timeout, std::stop_token stop) {
    if (stop.stop_requested()) throw CancellationError();

    const platform::NetFSOptions openOptions = nativeOpenOptions(!credential.has_value());
    // Only this call owns the queue, so it is never released on its own worker; the layer
    // and every job reach it without owning it.
    const auto queue = std::make_shared<SerialQueue>("Pondrix.NetFS.request");
    const auto request = std::make_shared<NativeMountRequest>();
    const auto continuation = std::make_shared<RequestContinuation<MountPoints>>();
    const std::shared_ptr<platform::NetFS> netFS = netFS_;
    SerialQueue* const requestQueue = queue.get();

    // The callback only queues a job, because the request's fields belong to the queue and a stop
    // can come from another thread. It is declared after the queue and so destroyed first; its
    // destructor waits for a callback running on another thread, which keeps the raw queue pointer
    // valid there.
    std::stop_callback onStop(stop, [requestQueue, request, netFS] {
        requestQueue->async([request, netFS] {
            request->cancelled = true;
            finish(*request, cancelledError(), netFS.get());
        });
    });

    std::optional<std::string> user;
    std::optional<SecretString> password;
    if (credential) {
        user = credential->account;
        password = credential->password;
    }
    const std::weak_ptr<SerialQueue> weakQueue = queue;
    // The job captures copies of the URL, path and user, and is mutable so that it can clear its
    // password.
    requestQueue->async([=, password = std::move(password)]() mutable {
        request->continuation = continuation;
        // The stop job ran first and found no continuation to resume, so the answer is given here.
        // Without this check the mount would start despite the stop.
        if (request->cancelled) {
            finish(*request, cancelledError(), nullptr);
            return;
        }
        const platform::NetFSOptions mountOptions = nativeMountOptions(path.has_value(), test);
        std::optional<platform::NetFSRequestID> requestID;
        const std::int32_t result = netFS->mountURLAsync(
            shareURL, path, user, password, openOptions, mountOptions, requestID, weakQueue,
            [request](std::int32_t status, std::optional<platform::NetFSRequestID>,
                      json::Json mountPoints) {
                if (status != 0) {
                    finish(*request, nativeMountError(status), nullptr);
                } else {
                    finish(*request, mountPointsFrom(mountPoints), nullptr);
                }
            });
        // Drops this job's copy of the password as soon as the start call has returned, not when
        // the job is destroyed.
        password.reset();
        // Stored before the job ends, so a stop or deadline job queued behind it finds the ID to
        // cancel.
        request->requestID = requestID;
        if (result != 0) {
            finish(*request, nativeMountError(result), nullptr);
            return;
        }
        // A negative or non-finite timeout becomes 0, a deadline that is due at once. The cap of
        // 1e9 seconds is 1e18 nanoseconds, which still fits a 64-bit nanosecond count.
        const auto seconds = std::isfinite(timeout) ? std::max(timeout, 0.0) : 0.0;
        const auto at = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(std::min(seconds, 1e9)));
        // Armed only after a successful start, since a failed one has already been answered. Like
        // the stop, it queues its work to keep to the queue's order.
        continuation->armDeadline(at, [requestQueue, request, netFS] {
            requestQueue->async([request, netFS] {
                finish(*request,
                       std::make_exception_ptr(
                           MountFailure(ConnectionEventReason::timedOut, nativeTimedOutMessage)),
                       netFS.get());
            });
        });
    });

    return continuation->wait();
}

}  // namespace drivlet
