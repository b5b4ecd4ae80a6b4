// The live user-defaults store over a JSON settings file: values survive a new store, keys of
// others stay, a file that cannot be read is never overwritten, and a link at the path is never
// followed.

#include "platform/settings/json_user_defaults.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/temporary_folder.hpp"

namespace drivlet::testing {
namespace {

// Opens stores over files in a temporary folder, changes them through one store object, and then
// checks both the bytes on disk and what a newly built store reads back. The file is the state
// that stores share, so persistence is tested by building another store on the same path. Damaged
// content and a link are set up before the store is built, because the tests look at how it opens
// them. Permission checks go with the content checks where the store creates or replaces
// something.
TEST(JsonUserDefaultsTest, TheGuidanceFlagSurvivesARestartAndForeignKeysStay) {
    TemporaryFolder home("model-defaults");
    const std::string path = home / ".config/drivlet/settings.json";
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << R"({"other": "kept", "size": [1, 2]})";
    {
        // The block ends this store before the next one opens, so the value read afterwards can
        // only come from the file.
        platform::JsonUserDefaults defaults(path);
        EXPECT_FALSE(defaults.boolForKey("mountFolderHelperGuidanceDismissed"));
        defaults.setBool("mountFolderHelperGuidanceDismissed", true);
    }
    platform::JsonUserDefaults again(path);
    EXPECT_TRUE(again.boolForKey("mountFolderHelperGuidanceDismissed"));
    // The key is there but holds a text, so it reads as false.
    EXPECT_FALSE(again.boolForKey("other"));
    std::ifstream file(path);
    const std::string text((std::istreambuf_iterator<char>(file)), {});
    // The exact bytes are compared: the keys come out sorted, so the flag added last stands first,
    // and the array is spread over lines with a newline at the end.
    EXPECT_EQ(text,
              "{\n  \"mountFolderHelperGuidanceDismissed\": true,\n  \"other\": \"kept\",\n"
              "  \"size\": [\n    1,\n    2\n  ]\n}\n");
    EXPECT_EQ(modeOf(path), 0600u);
}

TEST(JsonUserDefaultsTest, AnUnreadableFileIsNeverOverwritten) {
    TemporaryFolder home("model-defaults");
    const std::string path = home / "settings.json";
    std::ofstream(path) << "not a settings file";
    platform::JsonUserDefaults defaults(path);
    EXPECT_FALSE(defaults.isWritable());
    // The change is held in memory only: this store then answers true while the file keeps its old
    // bytes.
    defaults.setBool("flag", true);
    EXPECT_TRUE(defaults.boolForKey("flag"));
    std::ifstream file(path);
    const std::string text((std::istreambuf_iterator<char>(file)), {});
    EXPECT_EQ(text, "not a settings file");

    // No file yet: the first change creates it, folders included.
    platform::JsonUserDefaults fresh(home / ".config/drivlet/x.json");
    fresh.setBool("flag", true);
    EXPECT_TRUE(std::filesystem::exists(home / ".config/drivlet/x.json"));
}

// A file that cannot be opened gives an empty text here, not an error.
std::string contentsOf(const std::string& path) {
    std::ifstream file(path);
    return std::string((std::istreambuf_iterator<char>(file)), {});
}

TEST(JsonUserDefaultsTest, TextsRoundTripAcrossStoresAndKeepOtherKeys) {
    TemporaryFolder home("model-defaults");
    const std::string path = home / ".config/drivlet/settings.json";
    // Building the store is enough to create both folders; nothing has been written when their
    // modes are checked.
    platform::JsonUserDefaults first(path);
    // The settings folder, and the folder above it, are made private at once.
    EXPECT_EQ(modeOf(home / ".config"), 0700u);
    EXPECT_EQ(modeOf(home / ".config/drivlet"), 0700u);
    EXPECT_EQ(first.stringForKey("appearance"), std::nullopt);
    first.setBool("mountFolderHelperGuidanceDismissed", true);
    first.setString("appearance", "dark");

    // A second store object writing meanwhile keeps what the first wrote, and the reverse.
    platform::JsonUserDefaults second(path);
    EXPECT_EQ(second.stringForKey("appearance"), "dark");
    // Quotes, a backslash and a non-ASCII letter must all come back unchanged from the JSON
    // escaping.
    second.setString("shareRowDensity", "compact \"<&>\"\\ \u00e9");
    // The first store was opened before the second wrote, so it has to merge this change into the
    // file's present content. Writing out its own earlier copy would lose shareRowDensity.
    first.setString("appearance", "light");

    platform::JsonUserDefaults third(path);
    EXPECT_EQ(third.stringForKey("appearance"), "light");
    EXPECT_EQ(third.stringForKey("shareRowDensity"), "compact \"<&>\"\\ \u00e9");
    EXPECT_TRUE(third.boolForKey("mountFolderHelperGuidanceDismissed"));
    // A key of one type reads as absent through the other.
    EXPECT_EQ(third.stringForKey("mountFolderHelperGuidanceDismissed"), std::nullopt);
    EXPECT_FALSE(third.boolForKey("appearance"));
    EXPECT_EQ(modeOf(path), 0600u);
}

TEST(JsonUserDefaultsTest, WritesAreAnnouncedWithTheirKey) {
    TemporaryFolder home("model-defaults");
    platform::JsonUserDefaults defaults(home / "d.json");
    std::vector<std::string> keys;
    auto connection = defaults.changed.connect([&](const std::string& key) {
        keys.push_back(key);
        EXPECT_EQ(defaults.stringForKey("appearance"), "dark");  // already stored
    });
    defaults.setString("appearance", "dark");
    // The key is absent and would read as false anyway, yet setting it to false is still
    // announced.
    defaults.setBool("flag", false);
    EXPECT_EQ(keys, (std::vector<std::string>{"appearance", "flag"}));
}

TEST(JsonUserDefaultsTest, ADamagedFileReadsAsEmptyAndStaysAsItWas) {
    TemporaryFolder home("model-defaults");
    const std::string path = home / "settings.json";
    // In turn: an object cut off before its closing brace, a valid array where an object is
    // needed, an empty file, and a byte that is not valid UTF-8.
    for (const std::string& damaged :
         {std::string("{\"appearance\": \"dark\""), std::string("[\"dark\"]"), std::string(),
          std::string("{\"appearance\": \"\xff\"}")}) {
        std::ofstream(path, std::ios::trunc) << damaged;
        platform::JsonUserDefaults defaults(path);
        EXPECT_EQ(defaults.stringForKey("appearance"), std::nullopt);
        defaults.setString("appearance", "light");
        EXPECT_EQ(defaults.stringForKey("appearance"), "light");
        EXPECT_EQ(contentsOf(path), damaged);
    }
}

TEST(JsonUserDefaultsTest, ALinkAtThePathIsNeverFollowedAndAWriteReplacesIt) {
    TemporaryFolder home("model-defaults");
    const std::string target = home / "elsewhere.json";
    const std::string text = R"({"appearance": "dark"})";
    std::ofstream(target) << text;
    const std::string path = home / "settings.json";
    std::filesystem::create_symlink(target, path);

    platform::JsonUserDefaults defaults(path);
    EXPECT_EQ(defaults.stringForKey("appearance"), std::nullopt);
    // Unlike a damaged file, a link leaves the store writable, as if there were no file yet.
    EXPECT_TRUE(defaults.isWritable());
    defaults.setString("appearance", "light");

    // The write puts a regular file in place of the link itself, so the target keeps its bytes.
    EXPECT_FALSE(std::filesystem::is_symlink(path));
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(contentsOf(target), text);
    EXPECT_EQ(platform::JsonUserDefaults(path).stringForKey("appearance"), "light");
}

}  // namespace
}  // namespace drivlet::testing
