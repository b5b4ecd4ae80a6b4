// Connection test result equality and the outcome's text form.

#include "library/connection_test_result.hpp"

#include "base/text.hpp"
#include "library/value_equality.hpp"

namespace drivlet {

// Differing outcomes decide at once, before any text is compared. The two texts go through the
// canonical comparison, not plain ==.
bool operator==(const ConnectionTestResult& a, const ConnectionTestResult& b) {
    return a.outcome == b.outcome && text::canonicallyEqual(a.message, b.message) &&
           canonicallyEqualOptional(a.recoveryPath, b.recoveryPath);
}

std::string_view toString(ConnectionTestResult::Outcome outcome) {
    switch (outcome) {
        case ConnectionTestResult::Outcome::connected:
            return "connected";
        case ConnectionTestResult::Outcome::shareNotFound:
            return "shareNotFound";
        case ConnectionTestResult::Outcome::failed:
            return "failed";
    }
    // A value outside the three enumerators reads as failed, which is also the outcome of a
    // default-constructed result.
    return "failed";
}

}  // namespace drivlet
