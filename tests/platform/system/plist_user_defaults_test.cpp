// The live user-defaults store over a property list file: values survive a new store, keys of
// others stay, a file that cannot be read is never overwritten, and a link at the path is never
// followed.

#include "platform/system/plist_user_defaults.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/temporary_folder.hpp"

namespace drivlet::testing {
namespace {

// The path comes from the home passed in, so the test works inside its temporary folder and leaves
// the preferences of whoever runs it alone.
TEST(PlistUserDefaultsTest, TheGuidanceFlagSurvivesARestartAndForeignKeysStay) {
    TemporaryFolder home("model-defaults");
    const std::string path = platform::PlistUserDefaults::defaultPath(home.path().string());
    EXPECT_EQ(path, home / "Library/Preferences/local.pondrix.Pondrix.plist");
    // An output stream creates a file but no folders, so the parent has to exist before the
    // property list is written.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict><key>other</key><string>kept</string></dict></plist>
)";
    {
        // The inner scope destroys this store before the next one is built, so nothing held in the
        // first object can answer for the second.
        platform::PlistUserDefaults defaults(path);
        EXPECT_FALSE(defaults.boolForKey("mountFolderHelperGuidanceDismissed"));
        defaults.setBool("mountFolderHelperGuidanceDismissed", true);
    }
    platform::PlistUserDefaults again(path);
    EXPECT_TRUE(again.boolForKey("mountFolderHelperGuidanceDismissed"));
    // The key is present but holds text, so it reads as false; the search in the raw file below
    // shows that its value was still kept.
    EXPECT_FALSE(again.boolForKey("other"));
    std::ifstream file(path);
    const std::string text((std::istreambuf_iterator<char>(file)), {});
    EXPECT_NE(text.find("<string>kept</string>"), std::string::npos);
    // The stream above made the file with whatever mode the umask left, commonly 0644, so 0600 has
    // to come from the store's own write.
    EXPECT_EQ(modeOf(path), 0600u);
}

TEST(PlistUserDefaultsTest, AnUnreadableFileIsNeverOverwritten) {
    TemporaryFolder home("model-defaults");
    const std::string path = home / "defaults.plist";
    std::ofstream(path) << "not a property list";
    platform::PlistUserDefaults defaults(path);
    // The store still takes changes after a failed read, but holds them in memory: the flag reads
    // back as true while the bytes on disk stay the same.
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

// Returns the bytes unchanged. A file that cannot be opened gives an empty string, so compare the
// result with text that is not empty.
std::string contentsOf(const std::string& path) {
    std::ifstream file(path);
    return std::string((std::istreambuf_iterator<char>(file)), {});
}

TEST(PlistUserDefaultsTest, TextsRoundTripAcrossStoresAndKeepOtherKeys) {
    TemporaryFolder home("model-defaults");
    const std::string path = platform::PlistUserDefaults::defaultPath(home.path().string());
    platform::PlistUserDefaults first(path);
    // The preferences folder, and the Library folder above it, are made private at once.
    EXPECT_EQ(modeOf(home / "Library"), 0700u);
    // No value has been set at this point, so the folders and their modes do not depend on a first
    // write.
    EXPECT_EQ(modeOf(home / "Library/Preferences"), 0700u);
    EXPECT_EQ(first.stringForKey("appearance"), std::nullopt);
    first.setBool("mountFolderHelperGuidanceDismissed", true);
    first.setString("appearance", "dark");

    // A second store object writing meanwhile keeps what the first wrote, and the reverse.
    platform::PlistUserDefaults second(path);
    EXPECT_EQ(second.stringForKey("appearance"), "dark");
    // The text holds characters that XML has to escape and one outside ASCII. Written raw, the "<"
    // and "&" would make the file unreadable to the next store.
    second.setString("shareRowDensity", "compact <&> \u00e9");
    // This store was built before "shareRowDensity" existed. If it wrote back just the values it
    // loaded, that key would be lost, so a write has to merge its change with what the file holds
    // now.
    first.setString("appearance", "light");

    platform::PlistUserDefaults third(path);
    EXPECT_EQ(third.stringForKey("appearance"), "light");
    EXPECT_EQ(third.stringForKey("shareRowDensity"), "compact <&> \u00e9");
    EXPECT_TRUE(third.boolForKey("mountFolderHelperGuidanceDismissed"));
    // A key of one type reads as absent through the other.
    EXPECT_EQ(third.stringForKey("mountFolderHelperGuidanceDismissed"), std::nullopt);
    EXPECT_FALSE(third.boolForKey("appearance"));
    EXPECT_EQ(modeOf(path), 0600u);
}

TEST(PlistUserDefaultsTest, WritesAreAnnouncedWithTheirKey) {
    TemporaryFolder home("model-defaults");
    platform::PlistUserDefaults defaults(home / "d.plist");
    std::vector<std::string> keys;
    // The callback refers to both the store and the key list, so both are declared before the
    // connection and outlive it.
    auto connection = defaults.changed.connect([&](const std::string& key) {
        keys.push_back(key);
        EXPECT_EQ(defaults.stringForKey("appearance"), "dark");  // already stored
    });
    defaults.setString("appearance", "dark");
    // An unset flag already reads as false, yet setting it to false is announced too. The callback
    // runs again here and still finds "dark" stored.
    defaults.setBool("flag", false);
    EXPECT_EQ(keys, (std::vector<std::string>{"appearance", "flag"}));
}

TEST(PlistUserDefaultsTest, ADamagedFileReadsAsEmptyAndStaysAsItWas) {
    TemporaryFolder home("model-defaults");
    const std::string path = home / "defaults.plist";
    // The first text breaks off inside the dictionary; the second is complete XML, but its top
    // value is an array where a dictionary is needed.
    for (const std::string& damaged :
         {std::string("<?xml version=\"1.0\"?><plist><dict><key>appearance</key>"),
          std::string("<plist version=\"1.0\"><array><string>dark</string></array></plist>")}) {
        // The stream closes at the end of this statement, so the store built next reads the whole
        // text of this round and not that of the round before.
        std::ofstream(path, std::ios::trunc) << damaged;
        platform::PlistUserDefaults defaults(path);
        EXPECT_EQ(defaults.stringForKey("appearance"), std::nullopt);
        defaults.setString("appearance", "light");
        EXPECT_EQ(defaults.stringForKey("appearance"), "light");
        EXPECT_EQ(contentsOf(path), damaged);
    }
}

TEST(PlistUserDefaultsTest, ALinkAtThePathIsNeverFollowedAndAWriteReplacesIt) {
    TemporaryFolder home("model-defaults");
    const std::string target = home / "elsewhere.plist";
    const std::string text = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>appearance</key><string>dark</string></dict></plist>
)";
    std::ofstream(target) << text;
    const std::string path = home / "defaults.plist";
    std::filesystem::create_symlink(target, path);

    platform::PlistUserDefaults defaults(path);
    // The target is a valid list that holds "dark", so a store that followed the link would return
    // that and not an absent value.
    EXPECT_EQ(defaults.stringForKey("appearance"), std::nullopt);
    // Unlike a damaged file, a link leaves the store writable: the write puts a regular file in
    // its place and leaves the target's text alone.
    EXPECT_TRUE(defaults.isWritable());
    defaults.setString("appearance", "light");

    EXPECT_FALSE(std::filesystem::is_symlink(path));
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(contentsOf(target), text);
    EXPECT_EQ(platform::PlistUserDefaults(path).stringForKey("appearance"), "light");
}

}  // namespace
}  // namespace drivlet::testing
