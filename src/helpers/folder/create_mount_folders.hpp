#pragma once
// The folder worker of the daemon: creates owner-only folders directly inside a base folder and
// hands them to the caller, using only system calls relative to the base's descriptor so that
// nothing can be redirected through a symbolic link. Every name is checked, and found absent,
// before any folder is made.

#include <sys/types.h>

#include <cstddef>

#include "helpers/folder/account_folder_count.hpp"

namespace drivlet {

// Returns 0 or an errno value: EINVAL for bad arguments or names, EEXIST for a name that is
// taken, also by an entry that differs from it only by Unicode normalisation (case stays
// exact), or a name equal ignoring ASCII case to an earlier one, EACCES for an unsafe base,
// EDQUOT when the caller's account would hold more than kMostMountFoldersPerAccount entries of
// the base (each counted, a volume mounted on it or not), EAGAIN when a created folder is not the
// one found by name, or the errno of a failing call. Folders made before a failure stay, owned by
// the caller; `made`, when given, receives how many of the names (from the first) were made and
// handed over. `tally`, when given, is what the caller keeps of the base between calls (one
// caller at a time); without it the base is counted again at each call.
int createMountFolders(const char* basePath, uid_t requiredOwner, const char* const* names,
                       std::size_t count, uid_t uid, gid_t gid, uid_t firstRegularUid,
                       std::size_t* made = nullptr, BaseFolderTally* tally = nullptr);

}  // namespace drivlet
