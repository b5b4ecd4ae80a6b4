#pragma once
// The portable export of saved shares, run as one operation of the library repository so that
// the library and the passwords it reads belong to the same moment.

#include <set>
#include <stop_token>
#include <string>

#include "base/uuid.hpp"
#include "library/library_repository.hpp"

namespace drivlet {

// The bytes of a portable export file of the chosen shares: only groups that keep members
// among them, narrowed to those members, and (when asked) the passwords that are saved.
std::string exportShares(LibraryRepository& repository, const std::set<Uuid>& ids,
                         bool includePasswords, std::stop_token stop = {});

}  // namespace drivlet
