#pragma once
// The system's account policy from /etc/login.defs: the first user identifier given to regular
// (human) accounts. Identifiers below it belong to the system and its services.

#include <sys/types.h>

#include <string>

namespace drivlet::platform {

inline constexpr uid_t kDefaultFirstRegularUserId = 1000;

// UID_MIN from the file; kDefaultFirstRegularUserId when the file or the setting is missing or
// unreadable, or the value is 0.
uid_t firstRegularUserId(const std::string& loginDefsPath = "/etc/login.defs");

}  // namespace drivlet::platform
