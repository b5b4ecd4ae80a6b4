/*
 * Turns the process's environment into a set of folders in two steps.
 * SessionEnvironment::current() collects the raw values and, when HOME names no absolute folder,
 * asks the password database; sessionPlaces() then applies the rules to those values alone. Both
 * steps judge HOME with absoluteFolder(), so they agree on when the database's answer is needed.
 * The home folder is settled first, because the default data, configuration and cache folders are
 * built from it.
 */
#include "platform/places/session_places.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace drivlet::platform {

namespace {

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    // A variable set to nothing gives an empty string here, not none; absoluteFolder() refuses
    // both alike.
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::optional<std::string> below(const std::optional<std::string>& folder, const char* relative) {
    if (!folder) return std::nullopt;
    // `relative` brings its own leading slash, so a folder of "/" is dropped first: "/" with
    // "/.config" gives "/.config", not "//.config".
    return (*folder == "/" ? std::string() : *folder) + relative;
}

}  // namespace

std::optional<std::string> passwordDatabaseHome(unsigned uid) {
    long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when it has no suggestion. Starting from 4096, the eighth and last
    // attempt uses 4096 * 128 = 524288 bytes.
    std::size_t size = suggested > 0 ? static_cast<std::size_t>(suggested) : 4096;
    // Entries larger than the suggestion exist (long GECOS fields); grow on ERANGE, within reason.
    for (int attempt = 0; attempt < 8; ++attempt, size *= 2) {
        std::vector<char> buffer(size);
        passwd entry{};
        passwd* result = nullptr;
        const int status =
            getpwuid_r(static_cast<uid_t>(uid), &entry, buffer.data(), buffer.size(), &result);
        if (status == ERANGE) continue;
        // A status of 0 with a null result means that the database has no entry for this uid.
        if (status != 0 || result == nullptr || result->pw_dir == nullptr) return std::nullopt;
        // pw_dir points into `buffer`, which ends with this pass of the loop, so the text is
        // copied into a string first.
        return absoluteFolder(std::string(result->pw_dir));
    }
    return std::nullopt;
}

SessionEnvironment SessionEnvironment::current() {
    SessionEnvironment environment;
    environment.home = variable("HOME");
    environment.dataHome = variable("XDG_DATA_HOME");
    environment.configHome = variable("XDG_CONFIG_HOME");
    environment.cacheHome = variable("XDG_CACHE_HOME");
    environment.runtimeDirectory = variable("XDG_RUNTIME_DIR");
    environment.temporaryDirectory = variable("TMPDIR");
    // The rules fall back to the database's entry only when $HOME names no absolute folder; a
    // lookup may reach a directory service, so it is made only then.
    if (!absoluteFolder(environment.home))
        environment.passwordDatabaseHome = platform::passwordDatabaseHome(::getuid());
    return environment;
}

std::optional<std::string> absoluteFolder(const std::optional<std::string>& value) {
    if (!value || value->empty() || value->front() != '/') return std::nullopt;
    if (value->find('\0') != std::string::npos) return std::nullopt;
    std::string folder = *value;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // "/home/a//" has become "/home/a" here, and "//" has become "/".
    return folder;
}

SessionPlaces sessionPlaces(const SessionEnvironment& environment) {
    SessionPlaces places;
    places.home = absoluteFolder(environment.home);
    if (!places.home) places.home = absoluteFolder(environment.passwordDatabaseHome);
    places.dataHome = absoluteFolder(environment.dataHome);
    if (!places.dataHome) places.dataHome = below(places.home, "/.local/share");
    places.configHome = absoluteFolder(environment.configHome);
    if (!places.configHome) places.configHome = below(places.home, "/.config");
    places.cacheHome = absoluteFolder(environment.cacheHome);
    if (!places.cacheHome) places.cacheHome = below(places.home, "/.cache");
    places.runtimeDirectory = absoluteFolder(environment.runtimeDirectory);
    places.temporaryDirectory = absoluteFolder(environment.temporaryDirectory).value_or("/tmp");
    return places;
}

SessionPlaces currentSessionPlaces() {
    return sessionPlaces(SessionEnvironment::current());
}

}  // namespace drivlet::platform
