#pragma once
// Earlier builds kept the app's files in the other platform's folders below the home folder
// that the password database records: the data folder "Library/Application Support/Pondrix",
// the settings as the property list "Library/Preferences/local.pondrix.Pondrix.plist", and the
// SMB client settings file "Library/Preferences/nsmb.conf". At start the app moves what it finds
// there to its folders (app_paths.hpp), once:
// - every regular file of the old data folder to the data folder, under the same name;
// - the property list to the settings file, converted to its JSON (Booleans, texts and
//   numbers; other kinds of value are left out and named);
// - nsmb.conf to the settings folder.
// A file already at the new place that is as new as the old one or newer is never replaced:
// the old file stays where it is. An older one is replaced. Whatever cannot be moved (a link,
// a socket, a folder, a file that cannot be read or written) stays where it is. Each move and
// each file left behind is written to the log and returned as a sentence, for the terminal.
// The old folders are removed once they are empty.

#include <string>
#include <string_view>
#include <vector>

#include "platform/system/app_paths.hpp"
#include "platform/system/unified_log.hpp"

namespace drivlet::platform {

struct OldPlaces {
    std::string library;           // <home>/Library
    std::string dataFolder;        // <home>/Library/Application Support/Pondrix
    std::string settingsFile;      // <home>/Library/Preferences/local.pondrix.Pondrix.plist
    std::string smbConfiguration;  // <home>/Library/Preferences/nsmb.conf

    static OldPlaces below(std::string_view home);
};

// Moves the files of `from` to `to` as described above; the sentences say what happened, one per
// file moved or left (none when the old places hold nothing).
std::vector<std::string> moveFromOldPlaces(const OldPlaces& from, const app_paths::AppFolders& to,
                                           const UnifiedLog& log);

}  // namespace drivlet::platform
