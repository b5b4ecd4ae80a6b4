// The bundle's information dictionary as the command-line tool reads it: real files in a
// temporary bundle, never through a link, never beyond the size limit.

#include "platform/bundle/bundle_info.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/plist/property_list_bytes.hpp"
#include "support/temporary_folder.hpp"

namespace drivlet::platform {
namespace {

using namespace std::string_literals;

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
    return testing::plist::binary({testing::plist::dictionary({1}, {2}),
                                   testing::plist::ascii("CFBundleShortVersionString"),
                                   testing::plist::ascii(version)});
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

// A binary property list of one dictionary, built byte by byte: a writer cannot
// make a string that holds a NUL. Each key and value is an object's bytes, marker included.
std::string binaryDictionary(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::vector<std::string> objects;
    std::string dictionary(1, static_cast<char>(0xD0 | entries.size()));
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
        offsets += static_cast<char>(bytes.size());
        bytes += object;
    }
    const std::size_t tableOffset = bytes.size();
    bytes += offsets;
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
    const std::string replacement = "\xEF\xBF\xBD";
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
        EXPECT_NO_THROW((void)info.dump());
    }
}


// A binary property list of `objects` (object 0 at the top), each given as its bytes, references
// three bytes wide (see `reference`).
std::string binaryList(const std::vector<std::string>& objects) {
    std::string bytes = "bplist00";
    std::string offsets;
    for (const std::string& object : objects) {
        for (int shift = 24; shift >= 0; shift -= 8)
            offsets += static_cast<char>(bytes.size() >> shift & 0xff);
        bytes += object;
    }
    const std::size_t tableOffset = bytes.size();
    bytes += offsets;
    std::string trailer(32, '\0');
    trailer[6] = 4;  // offset size
    trailer[7] = 3;  // reference size
    for (int i = 0; i < 8; ++i) {
        trailer[15 - i] = static_cast<char>(objects.size() >> (8 * i) & 0xff);
        trailer[31 - i] = static_cast<char>(tableOffset >> (8 * i) & 0xff);
    }
    return bytes + trailer;
}

std::string reference(std::size_t object) {
    return {static_cast<char>(object >> 16 & 0xff), static_cast<char>(object >> 8 & 0xff),
            static_cast<char>(object & 0xff)};
}

// The root dictionary { "a": object 2 }, then a chain of `arrays` arrays from object 2 down,
// each holding the next one `width` times (the same object each time), and last the string "z".
std::string nestedBinary(std::size_t arrays, std::size_t width) {
    std::vector<std::string> objects = {"\xD1" + reference(1) + reference(2), "\x51" "a"};
    for (std::size_t i = 0; i < arrays; ++i) {
        std::string array(1, static_cast<char>(0xA0 | width));
        for (std::size_t j = 0; j < width; ++j) array += reference(objects.size() + 1);
        objects.push_back(array);
    }
    objects.push_back("\x51" "z");
    return binaryList(objects);
}

// The same as XML, one array in each.
std::string nestedXml(std::size_t arrays) {
    std::string nested;
    for (std::size_t i = 0; i < arrays; ++i) nested += "<array>";
    nested += "<string>z</string>";
    for (std::size_t i = 0; i < arrays; ++i) nested += "</array>";
    return xmlInfo("<key>a</key>" + nested + "\n");
}

TEST(BundleInfoTest, NestingAndSharedObjectsAreBoundedBeforeAnythingIsParsed) {
    const std::string tooDeep =
        "The property list could not be read because it is nested more than 512 levels deep.";
    const std::string copied =
        "The property list could not be read because, with every shared object copied where it "
        "is used, it would ";
    // The limits as every limit sentence writes them: counts in thousands, sizes in units.
    const std::string tooManyValues = copied + "hold more than 32,768 values.";
    const std::string tooManyBytes = copied + "be larger than 2 MiB.";
    const std::size_t limit = kPropertyListNestingLimit;
    struct Case {
        std::string name;
        std::string bytes;
        std::optional<std::string> refusal;  // none: read
        std::size_t zs = 0;                  // strings "z" in what is read
    };
    const Case cases[] = {
        {"xml at the limit", nestedXml(limit - 1), std::nullopt, 1},
        {"xml a level deeper", nestedXml(limit), tooDeep},
        {"xml 30,000 levels deep", nestedXml(30'000), tooDeep},
        {"binary at the limit", nestedBinary(limit - 1, 1), std::nullopt, 1},
        {"binary a level deeper", nestedBinary(limit, 1), tooDeep},
        // Far deeper than the limit, and still under the size limit.
        {"binary 120,000 levels deep", nestedBinary(120'000, 1), tooDeep},
        // Each level twice the one below: copied out, 2^9 strings, then 2^40.
        {"binary shared ten times down", nestedBinary(9, 2), std::nullopt, 512},
        {"binary shared forty times down", nestedBinary(40, 2), tooManyValues},
        // A string of 4,096 bytes, 256 times in an array, that one twice in each of four
        // arrays nested: 16 MiB.
        {"binary sharing a long string",
         binaryList({"\xD1" + reference(1) + reference(2), "\x51" "a",
                     "\xA2" + reference(3) + reference(3), "\xA2" + reference(4) + reference(4),
                     "\xA2" + reference(5) + reference(5), "\xA2" + reference(6) + reference(6),
                     "\xAF\x11\x01\x00"s + [] {
                         std::string references;
                         for (int i = 0; i < 256; ++i) references += reference(7);
                         return references;
                     }(),
                     "\x5F\x11\x10\x00"s + std::string(4096, 's')}),
         tooManyBytes},
        {"binary holding itself",
         binaryList({"\xD1" + reference(1) + reference(2), "\x51" "a", "\xA1" + reference(2)}),
         "The property list could not be read."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_LE(c.bytes.size(), 1024u * 1024u);
        try {
            const json::Json info = propertyListDictionaryFromBytes(c.bytes);
            EXPECT_FALSE(c.refusal) << "read";
            const std::string text = info.dump();
            std::size_t zs = 0;
            for (std::size_t at = text.find("\"z\""); at != std::string::npos;
                 at = text.find("\"z\"", at + 1))
                ++zs;
            EXPECT_EQ(zs, c.zs);
        } catch (const PropertyListError& error) {
            EXPECT_EQ(std::optional<std::string>(error.description()), c.refusal);
        }
    }
}

}  // namespace
}  // namespace drivlet::platform
