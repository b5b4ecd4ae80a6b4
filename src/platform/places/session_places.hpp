#pragma once
// The places the session's environment names for a user's files, read by the XDG Base
// Directory rules: a variable counts only when it holds an absolute path; unset, empty or
// relative values fall back to the defaults below the home folder. The home folder is $HOME
// when that is absolute, else the one the password database records for the real user.
//
// The environment is read here and nowhere else, so that every part of the program (and
// drivlet-cli) derives the same folders from the same rules.

#include <optional>
#include <string>

namespace drivlet::platform {

// The raw values, as the environment and the password database give them (null or none when
// missing). Kept apart from reading them, so that the rules can be checked with any values.
struct SessionEnvironment {
    std::optional<std::string> home;                  // $HOME
    std::optional<std::string> dataHome;              // $XDG_DATA_HOME
    std::optional<std::string> configHome;            // $XDG_CONFIG_HOME
    std::optional<std::string> cacheHome;             // $XDG_CACHE_HOME
    std::optional<std::string> runtimeDirectory;      // $XDG_RUNTIME_DIR
    std::optional<std::string> temporaryDirectory;    // $TMPDIR
    std::optional<std::string> passwordDatabaseHome;  // the real user's entry

    // This process's environment, and the password database's entry for getuid() when $HOME
    // names no absolute folder (the only case in which the rules use it).
    static SessionEnvironment current();
};

struct SessionPlaces {
    // None when neither $HOME nor the password database names an absolute folder; then the
    // folders below it are none too, unless their own variable names one.
    std::optional<std::string> home;
    std::optional<std::string> dataHome;          // $XDG_DATA_HOME, else home + "/.local/share"
    std::optional<std::string> configHome;        // $XDG_CONFIG_HOME, else home + "/.config"
    std::optional<std::string> cacheHome;         // $XDG_CACHE_HOME, else home + "/.cache"
    std::optional<std::string> runtimeDirectory;  // $XDG_RUNTIME_DIR; no default
    std::string temporaryDirectory;               // $TMPDIR, else "/tmp"
};

// The value when it is an absolute path (trailing slashes removed, "/" kept), else none.
std::optional<std::string> absoluteFolder(const std::optional<std::string>& value);

// The places by the rules above. Pure: reads nothing.
SessionPlaces sessionPlaces(const SessionEnvironment& environment);

// sessionPlaces(SessionEnvironment::current()).
SessionPlaces currentSessionPlaces();

// The home folder the password database records for `uid`, when it is absolute.
std::optional<std::string> passwordDatabaseHome(unsigned uid);

}  // namespace drivlet::platform
