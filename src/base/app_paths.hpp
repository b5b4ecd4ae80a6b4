#pragma once
// Where the app keeps its files: the data folder "Library/Application Support/Pondrix" below
// the user's home folder, which comes from the password database rather than $HOME.

#include <optional>
#include <string>
#include <string_view>

namespace drivlet::app_paths {

// The data folder below a home folder.
inline constexpr std::string_view dataFolderSubpath = "Library/Application Support/Pondrix";

// The password database's home folder when it names one, else $HOME when set; empty texts
// count as missing.
std::optional<std::string> chooseHomeFolder(const std::optional<std::string>& passwordDatabaseHome,
                                            const char* environmentHome);

// The home folder of the real user (getpwuid_r of getuid()), else $HOME. Throws Error "The
// home folder could not be found." when neither names one.
std::string homeFolder();

// `home` + "/Library/Application Support/Pondrix".
std::string dataFolder(std::string_view home);
std::string dataFolder();

// A file directly in the data folder, e.g. dataFile("library.json").
std::string dataFile(std::string_view name);

}  // namespace drivlet::app_paths
