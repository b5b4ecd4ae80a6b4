/*
 * Finds the user's home folder and builds the paths of the data folder and its files from it. The
 * lookup is repeated on each call that is not given a home folder, and the functions only compose
 * text: they neither create a folder nor check that it exists.
 */
#include "base/app_paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "base/error.hpp"

namespace drivlet::app_paths {

namespace {

std::optional<std::string> passwordDatabaseHome() {
    long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf() gives -1 when it has no suggestion, hence the fallback size.
    std::size_t size = suggested > 0 ? static_cast<std::size_t>(suggested) : 4096;
    for (int attempt = 0; attempt < 8; ++attempt, size *= 2) {
        std::vector<char> buffer(size);
        passwd entry{};
        passwd* result = nullptr;
        const int status = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result);
        // ERANGE means the buffer was too small. Starting from 4096, the eighth and last attempt
        // has 524288 bytes.
        if (status == ERANGE) continue;
        if (status != 0 || result == nullptr || result->pw_dir == nullptr) return std::nullopt;
        // Copied because pw_dir points into the buffer, which ends with this pass.
        return std::string(result->pw_dir);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> chooseHomeFolder(const std::optional<std::string>& passwordDatabaseHome,
                                            const char* environmentHome) {
    if (passwordDatabaseHome && !passwordDatabaseHome->empty()) return passwordDatabaseHome;
    if (environmentHome != nullptr && *environmentHome != '\0') return std::string(environmentHome);
    return std::nullopt;
}

std::string homeFolder() {
    if (auto home = chooseHomeFolder(passwordDatabaseHome(), std::getenv("HOME"))) return *home;
    throw Error("The home folder could not be found.");
}

std::string dataFolder(std::string_view home) {
    std::string folder(home);
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // "/home/a//" has become "/home/a" and gets one slash; the root folder keeps its own.
    if (folder != "/") folder += '/';
    folder += dataFolderSubpath;
    return folder;
}

std::string dataFolder() {
    return dataFolder(homeFolder());
}

std::string dataFile(std::string_view name) {
    std::string path = dataFolder();
    path += '/';
    path += name;
    return path;
}

}  // namespace drivlet::app_paths
