#pragma once
// Whether a connecting account may receive mount folders: a regular, existing login account
// (not a system or service account, not the overflow "nobody" account), with a group other
// than root's.

#include <sys/types.h>

namespace drivlet {

inline constexpr uid_t kOverflowUserId = 65534;

// The identifier rules alone (no account lookup): uid at or above `firstRegularUid`, not
// 65534 and not -1; gid neither 0 nor -1. The folder worker applies these too.
bool hasRegularAccountIds(uid_t uid, gid_t gid, uid_t firstRegularUid);

// The identifier rules, then the account must exist with a non-empty name.
bool isVerifiedCaller(uid_t uid, gid_t gid, uid_t firstRegularUid);

}  // namespace drivlet
