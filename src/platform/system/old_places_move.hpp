#pragma once
// Earlier builds kept the app's files in the other platform's folders below the home folder
// that the password database records: the data folder "Library/Application Support/Pondrix",
// the settings as the property list "Library/Preferences/local.pondrix.Pondrix.plist", and the
// SMB client settings file "Library/Preferences/nsmb.conf". At start the app moves what it finds
// there to its folders (app_paths.hpp), once:
// - the files those builds wrote in the old data folder (oldDataFileNames), to the data folder
//   under the same names; nothing else there (locks, sockets, temporary files, anything of
//   another program's) is touched;
// - the property list to the settings file, converted to its JSON (old_settings_conversion.hpp);
// - nsmb.conf to the settings folder.
// The way down from the home folder is opened one folder at a time without following a link:
// a symbolic link on the way, or in the place of a file, is left where it is and named, and
// nothing below it is touched. Only regular files and folders of the user who runs the app are
// taken. A file at the new place always wins: it is never replaced, and the old file stays
// where it is, named beside it. Whatever cannot be moved stays where it was. Each move and each
// file left behind is written to the log (paths only in its private part) and returned as a
// sentence, for the terminal. The old folders are removed once they are empty.
//
// Across file systems a file is copied to a temporary file beside its new place (".moved-"
// followed by a UUID and ".tmp"), which takes the new name only if that is still free; the old
// file goes afterwards. The copy that a killed start left behind is removed at the next start.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system/app_paths.hpp"
#include "platform/system/unified_log.hpp"

namespace drivlet::platform {

struct OldPlaces {
    std::string home;
    std::string library;           // <home>/Library
    std::string dataFolder;        // <home>/Library/Application Support/Pondrix
    std::string settingsFile;      // <home>/Library/Preferences/local.pondrix.Pondrix.plist
    std::string smbConfiguration;  // <home>/Library/Preferences/nsmb.conf

    static OldPlaces below(std::string_view home);
};

// The files earlier builds wrote in the old data folder: the library, the backups kept when
// an older library was upgraded, the activity and pause files, and the SMB client settings'
// backup record with the record of a change in progress.
inline constexpr std::array<std::string_view, 8> oldDataFileNames = {
    "library.json",           "library.json.v1-backup",     "library.json.v2-backup",
    "library.json.v3-backup", "connection-events.json",     "reconnection.json",
    "nsmb.conf.previous",     "nsmb.conf.previous.pending",
};

// The prefix of the temporary files a move across file systems writes.
inline constexpr std::string_view movedTemporaryPrefix = ".moved-";

// Moves the files of `from` to `to` as described above; the sentences say what happened, one per
// file moved or left (none when the old places hold nothing).
std::vector<std::string> moveFromOldPlaces(const OldPlaces& from, const app_paths::AppFolders& to,
                                           const UnifiedLog& log);

}  // namespace drivlet::platform
