// The bundle's information dictionary as the command-line tool reads it: real files in a
// temporary bundle, never through a link, never beyond the size limit.

#include "platform/system/bundle_info.hpp"

#include <gtest/gtest.h>
#include <plist/plist.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "support/temporary_folder.hpp"

namespace drivlet::platform {
namespace {

using drivlet::testing::TemporaryFolder;

std::string xmlInfo(const std::string& entries) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" +
           entries + "</dict>\n</plist>\n";
}

// The entry when it is text.
std::optional<std::string> versionOf(const std::string& bundle) {
    const json::Json info = bundleInfoDictionary(bundle);
    const auto entry = info.find("CFBundleShortVersionString");
    if (entry == info.end() || !entry->is_string()) return std::nullopt;
    return entry->get<std::string>();
}

std::string binaryInfo(const std::string& version) {
    plist_t dictionary = plist_new_dict();
    plist_dict_set_item(dictionary, "CFBundleShortVersionString",
                        plist_new_string(version.c_str()));
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(dictionary, &bytes, &length);
    std::string data(bytes, length);
    std::free(bytes);
    plist_free(dictionary);
    return data;
}

TEST(BundleInfoTest, ReadsTheVersionOfRegularInformationFilesOnly) {
    struct Case {
        std::string name;
        std::function<void(const std::filesystem::path& contents)> make;
        std::optional<std::string> version;  // none: none read
        bool opens;
    };
    const auto write = [](const std::filesystem::path& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    };
    const std::vector<Case> cases = {
        {"xml",
         [&](const auto& contents) {
             write(contents / "Info.plist",
                   xmlInfo("<key>CFBundleShortVersionString</key><string>4.5.6</string>\n"));
         },
         "4.5.6", true},
        {"binary", [&](const auto& contents) { write(contents / "Info.plist", binaryInfo("7.0")); },
         "7.0", true},
        {"version not text",
         [&](const auto& contents) {
             write(contents / "Info.plist",
                   xmlInfo("<key>CFBundleShortVersionString</key><integer>3</integer>\n"));
         },
         std::nullopt, true},
        {"no version",
         [&](const auto& contents) {
             write(contents / "Info.plist",
                   xmlInfo("<key>CFBundleExecutable</key><string>Drivlet</string>\n"));
         },
         std::nullopt, true},
        {"top level not a dictionary",
         [&](const auto& contents) {
             write(contents / "Info.plist",
                   "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>");
         },
         std::nullopt, false},
        {"not a property list",
         [&](const auto& contents) { write(contents / "Info.plist", "version = 1.0\n"); },
         std::nullopt, false},
        {"empty", [&](const auto& contents) { write(contents / "Info.plist", ""); }, std::nullopt,
         false},
        {"missing", [](const auto&) {}, std::nullopt, false},
        {"a link to a real one",
         [&](const auto& contents) {
             write(contents / "elsewhere.plist",
                   xmlInfo("<key>CFBundleShortVersionString</key><string>1.0</string>\n"));
             std::filesystem::create_symlink(contents / "elsewhere.plist", contents / "Info.plist");
         },
         std::nullopt, false},
        {"a folder",
         [](const auto& contents) { std::filesystem::create_directory(contents / "Info.plist"); },
         std::nullopt, false},
        {"too large",
         [&](const auto& contents) {
             write(contents / "Info.plist",
                   xmlInfo("<key>CFBundleShortVersionString</key><string>1.0</string>\n<key>Pad</"
                           "key><string>" +
                           std::string(1024 * 1024, 'p') + "</string>\n"));
         },
         std::nullopt, false},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        TemporaryFolder folder("drivlet-bundle-info");
        const std::filesystem::path bundle = folder.path() / "Test.app";
        std::filesystem::create_directories(bundle / "Contents");
        testCase.make(bundle / "Contents");
        EXPECT_EQ(bundleInfoDictionary(bundle.string()).empty(), !testCase.opens);
        EXPECT_EQ(versionOf(bundle.string()), testCase.version);
    }
}

}  // namespace
}  // namespace drivlet::platform
