#pragma once
// One HTTPS GET into memory. Only "https" is spoken, for the first request and for every
// redirect; the server's certificate and host name are always verified.

#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>

#include "platform/update/update_error.hpp"

namespace drivlet::platform {

struct HttpsRequest {
    std::string url;
    // Trust these certificate authorities instead of the system's. Only tests set it, for a
    // server of their own on the loopback address.
    std::string caFile;
    std::size_t maxBytes = 0;                // a longer body fails
    std::optional<std::size_t> exactLength;  // a body of any other length fails
    double timeoutSeconds = 60;              // the whole transfer
};

// The body of a 200 answer. Throws ReleaseUpdateFailure with `failureCode` for every other
// outcome, and CancellationError once `stop` is requested.
std::string httpsDownload(const HttpsRequest& request, ReleaseUpdateFailure::Code failureCode,
                          std::stop_token stop);

}  // namespace drivlet::platform
