/*
 * Exercises the choice of the home folder and the data paths built below it. The chooser is tested
 * as a function of two candidates, while the test of the real lookup alters the process
 * environment and puts it back before it checks anything.
 */
#include "base/app_paths.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace drivlet {
namespace {

TEST(AppPathsTest, PasswordDatabaseComesBeforeHome) {
    using app_paths::chooseHomeFolder;
    EXPECT_EQ(chooseHomeFolder("/home/db", "/home/env"), "/home/db");
    EXPECT_EQ(chooseHomeFolder(std::nullopt, "/home/env"), "/home/env");
    // An empty entry counts as a missing one, so the second candidate is still used.
    EXPECT_EQ(chooseHomeFolder(std::string(), "/home/env"), "/home/env");
    EXPECT_EQ(chooseHomeFolder(std::nullopt, ""), std::nullopt);
    EXPECT_EQ(chooseHomeFolder(std::nullopt, nullptr), std::nullopt);
}

TEST(AppPathsTest, HomeFolderIgnoresAChangedHomeVariable) {
    const passwd* entry = getpwuid(getuid());
    if (entry == nullptr || entry->pw_dir == nullptr || *entry->pw_dir == '\0') {
        GTEST_SKIP() << "no password database entry";
    }
    const std::string expected = entry->pw_dir;
    const char* saved = std::getenv("HOME");
    // Copied because the pointer from getenv may not survive the setenv call that follows.
    const std::string previous = saved != nullptr ? saved : "";
    ::setenv("HOME", "/somewhere/else", 1);
    const std::string home = app_paths::homeFolder();
    // A variable that was unset is removed again, since an empty HOME is a different state for
    // later tests.
    if (saved != nullptr)
        ::setenv("HOME", previous.c_str(), 1);
    else
        ::unsetenv("HOME");
    EXPECT_EQ(home, expected);
    EXPECT_EQ(app_paths::dataFolder(), expected + "/Library/Application Support/Pondrix");
    EXPECT_EQ(app_paths::dataFile("library.json"),
              expected + "/Library/Application Support/Pondrix/library.json");
}

TEST(AppPathsTest, DataFolderBelowAnyHome) {
    EXPECT_EQ(app_paths::dataFolder("/Users/ann"),
              "/Users/ann/Library/Application Support/Pondrix");
    // A trailing slash must not be doubled, and the root folder must give one leading slash.
    EXPECT_EQ(app_paths::dataFolder("/Users/ann/"),
              "/Users/ann/Library/Application Support/Pondrix");
    EXPECT_EQ(app_paths::dataFolder("/"), "/Library/Application Support/Pondrix");
}

}  // namespace
}  // namespace drivlet
