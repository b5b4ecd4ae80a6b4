// The general error's sentences and equality.

#include "library/pondrix_error.hpp"

#include "base/text.hpp"

namespace drivlet {

namespace {

// Only busy wraps its payload: "/Volumes/Docs" gives "The share at /Volumes/Docs is in use."
std::string describe(PondrixError::Kind kind, const std::string& payload) {
    switch (kind) {
        case PondrixError::Kind::message:
            return payload;
        case PondrixError::Kind::busy:
            return "The share at " + payload + " is in use.";
        case PondrixError::Kind::cancelled:
            return "Operation cancelled.";
    }
    // Reached only by a value outside the three kinds.
    return payload;
}

}  // namespace

// The base is initialised first, so describe reads the payload before it is moved into the member.
PondrixError::PondrixError(Kind kind, std::string payload)
    : Error(describe(kind, payload)), kind_(kind), payload_(std::move(payload)) {}

bool operator==(const PondrixError& a, const PondrixError& b) {
    return a.kind_ == b.kind_ && text::canonicallyEqual(a.payload_, b.payload_);
}

}  // namespace drivlet
