// The session's environment (HOME, XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME,
// XDG_RUNTIME_DIR, TMPDIR and the password database's home, cut at NUL bytes; a field of one
// 0x01 byte stands for an unset variable): whatever they hold, every place is an absolute path,
// an absolute variable is taken as it is, and the defaults lie below the home folder.
#include <optional>
#include <string>

#include "fuzz/fuzz_input.hpp"
#include "platform/places/app_paths.hpp"
#include "platform/places/session_places.hpp"

using namespace drivlet;

namespace {

std::optional<std::string> value(std::string_view field) {
    if (field == "\x01") return std::nullopt;
    return std::string(field);
}

bool isAbsoluteFolder(const std::optional<std::string>& place) {
    if (!place) return true;
    return !place->empty() && place->front() == '/' && (*place == "/" || place->back() != '/');
}

// An absolute path; a NUL byte (which no environment value holds) makes none.
bool isAbsolute(const std::optional<std::string>& variable) {
    return variable && !variable->empty() && variable->front() == '/' &&
           variable->find('\0') == std::string::npos;
}

// The default below `home`, as the rules put it.
std::optional<std::string> below(const std::optional<std::string>& home, const char* relative) {
    if (!home) return std::nullopt;
    return (*home == "/" ? std::string() : *home) + relative;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto fields = fuzz::fields(fuzz::text(data, size), 7);
    platform::SessionEnvironment environment;
    environment.home = value(fields[0]);
    environment.dataHome = value(fields[1]);
    environment.configHome = value(fields[2]);
    environment.cacheHome = value(fields[3]);
    environment.runtimeDirectory = value(fields[4]);
    environment.temporaryDirectory = value(fields[5]);
    environment.passwordDatabaseHome = value(fields[6]);
    const platform::SessionPlaces places = platform::sessionPlaces(environment);

    for (const auto* place : {&places.home, &places.dataHome, &places.configHome, &places.cacheHome,
                              &places.runtimeDirectory})
        fuzz::require(isAbsoluteFolder(*place), "every place is an absolute folder");
    fuzz::require(isAbsoluteFolder(places.temporaryDirectory),
                  "the temporary folder is an absolute folder");

    fuzz::require(places.home.has_value() == (isAbsolute(environment.home) ||
                                              isAbsolute(environment.passwordDatabaseHome)),
                  "a home exactly when HOME or the password database names an absolute one");
    if (isAbsolute(environment.home))
        fuzz::require(platform::absoluteFolder(environment.home) == places.home,
                      "an absolute HOME is the home");
    fuzz::require(places.dataHome == (isAbsolute(environment.dataHome)
                                          ? platform::absoluteFolder(environment.dataHome)
                                          : below(places.home, "/.local/share")),
                  "the data home is XDG_DATA_HOME when absolute, else below the home");
    fuzz::require(places.configHome == (isAbsolute(environment.configHome)
                                            ? platform::absoluteFolder(environment.configHome)
                                            : below(places.home, "/.config")),
                  "the config home is XDG_CONFIG_HOME when absolute, else below the home");
    fuzz::require(isAbsolute(environment.runtimeDirectory) == places.runtimeDirectory.has_value(),
                  "the runtime folder only when absolute");
    fuzz::require(isAbsolute(environment.temporaryDirectory) || places.temporaryDirectory == "/tmp",
                  "a TMPDIR that is not absolute gives /tmp");

    if (places.home) {
        const auto folders = app_paths::AppFolders::below(*places.home);
        fuzz::require(isAbsoluteFolder(folders.data) && isAbsoluteFolder(folders.config) &&
                          folders.control == folders.data,
                      "the folders below a home are absolute, the control folder the data one");
    }
    return 0;
}
