/*
 * Tests the ids by number first and asks the account database second, so ids that break the rules
 * never cause a lookup.
 */
#include "helpers/folder/caller_check.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace drivlet {

bool hasRegularAccountIds(uid_t uid, gid_t gid, uid_t firstRegularUid) {
    constexpr auto none = static_cast<uid_t>(-1);
    if (uid < firstRegularUid || uid == none || uid == kOverflowUserId) return false;
    return gid != 0 && gid != static_cast<gid_t>(-1);
}

bool isVerifiedCaller(uid_t uid, gid_t gid, uid_t firstRegularUid) {
    if (!hasRegularAccountIds(uid, gid, firstRegularUid)) return false;
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when it has no suggestion; that, or a value above 65536, gives 16384
    // bytes.
    const std::size_t size =
        suggested >= 1 && suggested <= 65536 ? static_cast<std::size_t>(suggested) : 16384;
    char* buffer = static_cast<char*>(std::malloc(size));
    if (!buffer) return false;
    struct passwd entry {};
    struct passwd* result = nullptr;
    const int status = ::getpwuid_r(uid, &entry, buffer, size, &result);
    // A missing account also gives status 0, with a null result. pw_name points into buffer, so it
    // is read before the free.
    const bool found = status == 0 && result != nullptr && result->pw_name != nullptr &&
                       result->pw_name[0] != '\0';
    std::free(buffer);
    return found;
}

}  // namespace drivlet
