// The live user-defaults store over a property list file: values survive a new store, keys of
// others stay, and a file that cannot be read is never overwritten.

#include "platform/system/plist_user_defaults.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/temporary_folder.hpp"

namespace drivlet::testing {
namespace {

TEST(PlistUserDefaultsTest, TheGuidanceFlagSurvivesARestartAndForeignKeysStay) {
    TemporaryFolder home("model-defaults");
    const std::string path = platform::PlistUserDefaults::defaultPath(home.path().string());
    EXPECT_EQ(path, home / "Library/Preferences/local.pondrix.Pondrix.plist");
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict><key>other</key><string>kept</string></dict></plist>
)";
    {
        platform::PlistUserDefaults defaults(path);
        EXPECT_FALSE(defaults.boolForKey("mountFolderHelperGuidanceDismissed"));
        defaults.setBool("mountFolderHelperGuidanceDismissed", true);
    }
    platform::PlistUserDefaults again(path);
    EXPECT_TRUE(again.boolForKey("mountFolderHelperGuidanceDismissed"));
    EXPECT_FALSE(again.boolForKey("other"));
    std::ifstream file(path);
    const std::string text((std::istreambuf_iterator<char>(file)), {});
    EXPECT_NE(text.find("<string>kept</string>"), std::string::npos);
    EXPECT_EQ(modeOf(path), 0600u);
}

TEST(PlistUserDefaultsTest, AnUnreadableFileIsNeverOverwritten) {
    TemporaryFolder home("model-defaults");
    const std::string path = home / "defaults.plist";
    std::ofstream(path) << "not a property list";
    platform::PlistUserDefaults defaults(path);
    EXPECT_FALSE(defaults.isWritable());
    defaults.setBool("flag", true);
    EXPECT_TRUE(defaults.boolForKey("flag"));
    std::ifstream file(path);
    const std::string text((std::istreambuf_iterator<char>(file)), {});
    EXPECT_EQ(text, "not a property list");

    // No file yet: the first change creates it, folders included.
    platform::PlistUserDefaults fresh(home / "Library/Preferences/x.plist");
    fresh.setBool("flag", true);
    EXPECT_TRUE(std::filesystem::exists(home / "Library/Preferences/x.plist"));
}

}  // namespace
}  // namespace drivlet::testing
