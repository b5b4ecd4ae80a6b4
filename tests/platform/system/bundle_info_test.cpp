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

using namespace std::string_literals;

using drivlet::testing::TemporaryFolder;

// Writes property lists into Contents/Info.plist of a temporary bundle and checks what
// bundleInfoDictionary makes of them. The input comes from three builders: XML text put together
// here, libplist's own binary writer, and a byte-by-byte binary writer for strings the library
// cannot produce. One test separates files that open from files that give an empty result; the
// other checks that odd strings still end up as text that can be written as JSON.
std::string xmlInfo(const std::string& entries) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" +
           entries + "</dict>\n</plist>\n";
}

// The entry when it is text.
std::optional<std::string> versionOf(const std::string& bundle) {
    const json::Json info = bundleInfoDictionary(bundle);
    const auto entry = info.find("CFBundleShortVersionString");
    // A file that could not be read gives an empty result and ends here too. The type is checked
    // before the conversion because the entry may be a number, as in the case with the integer 3.
    if (entry == info.end() || !entry->is_string()) return std::nullopt;
    return entry->get<std::string>();
}

std::string binaryInfo(const std::string& version) {
    plist_t dictionary = plist_new_dict();
    // The dictionary takes over the new string node, so freeing the dictionary at the end frees
    // both.
    plist_dict_set_item(dictionary, "CFBundleShortVersionString",
                        plist_new_string(version.c_str()));
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(dictionary, &bytes, &length);
    // Binary data holds zero bytes, so the copy goes by length. The buffer belongs to the caller
    // and is freed once copied.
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
        // Kept apart from the version because a dictionary can open and still have no usable
        // version.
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
             // Well-formed as a property list, but its top level is an array, so nothing is
             // returned.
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
             // The target is a valid list in the same folder, so only the link can be the reason
             // that nothing is read.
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
             // The padding alone is 1,048,576 bytes and the XML around it takes the file beyond
             // that. The list is otherwise valid and its version comes first, so reading just the
             // beginning would not do either.
             write(contents / "Info.plist",
                   xmlInfo("<key>CFBundleShortVersionString</key><string>1.0</string>\n<key>Pad</"
                           "key><string>" +
                           std::string(1024 * 1024, 'p') + "</string>\n"));
         },
         std::nullopt, false},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Each case gets a new folder, so no Info.plist is left over from the case before.
        TemporaryFolder folder("drivlet-bundle-info");
        const std::filesystem::path bundle = folder.path() / "Test.app";
        std::filesystem::create_directories(bundle / "Contents");
        testCase.make(bundle / "Contents");
        // An empty result stands for a file that did not open. This works because every case that
        // opens has at least one entry.
        EXPECT_EQ(bundleInfoDictionary(bundle.string()).empty(), !testCase.opens);
        EXPECT_EQ(versionOf(bundle.string()), testCase.version);
    }
}

// A binary property list of one dictionary, built byte by byte: libplist's own writer cannot
// make a string that holds a NUL. Each key and value is an object's bytes, marker included.
std::string binaryDictionary(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::vector<std::string> objects;
    // The low four bits of the marker hold the count, so this form is for fewer than 15 entries.
    std::string dictionary(1, static_cast<char>(0xD0 | entries.size()));
    // The dictionary is object 0 and the pairs follow it, so key i is object 1 + 2i and its value
    // 2 + 2i. The key references come first, then the value references: two entries give 1, 3, 2,
    // 4.
    for (std::size_t i = 0; i < entries.size(); ++i) dictionary += static_cast<char>(1 + 2 * i);
    for (std::size_t i = 0; i < entries.size(); ++i) dictionary += static_cast<char>(2 + 2 * i);
    objects.push_back(dictionary);
    for (const auto& [key, value] : entries) {
        objects.push_back(key);
        objects.push_back(value);
    }
    std::string bytes = "bplist00";
    std::string offsets;
    for (const std::string& object : objects) {
        // Offsets are a single byte, so every object, and the table after them, must start below
        // 256. The header is 8 bytes long, which puts the dictionary at offset 8.
        offsets += static_cast<char>(bytes.size());
        bytes += object;
    }
    const std::size_t tableOffset = bytes.size();
    bytes += offsets;
    // The last 24 bytes are three big-endian 64-bit numbers: object count, index of the top object
    // and table offset. Setting the lowest byte of the first and the last is enough for such small
    // values; the index stays 0, which is the dictionary.
    std::string trailer(32, '\0');
    trailer[6] = 1;  // offset size
    trailer[7] = 1;  // reference size
    trailer[15] = static_cast<char>(objects.size());
    trailer[31] = static_cast<char>(tableOffset);
    return bytes + trailer;
}

// An ASCII string object (fewer than 15 bytes) and a UTF-16 one (fewer than 15 units).
std::string asciiObject(const std::string& text) {
    return static_cast<char>(0x50 | text.size()) + text;
}
std::string utf16Object(const std::u16string& text) {
    // The marker counts UTF-16 units, not bytes: x, NUL, y gives 0x63 followed by six bytes, the
    // high byte of each unit first.
    std::string bytes(1, static_cast<char>(0x60 | text.size()));
    for (const char16_t unit : text) {
        bytes += static_cast<char>(unit >> 8);
        bytes += static_cast<char>(unit & 0xff);
    }
    return bytes;
}

// Strings with a NUL and strings that are not UTF-8 are read whole into text the JSON writer
// takes; a key with a NUL is left out with its value.
TEST(BundleInfoTest, AnyStringIsReadAsEncodableText) {
    struct Case {
        std::string name;
        std::string bytes;
        json::Json expected;
    };
    // U+FFFD in UTF-8. The expected texts hold three of them for one lone surrogate, one for each
    // byte of its three-byte form.
    const std::string replacement = "\xEF\xBF\xBD";
    // The s suffix matters for the texts with a NUL: without it the string would end at the NUL
    // and the case would test nothing.
    const Case cases[] = {
        {"a lone surrogate in a value",
         xmlInfo("<key>Name</key><string>x&#xd800;y</string>\n"),
         {{"Name", "x" + replacement + replacement + replacement + "y"}}},
        {"a lone surrogate in a key",
         xmlInfo("<key>k&#xdc00;</key><string>v</string>\n"),
         {{"k" + replacement + replacement + replacement, "v"}}},
        {"a NUL in a value",
         binaryDictionary({{asciiObject("Name"), utf16Object(u"x\0y"s)},
                           {asciiObject("Other"), asciiObject("z")}}),
         {{"Name", "x\0y"s}, {"Other", "z"}}},
        {"a NUL in a key",
         binaryDictionary({{utf16Object(u"a\0\u00e9"s), asciiObject("v")},
                           {asciiObject("Other"), asciiObject("z")}}),
         {{"Other", "z"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder("drivlet-bundle-info");
        const std::filesystem::path bundle = folder.path() / "Test.app";
        std::filesystem::create_directories(bundle / "Contents");
        std::ofstream(bundle / "Contents/Info.plist", std::ios::binary) << c.bytes;
        const json::Json info = bundleInfoDictionary(bundle.string());
        EXPECT_EQ(info, c.expected);
        // Equality does not show that the texts can be written out, so the result is also dumped.
        EXPECT_NO_THROW((void)info.dump());
    }
}

}  // namespace
}  // namespace drivlet::platform
