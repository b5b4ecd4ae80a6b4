#pragma once
// Which connection errors mean that the daemon's connection itself failed (interrupted, invalid,
// or a peer that failed its identity check), as opposed to any other proxy error.

#include "platform/service/service_connection.hpp"

namespace drivlet {

inline bool isHelperConnectionError(const platform::ServiceError& error) {
    return error.domain == platform::kServiceErrorDomain &&
           (error.code == platform::kServiceConnectionInterrupted ||
            error.code == platform::kServiceConnectionInvalid ||
            error.code == platform::kServiceCodeSigningRequirementFailure);
}

}  // namespace drivlet
