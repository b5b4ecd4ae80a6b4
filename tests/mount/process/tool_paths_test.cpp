/*
 * Checks how a path is matched to a known tool and which environment a child gets from that match.
 * ToolPaths holds the current paths, and a Replacement swaps them for as long as it lives, so
 * tests can put fakes in place of real tools. childEnvironment relies on the same lookup to decide
 * on HOME, whose value comes from the password database. Because the replaced paths and the
 * process environment are shared state, the tests put both back.
 */
#include "mount/process/tool_paths.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include "mount/process/child_environment.hpp"

namespace drivlet {
namespace {

const std::vector<std::string> fixedEntries = {"PATH=/usr/bin:/bin:/usr/sbin:/sbin", "LC_ALL=C",
                                               "TERM=dumb"};

TEST(ToolPathsTest, IdentifiesToolsByExactPathAndReplacementsNest) {
    const ToolPaths live = ToolPaths::current();
    EXPECT_EQ(live.identify("/sbin/mount_smbfs"), Tool::mountSmbfs);
    EXPECT_EQ(live.identify("/usr/bin/smbutil"), Tool::smbutil);
    EXPECT_EQ(live.identify("/usr/sbin/diskutil"), Tool::diskutil);
    EXPECT_EQ(live.identify(live.ping6), Tool::ping6);
    // Paths are compared as exact text: a trailing slash, a bare name or other letter case gives
    // no tool.
    EXPECT_EQ(live.identify("/usr/bin/smbutil/"), std::nullopt);
    EXPECT_EQ(live.identify("smbutil"), std::nullopt);
    EXPECT_EQ(live.identify("/USR/BIN/SMBUTIL"), std::nullopt);

    {
        ToolPaths outer;
        outer.smbutil = "/tmp/fake/smbutil";
        ToolPaths::Replacement first(outer);
        EXPECT_EQ(ToolPaths::current().identify("/tmp/fake/smbutil"), Tool::smbutil);
        // While the fake is in place, the real path is no longer known as smbutil.
        EXPECT_EQ(ToolPaths::current().identify("/usr/bin/smbutil"), std::nullopt);
        {
            // Starts from the outer set, so the fake smbutil stays in force while lsof is added.
            ToolPaths inner = outer;
            inner.lsof = "/tmp/fake/lsof";
            ToolPaths::Replacement second(inner);
            EXPECT_EQ(ToolPaths::current().path(Tool::lsof), "/tmp/fake/lsof");
            EXPECT_EQ(ToolPaths::current().path(Tool::smbutil), "/tmp/fake/smbutil");
        }
        // Ending the inner replacement brings back the outer set, not yet the original one; that
        // follows after the next brace.
        EXPECT_EQ(ToolPaths::current().path(Tool::lsof), live.lsof);
    }
    EXPECT_EQ(ToolPaths::current().path(Tool::smbutil), "/usr/bin/smbutil");
}

TEST(ToolPathsTest, OnlyTheSmbToolsGetTheHomeFolder) {
    const std::string home = "HOME=" + realHomeDirectory();
    std::vector<std::string> withHome = fixedEntries;
    // The lists are compared in order, so HOME has to come last.
    withHome.push_back(home);
    EXPECT_EQ(childEnvironment("/usr/sbin/diskutil"), fixedEntries);
    EXPECT_EQ(childEnvironment("/usr/bin/lsof"), fixedEntries);
    EXPECT_EQ(childEnvironment("/usr/bin/smbutil"), withHome);
    EXPECT_EQ(childEnvironment("/sbin/mount_smbfs"), withHome);
    EXPECT_EQ(childEnvironment("/usr/bin/smbclient"), withHome);
    EXPECT_EQ(childEnvironment("/usr/bin/rclone"), fixedEntries);
    EXPECT_EQ(childEnvironment("/usr/bin/fusermount3"), fixedEntries);
    EXPECT_EQ(childEnvironmentWithoutHome(), fixedEntries);

    // Keyed on the tool's identity: a fake SMB tool is treated as the real one.
    ToolPaths fakes;
    fakes.smbutil = "/tmp/fake/smbutil";
    fakes.mountSmbfs = "/tmp/fake/mount_smbfs";
    ToolPaths::Replacement replacement(fakes);
    EXPECT_EQ(childEnvironment("/tmp/fake/smbutil"), withHome);
    EXPECT_EQ(childEnvironment("/tmp/fake/mount_smbfs"), withHome);
    // With the fakes in place the real smbutil path has no identity, so it gets no HOME.
    EXPECT_EQ(childEnvironment("/usr/bin/smbutil"), fixedEntries);
}

TEST(ToolPathsTest, HomeFolderComesFromThePasswordDatabaseOnly) {
    const passwd* entry = getpwuid(geteuid());
    ASSERT_NE(entry, nullptr);
    // Copied at once, because a later password database lookup may overwrite the entry.
    const std::string recorded = entry->pw_dir;
    const char* previous = getenv("HOME");
    // Copied before setenv, which may invalidate the pointer. Afterwards the pointer serves just
    // to tell an unset HOME from an empty one.
    const std::string saved = previous ? previous : "";
    setenv("HOME", "/somewhere/else", 1);
    const std::string found = realHomeDirectory();
    if (previous)
        setenv("HOME", saved.c_str(), 1);
    else
        unsetenv("HOME");
    // Passed through the same filter, so the test also holds for an account whose recorded folder
    // is unusable.
    EXPECT_EQ(found, usableHomeDirectory(recorded));
    EXPECT_NE(found, "/somewhere/else");

    struct Case {
        std::optional<std::string> recorded;
        std::string expected;
    };
    // A missing, empty, relative or non-UTF-8 folder, or one with a NUL, falls back to "/". The
    // explicit length 9 keeps the NUL and the "b" behind it in the last string.
    const std::vector<Case> cases = {
        {"/home/alice", "/home/alice"},
        {"/home/zoë", "/home/zoë"},
        {"/", "/"},
        {std::nullopt, "/"},
        {"", "/"},
        {"home/alice", "/"},
        {"/home/\xff\xfe", "/"},
        {std::string("/home/a\0b", 9), "/"},
    };
    for (const Case& each : cases) {
        EXPECT_EQ(usableHomeDirectory(each.recorded), each.expected)
            << each.recorded.value_or("(none)");
    }
}

}  // namespace
}  // namespace drivlet
