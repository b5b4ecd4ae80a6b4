#pragma once
// Whether a password saved for one version of a share still applies to another: same server
// (normalised), same account (folded) and the same way of connecting.

#include "library/share.hpp"

namespace drivlet::ShareCredentialScope {

// Symmetric; the display name, SMB share name, folders, Finder name, reconnection flag and
// identifier do not take part.
bool matches(const Share& a, const Share& b);

}  // namespace drivlet::ShareCredentialScope
