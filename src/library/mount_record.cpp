// Mount record equality: every field, texts under canonical equivalence.

#include "library/mount_record.hpp"

#include "base/text.hpp"
#include "library/value_equality.hpp"

namespace drivlet {

bool operator==(const MountRecord& a, const MountRecord& b) {
    return text::canonicallyEqual(a.server, b.server) &&
           text::canonicallyEqual(a.shareName, b.shareName) &&
           canonicallyEqualOptional(a.username, b.username) &&
           text::canonicallyEqual(a.path, b.path) &&
           text::canonicallyEqual(a.identifier, b.identifier);
}

}  // namespace drivlet
