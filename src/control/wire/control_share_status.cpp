/*
 * Compares two share statuses across all their fields, with text going through the canonical
 * comparisons and flags and times through plain equality.
 */
#include "control/wire/control_share_status.hpp"

#include "base/text.hpp"
#include "library/value_equality.hpp"

namespace drivlet {

// A new field must be added here, or statuses differing only in it will compare equal.
bool operator==(const ControlShareStatus& a, const ControlShareStatus& b) {
    return text::canonicallyEqual(a.id, b.id) && text::canonicallyEqual(a.name, b.name) &&
           text::canonicallyEqual(a.server, b.server) && text::canonicallyEqual(a.share, b.share) &&
           text::canonicallyEqual(a.state, b.state) && a.mounted == b.mounted &&
           canonicallyEqualOptional(a.mountPath, b.mountPath) &&
           a.autoReconnect == b.autoReconnect && a.retryAt == b.retryAt &&
           canonicallyEqualOptional(a.attentionReason, b.attentionReason) &&
           a.enabled == b.enabled && canonicallyEqualOptional(a.lastError, b.lastError);
}

}  // namespace drivlet
