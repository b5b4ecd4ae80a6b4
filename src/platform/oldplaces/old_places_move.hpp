#pragma once
// Earlier builds kept the app's files in the other platform's folders below the home folder
// that the password database records (oldPlaces below names each file, where it was and where
// it goes). At start the app moves what it finds there to its folders (app_paths.hpp), once:
// - the files those builds wrote in the old data folder, to the data folder under the same
//   names; nothing else there (locks, sockets, temporary files, anything of another program's)
//   is touched;
// - the settings property list to the settings file, converted to its JSON
//   (old_settings_conversion.hpp);
// - the SMB client settings file to the settings folder.
// The way down from the home folder is opened one folder at a time without following a link:
// a symbolic link on the way, or in the place of a file, is left where it is and named, and
// nothing below it is touched. Only regular files and folders of the user who runs the app are
// taken. A file at the new place always wins: it is never replaced, and the old file stays
// where it is, named beside it. Whatever cannot be moved stays where it was. Each move and each
// file left behind is written to the log (paths only in its private part) and returned as a
// sentence, for the terminal. A folder that a file was moved out of is removed once that left it
// empty, and so is a folder above it that this removal left empty; any other folder stays, empty
// or not (they are the user's).
//
// A file is renamed into its new place and made owner-only, unless it lies on another file
// system or has a second name (a hard link, whose mode a rename would change too): then it is
// copied into a new file, which takes the new name only if that is still free and only while
// the old file is as it was when the copy began (base/unpublished_file.hpp); the old name goes
// once the new folder is synced, so that a crash never leaves the file under neither name. A
// copy reads at most copyByteLimit bytes; a file that is larger, or that changes while it is
// copied, stays where it is. Where the new folder's file system cannot make a file without a
// name, the copy is written as ".moved-" followed by a UUID and ".tmp"; what a killed start left
// of one is removed at the next start.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/places/app_paths.hpp"
#include "platform/system/unified_log.hpp"

namespace drivlet::platform {

// The folders of the new places that the old files go to.
enum class NewPlace { data, config };

// One file of the old places: the folder below the home folder that held it (its folders
// separated by "/"), its name there, and where it goes. A converted file is the settings
// property list, which becomes the settings file; the others keep their bytes.
struct OldPlace {
    std::string_view folder;
    std::string_view name;
    NewPlace newFolder;
    std::string_view newName;
    bool converted = false;
};

// The old data folder and the folder of the old settings.
inline constexpr std::string_view oldDataFolder = "Library/Application Support/Pondrix";
inline constexpr std::string_view oldPreferencesFolder = "Library/Preferences";

// The files earlier builds wrote, in the order they are moved: the library, the backups kept
// when an older library was upgraded, the activity and pause files, the SMB client settings'
// backup record with the record of a change in progress, the settings and the SMB client
// settings file.
inline constexpr std::array<OldPlace, 10> oldPlaces = {{
    {oldDataFolder, "library.json", NewPlace::data, "library.json"},
    {oldDataFolder, "library.json.v1-backup", NewPlace::data, "library.json.v1-backup"},
    {oldDataFolder, "library.json.v2-backup", NewPlace::data, "library.json.v2-backup"},
    {oldDataFolder, "library.json.v3-backup", NewPlace::data, "library.json.v3-backup"},
    {oldDataFolder, "connection-events.json", NewPlace::data, "connection-events.json"},
    {oldDataFolder, "reconnection.json", NewPlace::data, "reconnection.json"},
    {oldDataFolder, "nsmb.conf.previous", NewPlace::data, "nsmb.conf.previous"},
    {oldDataFolder, "nsmb.conf.previous.pending", NewPlace::data, "nsmb.conf.previous.pending"},
    {oldPreferencesFolder, "local.pondrix.Pondrix.plist", NewPlace::config,
     app_paths::settingsFileName, true},
    {oldPreferencesFolder, "nsmb.conf", NewPlace::config, app_paths::smbConfigurationFileName},
}};

// The old places of one home folder.
struct OldPlaces {
    std::string home;  // without a trailing "/"; "/" for the root folder

    static OldPlaces below(std::string_view home);
    // The path of a folder below the home folder, e.g. pathOf(oldDataFolder).
    std::string pathOf(std::string_view folder) const;
    // The path of the old file.
    std::string pathOf(const OldPlace& place) const;
};

// The path the old file goes to.
std::string newPathOf(const OldPlace& place, const app_paths::AppFolders& to);

// The most bytes a copy takes: more than any library this app writes.
inline constexpr std::uint64_t copyByteLimit = 256 * 1024 * 1024;

// The prefix of the named temporary files a copy writes.
inline constexpr std::string_view movedTemporaryPrefix = ".moved-";

// Moves the files of `from` to `to` as described above; the sentences say what happened, one per
// file moved or left (none when the old places hold nothing).
std::vector<std::string> moveFromOldPlaces(const OldPlaces& from, const app_paths::AppFolders& to,
                                           const UnifiedLog& log);

}  // namespace drivlet::platform
