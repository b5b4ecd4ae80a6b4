// The settings of an earlier build's property list: what converts, what is left out and named,
// and the property lists that are refused (too deep, a few bytes that expand to billions of
// values, cycles).

#include "platform/oldplaces/old_settings_conversion.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "base/json.hpp"

namespace drivlet::testing {
namespace {

using platform::convertOldSettings;
using platform::OldSettings;
using platform::OldSettingsRefusal;

// Writes the lowest `width` bytes of `value`, the most significant first: 0x1234 at width 2 is
// shifted by 8 and then by 0 and gives 0x12, 0x34. Higher bits are dropped without notice, and a
// width above 8 would shift past the 64 bits of the value.
std::string bigEndianBytes(std::uint64_t value, int width) {
    std::string bytes;
    for (int shift = (width - 1) * 8; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<char>((value >> shift) & 0xFF));
    return bytes;
}

// Binary property list objects, references four bytes wide.
std::string marker(unsigned kind, std::size_t count) {
    // The low four bits hold counts 0 to 14, since 15 there means that the count follows. Kind 0xA
    // with 2 items is the single byte 0xA2; with 20 items it is 0xAF, 0x12 and 00 00 00 14.
    if (count < 15) return std::string(1, static_cast<char>((kind << 4) | count));
    return std::string(1, static_cast<char>((kind << 4) | 0x0F)) + "\x12" +
           bigEndianBytes(count, 4);
}
std::string asciiObject(const std::string& text) {
    return marker(0x5, text.size()) + text;
}
// A text in UTF-16, the form in which a key keeps a NUL.
std::string utf16Object(const std::u16string& text) {
    // The count is in 16-bit units, not bytes, so the body is twice as long as the count says.
    std::string object = marker(0x6, text.size());
    for (const char16_t unit : text) object += bigEndianBytes(unit, 2);
    return object;
}
// The items are indexes into the object list, not byte offsets. They are not checked, which lets a
// test build an array that names itself or an object that does not exist.
std::string arrayObject(const std::vector<std::uint32_t>& items) {
    std::string object = marker(0xA, items.size());
    for (const auto item : items) object += bigEndianBytes(item, 4);
    return object;
}
std::string dictObject(const std::vector<std::uint32_t>& keys,
                       const std::vector<std::uint32_t>& values) {
    // All key references come before all value references, and one count serves both, so the two
    // vectors must be of equal length. Keys {1, 2, 3} with values {4, 5, 6} pair 1 with 4, 2 with
    // 5 and 3 with 6.
    std::string object = marker(0xD, keys.size());
    for (const auto key : keys) object += bigEndianBytes(key, 4);
    for (const auto value : values) object += bigEndianBytes(value, 4);
    return object;
}
const std::string kTrueObject = "\x09";

// A binary property list of `objects`, the first one its root.
std::string binaryPropertyList(const std::vector<std::string>& objects) {
    std::string bytes = "bplist00";
    std::vector<std::size_t> offsets;
    for (const auto& object : objects) {
        // Offsets count from the start of the file, header included, so the first object is at 8.
        offsets.push_back(bytes.size());
        bytes += object;
    }
    // Taken before the offsets are appended, because the trailer must point at the start of their
    // table.
    const std::size_t table = bytes.size();
    for (const auto offset : offsets) bytes += bigEndianBytes(offset, 4);
    // The 32-byte trailer: six zero bytes, the widths of offsets and references, the object count,
    // the root's index and the table's position. The two widths must match the 4 used for the
    // table above and in the array and dictionary builders.
    bytes += std::string(6, '\0') + "\x04\x04" + bigEndianBytes(objects.size(), 8) +
             bigEndianBytes(0, 8) + bigEndianBytes(table, 8);
    return bytes;
}

// {"a": [[[ … "x" … ]]]}, `levels` arrays deep.
std::string deepBinary(std::size_t levels) {
    std::vector<std::string> objects = {dictObject({1}, {2}), asciiObject("a")};
    // Each array takes the next free index and names the one after it: the first is object 2 and
    // names 3. The last one names the text pushed after the loop.
    for (std::size_t level = 0; level < levels; ++level)
        objects.push_back(arrayObject({static_cast<std::uint32_t>(objects.size() + 1)}));
    objects.push_back(asciiObject("x"));
    return binaryPropertyList(objects);
}

std::string deepXml(std::size_t levels) {
    std::string arrays;
    for (std::size_t level = 0; level < levels; ++level) arrays += "<array>";
    for (std::size_t level = 0; level < levels; ++level) arrays += "</array>";
    return "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key>" + arrays +
           "</dict></plist>";
}

// {"a": [x, x]} where each x is [y, y] and so on, `levels` times: a few hundred bytes that
// name 2^levels values.
std::string repeatedReferences(std::uint32_t levels) {
    std::vector<std::string> objects = {dictObject({1}, {2}), asciiObject("a")};
    for (std::uint32_t level = 0; level < levels; ++level) {
        // Computed before the push, so it is the index after this array's own. Two levels give
        // object 2 as [3, 3], object 3 as [4, 4] and object 4 as true, which is reached four
        // times.
        const auto next = static_cast<std::uint32_t>(objects.size() + 1);
        objects.push_back(arrayObject({next, next}));
    }
    objects.push_back(kTrueObject);
    return binaryPropertyList(objects);
}

// Folds both outcomes into one text, so a single comparison checks either a refusal's reason or
// that the conversion succeeded.
std::string whyRefused(std::string_view bytes) {
    const auto converted = convertOldSettings(bytes);
    const auto* refusal = std::get_if<OldSettingsRefusal>(&converted);
    return refusal ? refusal->why : "(converted)";
}

TEST(OldSettingsConversionTest, BooleansTextsAndNumbersConvertAndTheRestIsNamed) {
    const std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>appearance</key><string>dark &amp; calm</string>
<key>dismissed</key><true/>
<key>width</key><integer>-1180</integer>
<key>scale</key><real>1.5</real>
<key>lastOpened</key><date>2026-01-02T03:04:05Z</date>
<key>columns</key><array><string>name</string></array>
<key>blob</key><data>AAEC</data>
</dict></plist>)";
    // The same kinds in the binary form, with a key that holds a NUL beside them.
    const std::string binary =
        binaryPropertyList({dictObject({1, 2, 3}, {4, 5, 6}), asciiObject("appearance"),
                            utf16Object(std::u16string(u"a\0b", 3)), asciiObject("columns"),
                            asciiObject("dark & calm"), kTrueObject, arrayObject({})});

