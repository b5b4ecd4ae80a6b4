/*
 * Builds the app's folder paths from the session's places, and throws one Error when a needed
 * place is unknown. The data and settings folders are worked out anew at each call, so they follow
 * the session's current places. The control folder is found separately, from the user id and the
 * password database, and falls back to the data folder only when those give nothing.
 */
#include "platform/places/app_paths.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include "base/error.hpp"

namespace drivlet::app_paths {

namespace {

[[noreturn]] void noHome() {
    throw Error("The home folder could not be found.");
}

}  // namespace

std::string inFolder(std::string_view folder, std::string_view name) {
    std::string path(folder);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // "/home/u//" and "drivlet" give "/home/u/drivlet"; "/" gives "/drivlet". An empty folder
    // would give "/drivlet" too, so callers must first make sure that the place is known.
    if (path != "/") path += '/';
    path += name;
    return path;
}

AppFolders AppFolders::below(std::string_view home) {
    platform::SessionEnvironment environment;
    // Only the home is filled in, so this process's own XDG variables do not enter the layout.
    environment.home = std::string(home);
    const platform::SessionPlaces places = platform::sessionPlaces(environment);
    if (!places.dataHome || !places.configHome) noHome();
    AppFolders folders;
    folders.data = inFolder(*places.dataHome, folderName);
    folders.config = inFolder(*places.configHome, folderName);
    folders.control = folders.data;
    return folders;
}

AppFolders AppFolders::current() {
    return AppFolders{dataFolder(), configFolder(), controlFolder()};
}

std::string homeFolder() {
    if (auto home = platform::currentSessionPlaces().home) return *home;
    noHome();
}

std::string dataFolder() {
    if (auto folder = platform::currentSessionPlaces().dataHome)
        return inFolder(*folder, folderName);
    noHome();
}

std::string dataFile(std::string_view name) {
    return inFolder(dataFolder(), name);
}

std::string configFolder() {
    if (auto folder = platform::currentSessionPlaces().configHome)
        return inFolder(*folder, folderName);
    noHome();
}

std::string configFile(std::string_view name) {
    return inFolder(configFolder(), name);
}

std::optional<std::string> controlFolderFor(
    unsigned uid, std::string_view runtimeRoot,
    const std::optional<std::string>& passwordDatabaseHome) {
    const std::string runtime = inFolder(runtimeRoot, std::to_string(uid));
    struct stat status {};
    // lstat makes a link fail the folder test. Mode 0700 leaves 0 under 077 and passes; 0750
    // leaves 050 and fails. Whether "drivlet" already exists inside is not checked.
    if (::lstat(runtime.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
        status.st_uid == static_cast<uid_t>(uid) && (status.st_mode & 077) == 0) {
        return inFolder(runtime, folderName);
    }
    const auto home = platform::absoluteFolder(passwordDatabaseHome);
    if (!home) return std::nullopt;
    // Built from the given home alone; dataFolder() would bring in the session's data home, which
    // can differ between two processes of the same user.
    return AppFolders::below(*home).data;
}

std::string controlFolder() {
    const unsigned uid = ::getuid();
    if (auto folder = controlFolderFor(uid, runtimeRoot, platform::passwordDatabaseHome(uid)))
        return *folder;
    // An account the password database does not know (a container's) has only its session.
    return dataFolder();
}

}  // namespace drivlet::app_paths
