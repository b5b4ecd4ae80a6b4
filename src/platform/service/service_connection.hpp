#pragma once
// The client side of a privileged service connection: one request and one reply, each a JSON
// line, over a fresh UNIX stream socket. It stands in for a connection to a system service
// with a signature requirement on the service: the socket's folder must be owned by root and
// closed to everyone else, and the peer must run as root. Every outcome comes back as one of
// the cases a caller of such a connection handles: a reply, an interruption, an invalidation,
// a proxy error, no connection object at all, a timeout or cancellation.

#include <stop_token>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "platform/service/socket_line.hpp"

namespace drivlet::platform {

// The error domain and codes of connection failures handed to a proxy error handler.
inline constexpr std::string_view kServiceErrorDomain = "NSCocoaErrorDomain";
inline constexpr int kServiceConnectionInterrupted = 4097;
inline constexpr int kServiceConnectionInvalid = 4099;
inline constexpr int kServiceCodeSigningRequirementFailure = 4102;
inline constexpr int kServiceReplyUnreadable = 4864;

struct ServiceError {
    std::string domain;
    int code = 0;
    std::string description;
};

struct ServiceOutcome {
    enum class Kind {
        reply,        // the service answered; `reply` holds the decoded line
        interrupted,  // the connection closed before a reply
        invalidated,  // no service could be reached
        proxyError,   // the peer failed its checks, or its reply could not be read
        notCreated,   // no connection could be made on this side
        timedOut,     // no reply before the deadline
        cancelled,    // the stop token was triggered
    };
    Kind kind = Kind::invalidated;
    json::Json reply;
    ServiceError error;
};

// The most a reply line may hold.
inline constexpr std::size_t kServiceReplyLimit = 64 * 1024;

// The errors a proxy error handler receives.
ServiceError codeSigningRequirementError();
ServiceError unreadableReplyError();

// Connects to the socket, checks the service, sends the request and waits for its reply.
ServiceOutcome exchangeWithService(const std::string& socketPath, const json::Json& request,
                                   Deadline deadline, std::stop_token stop);

}  // namespace drivlet::platform
