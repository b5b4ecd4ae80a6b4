/*
 * Compares two shares by server, user name and connection mode, with hosts and accounts put into
 * MountIdentity's common form first, so differences which that removes do not break the match.
 */
#include "library/share_credential_scope.hpp"

#include "base/text.hpp"
#include "library/mount_identity.hpp"

namespace drivlet::ShareCredentialScope {

bool matches(const Share& a, const Share& b) {
    return text::canonicallyEqual(MountIdentity::normalizedHost(a.server),
                                  MountIdentity::normalizedHost(b.server)) &&
           text::canonicallyEqual(MountIdentity::foldedAccount(a.username),
                                  MountIdentity::foldedAccount(b.username)) &&
           a.connectAs == b.connectAs;
}

}  // namespace drivlet::ShareCredentialScope
