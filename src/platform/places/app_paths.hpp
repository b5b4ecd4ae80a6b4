#pragma once
// Where the app keeps its files, by the session's places (session_places.hpp):
// - the data folder "drivlet" in the XDG data home: the library, the activity file, the pause
//   file and the SMB client settings' backup;
// - the settings folder "drivlet" in the XDG config home: the settings file and the SMB client
//   settings file;
// - the control folder, which holds the control socket and whatever must sit beside it. It is
//   found from the user id and the password database alone, never from the environment, so that
//   the app and drivlet-cli find the same folder after sudo, su or a login without a desktop:
//   "drivlet" in /run/user/<uid> when that folder exists, belongs to the user and no one else
//   may enter it; else the data folder below the password database's home
//   (<home>/.local/share/drivlet); for an account the password database does not know, the data
//   folder.

#include <optional>
#include <string>
#include <string_view>

#include "platform/places/session_places.hpp"

namespace drivlet::app_paths {

// The name of the application's folder in each of the places.
inline constexpr std::string_view folderName = "drivlet";
// The per-user runtime folders that the login manager makes, one per user id.
inline constexpr std::string_view runtimeRoot = "/run/user";

// The folders of one layout.
struct AppFolders {
    std::string data;
    std::string config;
    std::string control;

    // The layout with every place at its default below `home` and no runtime folder: what a
    // scratch home in a test, or a home without any XDG variable, holds.
    static AppFolders below(std::string_view home);
    // This process's.
    static AppFolders current();
};

// `name` in `folder`, with one "/" between them however many the folder ends in (the root
// folder "/" stays itself): every file and folder of the app is named by this one join.
std::string inFolder(std::string_view folder, std::string_view name);

// The home folder: $HOME when absolute, else the password database's. Throws Error "The home
// folder could not be found." when neither names one.
std::string homeFolder();

// The data folder and a file in it, e.g. dataFile("library.json"). Throw Error when the data
// home is not known.
std::string dataFolder();
std::string dataFile(std::string_view name);

// The settings folder ($XDG_CONFIG_HOME/drivlet) and a file in it.
std::string configFolder();
std::string configFile(std::string_view name);

// The control folder of `uid`: "<runtimeRoot>/<uid>/drivlet" when "<runtimeRoot>/<uid>" is a
// folder (not a link) owned by `uid` with no permission for group or others; else
// `passwordDatabaseHome` + "/.local/share/drivlet". None when neither is there.
std::optional<std::string> controlFolderFor(unsigned uid, std::string_view runtimeRoot,
                                            const std::optional<std::string>& passwordDatabaseHome);
// The control folder of the real user; for an account the password database does not know,
// the data folder. Throws Error "The home folder could not be found." when there is none.
std::string controlFolder();

// The name of the settings file in the settings folder.
inline constexpr std::string_view settingsFileName = "settings.json";
// The name of the SMB client settings file in the settings folder.
inline constexpr std::string_view smbConfigurationFileName = "nsmb.conf";

}  // namespace drivlet::app_paths
