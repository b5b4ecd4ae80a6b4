// The app's folders: data and settings by the session's places, the control folder by the user
// id and the password database alone.

#include "platform/places/app_paths.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "base/error.hpp"
#include "support/scoped_environment.hpp"
#include "support/temporary_folder.hpp"

namespace drivlet::testing {
namespace {

namespace fs = std::filesystem;

TEST(AppPathsTest, DataAndSettingsFollowTheSessionsPlaces) {
    const ScopedEnvironment home("HOME", "/home/ann");
    {
        // The block ends these two overrides before the same variables are set again below. An
        // unset variable and a relative one must both lead to the default below HOME.
        const ScopedEnvironment data("XDG_DATA_HOME", std::nullopt);
        const ScopedEnvironment config("XDG_CONFIG_HOME", "relative/config");
        EXPECT_EQ(app_paths::homeFolder(), "/home/ann");
        EXPECT_EQ(app_paths::dataFolder(), "/home/ann/.local/share/drivlet");
        EXPECT_EQ(app_paths::dataFile("library.json"),
                  "/home/ann/.local/share/drivlet/library.json");
        EXPECT_EQ(app_paths::configFolder(), "/home/ann/.config/drivlet");
    }
    // The trailing slash must not show up as a double slash in the paths expected below.
    const ScopedEnvironment data("XDG_DATA_HOME", "/srv/data/");
    const ScopedEnvironment config("XDG_CONFIG_HOME", "/srv/config");
    EXPECT_EQ(app_paths::dataFile("library.json"), "/srv/data/drivlet/library.json");
    EXPECT_EQ(app_paths::configFile("settings.json"), "/srv/config/drivlet/settings.json");
    const app_paths::AppFolders current = app_paths::AppFolders::current();
    EXPECT_EQ(current.data, "/srv/data/drivlet");
    EXPECT_EQ(current.config, "/srv/config/drivlet");
}

TEST(AppPathsTest, TheDefaultLayoutBelowAHome) {
    // A home with and without a trailing slash must give identical folders. With only a home to go
    // by, the control folder is the data folder.
    for (const char* home : {"/home/ann", "/home/ann/"}) {
        const auto folders = app_paths::AppFolders::below(home);
        EXPECT_EQ(folders.data, "/home/ann/.local/share/drivlet");
        EXPECT_EQ(folders.config, "/home/ann/.config/drivlet");
        EXPECT_EQ(folders.control, "/home/ann/.local/share/drivlet");
    }
    // The root folder is the one home whose slash cannot simply be trimmed and added again; the
    // result must start with a single slash.
    EXPECT_EQ(app_paths::AppFolders::below("/").data, "/.local/share/drivlet");
    // A relative home would make folders that depend on the working directory, so it throws.
    EXPECT_THROW(app_paths::AppFolders::below("relative"), Error);
}

// The control folder never comes from the environment: sudo and su keep or change HOME and
// XDG_RUNTIME_DIR as they please, and the app and drivlet-cli still meet.
TEST(AppPathsTest, TheControlFolderComesFromTheUserIdAlone) {
    // Takes the place of the real runtime root, so that the test can create, change and remove the
    // user's folder in it.
    TemporaryFolder root("drivlet-runtime");
    const unsigned uid = ::getuid();
    const std::string mine = root / std::to_string(uid);
    const std::string fallback = "/home/ann/.local/share/drivlet";
    // Asks again at each call, so each check sees the folder as the step before left it.
    const auto folderFor = [&] {
        return app_paths::controlFolderFor(uid, root.path().string(), "/home/ann");
    };

    EXPECT_EQ(folderFor(), fallback) << "no runtime folder";
    fs::create_directory(mine);
    struct Row {
        mode_t mode;
        bool used;
    };
    // What decides these rows is whether group or others have any permission: 0711 and 0750 are
    // turned down, while 0500 is used although the owner cannot write.
    for (const Row& row : {Row{0700, true}, Row{0711, false}, Row{0750, false}, Row{0500, true}}) {
        // Set by chmod because the umask does not alter it. A failure must stop the test, or the
        // row would be checked with the mode of the one before.
        ASSERT_EQ(::chmod(mine.c_str(), row.mode), 0);
        EXPECT_EQ(folderFor(), row.used ? mine + "/drivlet" : fallback) << std::oct << row.mode;
    }
    ::chmod(mine.c_str(), 0700);
    // Only root may give a folder away, so other users pass over this check. The mode is 0700
    // again by now, which leaves the owner as the only reason for the fallback.
    if (::geteuid() == 0) {
        // A group of -1 leaves the group as it is.
        ASSERT_EQ(::chown(mine.c_str(), uid + 1, static_cast<gid_t>(-1)), 0);
        EXPECT_EQ(folderFor(), fallback) << "another user's folder";
        ASSERT_EQ(::chown(mine.c_str(), uid, static_cast<gid_t>(-1)), 0);
    }
    // A link to a private folder is not the login manager's folder.
    fs::remove(mine);
    fs::create_directory(root / "elsewhere");
    // Replaces the mode with exactly 0700, so the link's target would pass as a folder of its own
    // and only the link can cause the fallback.
    fs::permissions(root / "elsewhere", fs::perms::owner_all);
    fs::create_directory_symlink(root / "elsewhere", mine);
    EXPECT_EQ(folderFor(), fallback);
    // The link is still in place, so the answer rests on the home alone: a relative or absent one
    // leaves no control folder at all.
    EXPECT_EQ(app_paths::controlFolderFor(uid, root.path().string(), "relative/home"),
              std::nullopt);
    EXPECT_EQ(app_paths::controlFolderFor(uid, root.path().string(), std::nullopt), std::nullopt);

    // The environment has no say.
    const ScopedEnvironment home("HOME", "/nowhere");
    // Names the test's own root, so a lookup that read this variable would give a different path
    // from the one expected.
    const ScopedEnvironment runtime("XDG_RUNTIME_DIR", root.path().string());
    const ScopedEnvironment data("XDG_DATA_HOME", "/elsewhere");
    const auto recorded = platform::passwordDatabaseHome(uid);
    // A user id need not have an entry, as in some containers, and then there is no home to
    // compare with.
    if (!recorded) GTEST_SKIP() << "no password database entry";
    const std::string expected =
        app_paths::controlFolderFor(uid, app_paths::runtimeRoot, recorded).value();
    EXPECT_EQ(app_paths::controlFolder(), expected);
    // Searching backwards from position 0 can match only at the start, so npos means that the path
    // does not begin with this folder.
    EXPECT_EQ(expected.rfind("/nowhere", 0), std::string::npos);
    EXPECT_EQ(expected.rfind("/elsewhere", 0), std::string::npos);
}

}  // namespace
}  // namespace drivlet::testing
