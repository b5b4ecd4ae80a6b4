#pragma once
// The daemon's record of the mount folders it made: a file in a folder that is root's alone
// (/var/lib/drivlet/mount-folders on an installed system), each name followed by a NUL byte, so
// that a name may hold any byte. It outlives the daemon and the installed copy; scripts/uninstall
// reads it, and removes under /Volumes only folders it names. A name is added once its folder is
// made and handed to the user; nothing is ever taken out here.

#include <sys/types.h>

#include <string>
#include <vector>

namespace drivlet {

// The record's place on an installed system, as scripts/lib/installed_layout.sh names it for
// scripts/uninstall (the build takes it from there).
inline constexpr const char* kMadeFolderRecordFolder = DRIVLET_MADE_FOLDER_RECORD_FOLDER;
inline constexpr const char* kMadeFolderRecordName = DRIVLET_MADE_FOLDER_RECORD_NAME;

// Appends `names` to the record in `recordFolder`, making that folder (mode 0700) when it is
// missing. Follows no symbolic link at the folder or the file, and writes only to a folder owned
// by `requiredOwner` that nobody else may write and to a regular file of one link owned by it.
// Returns 0, or the errno of the step that failed (EACCES for a folder or file not safe to
// write).
int recordMadeFolders(const std::string& recordFolder, uid_t requiredOwner,
                      const std::vector<std::string>& names);

}  // namespace drivlet