    // `leftOut` is expected in name order, not in the order of the list, where lastOpened comes
    // first. In the binary case the key with the NUL has the value true, which would convert under
    // another key; here it is only counted in `unnamed`.
    const struct {
        std::string bytes;
        json::Json settings;
        std::vector<std::string> leftOut;
        std::size_t unnamed;
    } cases[] = {
        {xml,
         json::parse(R"({"appearance": "dark & calm", "dismissed": true, "width": -1180,
                         "scale": 1.5})"),
         {"blob", "columns", "lastOpened"},
         0},
        {binary, json::parse(R"({"appearance": "dark & calm"})"), {"columns"}, 1},
    };
    for (const auto& each : cases) {
        const auto converted = convertOldSettings(each.bytes);
        // Must stop the test on a refusal, as the `std::get` below would throw.
        ASSERT_TRUE(std::holds_alternative<OldSettings>(converted)) << whyRefused(each.bytes);
        const OldSettings& settings = std::get<OldSettings>(converted);
        EXPECT_EQ(settings.settings, each.settings);
        EXPECT_EQ(settings.leftOut, each.leftOut);
        EXPECT_EQ(settings.unnamed, each.unnamed);
    }
}

TEST(OldSettingsConversionTest, WhatCannotBeReadSafelyIsRefusedWithTheReason) {
    const std::string notSettings = "it is not a property list of settings";
    const std::string tooDeep = "its values are nested deeper than 64 levels";
    // The last case is made of spaces and is no property list either; that the size is the
    // expected reason shows that the size is judged first. In the depth cases the text at the
    // bottom counts as a level: 63 arrays, the root and the text make 65.
    const struct {
        std::string name;
        std::string bytes;
        std::string why;
    } cases[] = {
        {"10,000 nested arrays, binary", deepBinary(10'000), tooDeep},
        {"100,000 nested arrays, binary", deepBinary(100'000),
         tooDeep},
        {"10,000 nested arrays, XML", deepXml(10'000), tooDeep},
        {"one level too deep", deepBinary(63), tooDeep},
        {"2^40 values in a few hundred bytes", repeatedReferences(40),
         "it holds more than 32,768 values"},
        {"an array that holds itself", binaryPropertyList({arrayObject({0})}), notSettings},
        {"a reference past the objects", binaryPropertyList({dictObject({1}, {7}), kTrueObject}),
         notSettings},
        {"a count past the end", binaryPropertyList({marker(0xA, 1'000'000)}), notSettings},
        {"a trailer that does not fit", "bplist00" + std::string(40, '\xff'), notSettings},
        {"an array at the root", "<plist><array><true/></array></plist>", notSettings},
        {"no property list", "settings", notSettings},
        {"nothing", "", notSettings},
        {"more than 1 MiB", std::string(1024 * 1024 + 1, ' '), "it is larger than 1 MiB"},
    };
    for (const auto& each : cases) EXPECT_EQ(whyRefused(each.bytes), each.why) << each.name;

    // The deepest nesting that converts: the root dictionary, 62 arrays and the text in them.
    EXPECT_EQ(whyRefused(deepBinary(62)), "(converted)");
    // An array is left out whole under its top-level key, however deep its content goes.
    EXPECT_EQ(std::get<OldSettings>(convertOldSettings(deepBinary(62))).leftOut,
              std::vector<std::string>{"a"});
}

TEST(OldSettingsConversionTest, SharedValuesCountOncePerReference) {
    // 2^14 values fit the bound, 2^15 do not: each copy counts.
    EXPECT_EQ(whyRefused(repeatedReferences(13)), "(converted)");
    // The 14 levels unfold to 16,383 arrays and 16,384 Booleans; with the root dictionary and its
    // key that is 32,769, one past the bound. With 13 levels the same sum is 16,385.
    EXPECT_EQ(whyRefused(repeatedReferences(14)), "it holds more than 32,768 values");
}

}  // namespace
}  // namespace drivlet::testing
