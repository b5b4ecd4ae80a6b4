#pragma once
// How many entries of a folder belong to one account, counted without ever entering a volume
// mounted on one of them: each entry is opened relative to the folder with no mount point
// crossed and no symbolic link followed, and its owner read through that descriptor. A mount
// point is not counted (its file system, which may not answer, is never asked), nor is an entry
// that goes away meanwhile.

#include <sys/types.h>

#include <cstddef>

namespace drivlet {

// Counts the entries of the folder open as `folder` owned by `uid` into `count`. Returns 0, or
// the errno of the step that failed.
int countEntriesOwnedBy(int folder, uid_t uid, std::size_t& count);

}  // namespace drivlet
