/*
 * Translates connect results to and from their wire words, builds error answers and compares whole
 * responses.
 */
#include "control/wire/control_response.hpp"

#include <utility>

#include "library/value_equality.hpp"

namespace drivlet {

std::string_view toString(ControlResult result) {
    switch (result) {
        case ControlResult::mounted:
            return "mounted";
        case ControlResult::alreadyMounted:
            return "already_mounted";
        case ControlResult::accepted:
            return "accepted";
    }
    // Reached only by a value outside the enumerators.
    return "accepted";
}

std::optional<ControlResult> controlResultFromString(std::string_view text) {
    // Searches through toString so that each word is spelled once; a new result must be added to
    // this list to be parsed.
    for (ControlResult result :
         {ControlResult::mounted, ControlResult::alreadyMounted, ControlResult::accepted}) {
        if (toString(result) == text) return result;
    }
    return std::nullopt;
}

// The optional fields other than error stay empty, so a reader finds no result or share beside it.
ControlResponse ControlResponse::failure(ControlError error) {
    ControlResponse response;
    response.schema = 1;
    response.ok = false;
    response.error = std::move(error);
    return response;
}

bool operator==(const ControlResponse& a, const ControlResponse& b) {
    return a.schema == b.schema && a.ok == b.ok && a.result == b.result &&
           canonicallyEqualOptional(a.appVersion, b.appVersion) &&
           canonicallyEqualOptional(a.mountStatusError, b.mountStatusError) &&
           a.shares == b.shares && a.share == b.share && a.error == b.error;
}

}  // namespace drivlet
