// The session's places by the XDG Base Directory rules: only absolute values count, defaults
// below the home folder, and the home folder from the password database when $HOME is not
// absolute.

#include "platform/places/session_places.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/scoped_environment.hpp"

namespace drivlet::testing {
namespace {

using platform::SessionEnvironment;
using platform::SessionPlaces;
using std::nullopt;

TEST(SessionPlacesTest, OnlyAbsoluteValuesCount) {
    struct Row {
        const char* what;
        SessionEnvironment environment;
        SessionPlaces expected;
    };
    // Builds a row's input from positional arguments. There is none for the cache, which shares
    // the data value, so each row tests both variables with one text.
    const auto env = [](std::optional<std::string> home, std::optional<std::string> data,
                        std::optional<std::string> config, std::optional<std::string> runtime,
                        std::optional<std::string> temporary, std::optional<std::string> recorded) {
        SessionEnvironment environment;
        environment.home = std::move(home);
        environment.dataHome = std::move(data);
        environment.configHome = std::move(config);
        // Copied from the field, not from `data`, which the move above has already emptied or left
        // unspecified. It must therefore stay below the line that fills `dataHome`.
        environment.cacheHome = environment.dataHome;
        environment.runtimeDirectory = std::move(runtime);
        environment.temporaryDirectory = std::move(temporary);
        environment.passwordDatabaseHome = std::move(recorded);
        return environment;
    };
    // The values initialise the struct by position, so their order must follow its members. The
    // temporary folder is a plain string because it has a value in every row, while the others may
    // be absent.
    const auto places = [](std::optional<std::string> home, std::optional<std::string> data,
                           std::optional<std::string> config, std::optional<std::string> cache,
                           std::optional<std::string> runtime, std::string temporary) {
        return SessionPlaces{std::move(home),  std::move(data),    std::move(config),
                             std::move(cache), std::move(runtime), std::move(temporary)};
    };
    // Relative, empty and unset values must give the same result. Data, settings and cache then
    // fall back below the home, the temporary folder falls back to /tmp, and the runtime folder
    // has no default and stays absent. Without a home an absolute "/c" still counts, but data and
    // cache are absent. Trailing slashes go, so "/home/env//" becomes "/home/env", while "/" stays
    // and gives "/.config".
    const Row rows[] = {
        {"nothing set", env(nullopt, nullopt, nullopt, nullopt, nullopt, "/home/db"),
         places("/home/db", "/home/db/.local/share", "/home/db/.config", "/home/db/.cache", nullopt,
                "/tmp")},
        {"all absolute", env("/home/env", "/d", "/c/", "/run/user/7", "/var/tmp", "/home/db"),
         places("/home/env", "/d", "/c", "/d", "/run/user/7", "/var/tmp")},
        {"HOME relative", env("u", nullopt, nullopt, nullopt, nullopt, "/home/db"),
         places("/home/db", "/home/db/.local/share", "/home/db/.config", "/home/db/.cache", nullopt,
                "/tmp")},
        {"all relative", env("u", "d", "./c", "run", ".", "/home/db"),
         places("/home/db", "/home/db/.local/share", "/home/db/.config", "/home/db/.cache", nullopt,
                "/tmp")},
        {"all empty", env("", "", "", "", "", "/home/db"),
         places("/home/db", "/home/db/.local/share", "/home/db/.config", "/home/db/.cache", nullopt,
                "/tmp")},
        {"no home anywhere", env("u", nullopt, "/c", nullopt, nullopt, "relative"),
         places(nullopt, nullopt, "/c", nullopt, nullopt, "/tmp")},
        {"root as home", env("/", nullopt, nullopt, nullopt, nullopt, nullopt),
         places("/", "/.local/share", "/.config", "/.cache", nullopt, "/tmp")},
        {"home with trailing slashes",
         env("/home/env//", nullopt, nullopt, nullopt, "/t/", nullopt),
         places("/home/env", "/home/env/.local/share", "/home/env/.config", "/home/env/.cache",
                nullopt, "/t")},
    };
    for (const Row& row : rows) {
        // Adds the row's name to a failure below, which would otherwise not tell which row it came
        // from.
        SCOPED_TRACE(row.what);
        // The recorded home is part of the input too, so the table can give it any value without
        // an account on the machine.
        const SessionPlaces got = platform::sessionPlaces(row.environment);
        EXPECT_EQ(got.home, row.expected.home);
        EXPECT_EQ(got.dataHome, row.expected.dataHome);
        EXPECT_EQ(got.configHome, row.expected.configHome);
        EXPECT_EQ(got.cacheHome, row.expected.cacheHome);
        EXPECT_EQ(got.runtimeDirectory, row.expected.runtimeDirectory);
        EXPECT_EQ(got.temporaryDirectory, row.expected.temporaryDirectory);
    }
}

TEST(SessionPlacesTest, TheCurrentPlacesComeFromTheEnvironment) {
    // A relative HOME forces the lookup in the password database, whose answer differs from
    // machine to machine; the check below therefore asks for it again instead of naming a path.
    const ScopedEnvironment home("HOME", "relative-home");
    const ScopedEnvironment data("XDG_DATA_HOME", "/srv/data");
    const ScopedEnvironment runtime("XDG_RUNTIME_DIR", "run");
    const SessionPlaces places = platform::currentSessionPlaces();
    // Both sides are optional, so a user without an entry is covered too: both are then empty.
    EXPECT_EQ(places.home, platform::passwordDatabaseHome(::getuid()));
    EXPECT_EQ(places.dataHome, "/srv/data");
    // A relative runtime folder is dropped and not replaced, unlike the home.
    EXPECT_EQ(places.runtimeDirectory, nullopt);
}

}  // namespace
}  // namespace drivlet::testing
