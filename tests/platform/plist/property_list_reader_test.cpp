// The property list reader: each kind of value in both forms, the keys it leaves out, what it
// refuses, and the counts it keeps of what it copies.

#include "platform/plist/property_list_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "platform/plist/property_list_bytes.hpp"

namespace drivlet::testing {
namespace {

using namespace std::string_literals;
using platform::PropertyListDictionary;
using platform::PropertyListLimits;
using platform::PropertyListRefusal;
using platform::PropertyListText;
using platform::readPropertyList;

// The four numbers are, in order, the most input bytes, the deepest nesting, the most values and
// the most copied bytes. They sit far above what the small cases here need, so a refusal in those
// cases comes from the content and not from a limit.
constexpr PropertyListLimits kRoomy{1 << 20, 64, 100'000, 1 << 20};

// The document type names an outside definition but declares no entities itself, so each list
// built here also checks that such a declaration is accepted. One that declares an entity in
// brackets is among the refused cases further down.
std::string xmlList(const std::string& value) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n" +
           value + "\n</plist>\n";
}

// What a reading gave, as text a failed expectation shows whole.
std::string outcome(const std::variant<PropertyListDictionary, PropertyListRefusal>& read) {
    // A refusal becomes its enumerator's number, so a failed expectation that shows "refused 2"
    // has to be looked up in the order of PropertyListRefusal.
    if (const auto* refusal = std::get_if<PropertyListRefusal>(&read))
        return "refused " + std::to_string(static_cast<int>(*refusal));
    const PropertyListDictionary& dictionary = std::get<PropertyListDictionary>(read);
    // All four parts of a reading go into one text, so a single comparison also catches a key that
    // is missing, extra or filed under the wrong heading. The expected texts list keys and
    // uncarried names in sorted order, not in the order the input gives them.
    return dictionary.entries.dump() + " uncarried " + json::Json(dictionary.uncarried).dump() +
           " repeated " + json::Json(dictionary.repeated).dump() + " NUL keys " +
           std::to_string(dictionary.nulKeys);
}

// The refusal turns into the variant that outcome takes, so expected and actual texts are made by
// the same code and cannot differ in wording.
std::string refused(PropertyListRefusal refusal) {
    return outcome(refusal);
}

// Objects of a binary list from object 1 on, under a root dictionary of these keys and values
// (their object numbers) at object 0.
std::string binaryDictionary(const std::vector<std::uint64_t>& keys,
                             const std::vector<std::uint64_t>& values,
                             std::vector<std::string> objects) {
    // Putting the root in front moves each given object up by one: the first of them is object 1,
    // the second object 2. That is why callers write {1} and {2} for a key and its value, and why
    // a reference to 0 means the root itself.
    objects.insert(objects.begin(), plist::dictionary(keys, values));
    return plist::binary(objects);
}

// Both forms go through one table and one comparison. A value JSON cannot hold is dropped from the
// entries and its key listed as uncarried; a key met twice is dropped and listed as repeated; a
// key with a NUL in it is only counted.
TEST(PropertyListReaderTest, ReadsEachKindInBothFormsAndLeavesOutWhatJsonDoesNotCarry) {
    // A raw literal cannot hold escapes, so it is interrupted to put in real carriage returns; the
    // s suffix makes the first piece a std::string, which the + needs. The text "1\r\n2\r3" must
    // read as "1\n2\n3": a pair of carriage return and line feed gives one line break, and so does
    // a carriage return alone.
    const std::string xml = xmlList(R"(<!-- before -->
<dict>
  <key>text</key><string>a &amp; b &lt;&#x263A;&#65;<![CDATA[<c>]]><!-- x -->d</string>
  <key>lines</key><string>1)"s + "\r\n2\r3" + R"(</string>
  <key>empty</key><string/>
  <key>negative</key><integer>-1180</integer>
  <key>hex</key><integer>0x1F</integer>
  <key>largest</key><integer>18446744073709551615</integer>
  <key>real</key><real> 1.5 </real>
  <key>infinite</key><real>inf</real>
  <key>yes</key><true/>
  <key>no</key><false></false>
  <key>when</key><date>2026-01-02T03:04:05Z</date>
  <key>blob</key><data>AAEC</data>
  <key>nested</key><array><string>x</string><date>2026-01-02T03:04:05Z</date>
    <dict><key>k</key><integer>1</integer><key>k</key><integer>2</integer></dict><array/></array>
  <key>twice</key><string>1</string>
  <key>twice</key><integer>2</integer>
  <key>a&#0;b</key><string>NUL</string>
</dict>)");
    // Only the root's own keys are named in the lists. The date inside the array disappears
    // without a mention, and the inner dictionary that has "k" twice comes out as {} while
    // "repeated" still holds just "twice".
    const std::string xmlRead =
        R"({"empty":"","hex":31,"largest":18446744073709551615,"lines":"1\n2\n3",)"
        R"("negative":-1180,"nested":["x",{},[]],"no":false,"real":1.5,)"
        R"("text":"a & b <☺A<c>d","yes":true} uncarried ["blob","infinite","when"])"
        R"( repeated ["twice"] NUL keys 1)";

    // Keys 1 to 17, values 18 on.
    const std::vector<std::string> keys = {
        plist::ascii("text"),  plist::ascii("utf16"), plist::ascii("i1"),
        plist::ascii("i2"),    plist::ascii("i4"),    plist::ascii("i8"),
        plist::ascii("i16"),   plist::ascii("i16-"),  plist::ascii("f4"),
        plist::ascii("f8"),    plist::ascii("yes"),   plist::ascii("no"),
        plist::ascii("when"),  plist::ascii("blob"),  plist::ascii("uid"),
        plist::ascii("set"),   plist::utf16(u"a\0b"s)};
    // Each value stands at the same position as its key above, so the two lists must stay equally
    // long and in step. The s suffix is needed on literals with a zero byte inside, which would
    // otherwise end there: "\x12\x00\x01\x00\x00"s is the marker and four bytes, big-endian, for
    // 65536.
    const std::vector<std::string> values = {
        plist::ascii("caf\xC3\xA9"),
        plist::utf16(u"\u263A\U0001F600"),
        "\x10\x7F",
        "\x11\x01\x00"s,
        "\x12\x00\x01\x00\x00"s,
        "\x13" + std::string(7, '\xFF') + "\xFE",
        "\x14" + std::string(15, '\0') + "\x05",
        "\x14" + std::string(15, '\xFF') + "\xFD",
        "\x22\x3F\xC0\x00\x00"s,
        "\x23\x40\x02\x00\x00\x00\x00\x00\x00"s,
        "\x09",
        "\x08",
        "\x33" + std::string(8, '\0'),
        "\x42\x00\x01"s,
        "\x80\x01",
        "\xC0",
        plist::ascii("NUL")};
    std::vector<std::uint64_t> keyObjects, valueObjects;
    std::vector<std::string> objects = keys;
    objects.insert(objects.end(), values.begin(), values.end());
    // Object numbers start at 1 because the root takes 0. With 17 keys, key 1 goes with value 18,
    // key 2 with 19, and key 17 with 34.
    for (std::uint64_t i = 1; i <= keys.size(); ++i) {
        keyObjects.push_back(i);
        valueObjects.push_back(i + keys.size());
    }
    // The key "text" again (the same object), then "nested": ["x", {"k": 127}].
    const std::uint64_t next = objects.size() + 1;
    // Here next is 35, taken before the objects below are appended. Key 1 gets object 36, "x", as
    // its second value, and key 35, "nested", gets the array at 37. Adding an object ahead of
    // these shifts all of them.
    keyObjects.insert(keyObjects.end(), {1, next});
    valueObjects.insert(valueObjects.end(), {next + 1, next + 2});
    // The array at 37 holds 36 and 38, and the dictionary at 38 maps the key at 39 to object 3 +
    // 17 = 20. That is the value already used for "i1", so 127 appears twice in the result: an
    // object may be shared without counting as repeated.
    objects.insert(objects.end(), {plist::ascii("nested"), plist::ascii("x"),
                                   plist::array({next + 1, next + 3}),
                                   plist::dictionary({next + 4}, {3 + keys.size()}),
                                   plist::ascii("k")});
    const std::string binary = binaryDictionary(keyObjects, valueObjects, objects);
    const std::string binaryRead =
        R"({"f4":1.5,"f8":2.25,"i1":127,"i16":5,"i16-":-3,"i2":256,"i4":65536,"i8":-2,)"
        R"("nested":["x",{"k":127}],"no":false,"utf16":"☺😀","yes":true})"
        R"( uncarried ["blob","set","uid","when"] repeated ["text"] NUL keys 1)";

    // Both references name half of a surrogate pair, which has no valid UTF-8 form, and \xFF is a
    // byte that UTF-8 does not use. So the first entry has a bad key and a bad value, the second a
    // bad value under a good key.
    const std::string surrogate = xmlList("<dict><key>k&#xDC00;</key><string>&#xD800;</string>"
                                          "<key>b</key><string>\xFF</string></dict>");
    // U+FFFD in UTF-8. One stands for each bad byte: a lone surrogate takes three bytes and gives
    // three of them, \xFF gives one.
    const std::string replacement = "\xEF\xBF\xBD";
    const struct {
        std::string name;
        std::string bytes;
        // Decides what bad text does to its entry: replaced keeps the entry with the marks in it,
        // leftOut drops the entry and lists its key. A bad key is still listed with the marks, so
        // the list itself stays valid text.
        PropertyListText text;
        std::string expected;
    } cases[] = {
        {"xml", xml, PropertyListText::replaced, xmlRead},
        {"binary", binary, PropertyListText::replaced, binaryRead},
        {"text not UTF-8, replaced", surrogate, PropertyListText::replaced,
         R"({"b":")" + replacement + R"(","k)" + replacement + replacement + replacement +
             R"(":")" + replacement + replacement + replacement +
             R"("} uncarried [] repeated [] NUL keys 0)"},
        {"text not UTF-8, left out", surrogate, PropertyListText::leftOut,
         R"({} uncarried ["b","k)" + replacement + replacement + replacement +
             R"("] repeated [] NUL keys 0)"},
        {"a binary ASCII string not UTF-8",
         binaryDictionary({1}, {2}, {plist::ascii("k"), plist::ascii("\xFF")}),
         PropertyListText::leftOut, R"({} uncarried ["k"] repeated [] NUL keys 0)"},
        {"no plist element", "<dict><key>k</key><true/></dict>", PropertyListText::replaced,
         R"({"k":true} uncarried [] repeated [] NUL keys 0)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome(readPropertyList(c.bytes, kRoomy, c.text)), c.expected);
    }
}

// A chain of `levels` arrays below the root dictionary's key "a", each holding the next one
// `width` times (the same object), the string "zz" at the bottom.
std::string sharedBinary(std::size_t levels, std::size_t width) {
    std::vector<std::string> objects = {plist::ascii("a")};
    // Before the push, the array about to be added has number size() + 1, since the root is 0, so
    // size() + 2 is the object that follows it. With one object present, the array becomes object
    // 2 and refers to 3. The input grows by one object a level while the copies multiply by the
    // width.
    for (std::size_t level = 0; level < levels; ++level)
        objects.push_back(plist::array(std::vector<std::uint64_t>(width, objects.size() + 2)));
    // Has to come last: the deepest array already refers to this number.
    objects.push_back(plist::ascii("zz"));
    return binaryDictionary({1}, {2}, objects);
}

std::string nestedXml(std::size_t levels, std::size_t width) {
    std::string value = "<string>zz</string>";
    // Built from the inside out, so each round wraps what is there. Nothing can be shared in XML,
    // so the text itself grows with width to the power of levels; keep both small.
    for (std::size_t level = 0; level < levels; ++level) {
        std::string items;
        for (std::size_t i = 0; i < width; ++i) items += value;
        value = "<array>" + items + "</array>";
    }
    return xmlList("<dict><key>a</key>" + value + "</dict>");
}

// Each case gives the exact cost of its input. Reading must succeed with limits equal to that cost
// and fail with any one of them a single unit lower, which pins down both the counting and that
// the limits are inclusive.
TEST(PropertyListReaderTest, CountsEachValueAndByteWhereItIsCopied) {
    const struct {
        std::string name;
        std::string bytes;
        // The root dictionary is level 1 and each array adds one; strings add none. Ten arrays
        // below the root therefore make 11.
        std::size_t depth;
        // Keys count as values too. Ten levels of two give 1023 arrays and 1024 strings, 2047
        // together, plus the root and its key.
        std::size_t values;
        std::size_t bytesCopied;
    } cases[] = {
        // The dictionary, its key, 1 + 2 (1 + 2 * 1) arrays and strings: 9 values; "a" and
        // four "zz".
        {"binary, shared", sharedBinary(2, 2), 3, 9, 9},
        {"xml, written out", nestedXml(2, 2), 3, 9, 9},
        {"binary, 2^10 copies", sharedBinary(10, 2), 11, 2 + 2047, 1 + 2048},
        // "☺" is three bytes once copied; the key is counted each time it is met.
        {"binary, a key met twice",
         binaryDictionary({1, 1}, {2, 2}, {plist::ascii("k"), plist::utf16(u"\u263A")}), 1, 5,
         8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The input size stays roomy here, as only the three counts are held to the exact figure;
        // the size gets its own tighter case.
        const PropertyListLimits exact{1 << 20, c.depth, c.values, c.bytesCopied};
        EXPECT_TRUE(std::holds_alternative<PropertyListDictionary>(
            readPropertyList(c.bytes, exact, PropertyListText::replaced)))
            << outcome(readPropertyList(c.bytes, exact, PropertyListText::replaced));
        // Each row lowers one limit and leaves the others sufficient, so the refusal must name
        // that limit and no other.
        struct {
            PropertyListLimits limits;
            PropertyListRefusal refusal;
        } tighter[] = {
            {{c.bytes.size() - 1, c.depth, c.values, c.bytesCopied},
             PropertyListRefusal::tooLarge},
            {{1 << 20, c.depth - 1, c.values, c.bytesCopied}, PropertyListRefusal::tooDeep},
            {{1 << 20, c.depth, c.values - 1, c.bytesCopied}, PropertyListRefusal::tooManyValues},
            {{1 << 20, c.depth, c.values, c.bytesCopied - 1}, PropertyListRefusal::tooManyBytes},
        };
        for (const auto& t : tighter)
            EXPECT_EQ(outcome(readPropertyList(c.bytes, t.limits, PropertyListText::replaced)),
                      refused(t.refusal));
    }
    // 2^40 copies stop at the limit, at once.
    EXPECT_EQ(outcome(readPropertyList(sharedBinary(40, 2), kRoomy, PropertyListText::replaced)),
              refused(PropertyListRefusal::tooManyValues));
}

TEST(PropertyListReaderTest, RefusesWhatIsNotAPropertyListWhoseRootIsADictionary) {
    const std::string entry = plist::ascii("k");
    // A byte of the trailer changed (-1: the one before it).
    const auto withTrailer = [](std::string bytes, int at, char value) {
        // The trailer is the last 32 bytes and at counts from its start: 6 and 7 are the widths of
        // offsets and references, 15 the low byte of the object count, 23 the low byte of the top
        // object's number. The list is taken by value, so the one passed in stays as it was.
        bytes[bytes.size() - 32 + at] = value;
        return bytes;
    };
    // Three objects: the root, "k" and true. The last is object 2, so the altered copies use 3 as
    // the first number past the end.
    const std::string good = binaryDictionary({1}, {2}, {entry, "\x09"});
    // Each entry must be refused as malformed, not for a limit. That matters for the array that
    // holds itself and the dictionary that holds the root: the loop has to be noticed as such,
    // before the nesting passes 64. The integer cases sit just outside what is accepted:
    // -9223372036854775809 is one below the least 64-bit number.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"nothing", ""},
        {"not a property list", "appearance = dark"},
        {"an array at the root, xml", xmlList("<array><true/></array>")},
        {"an array at the root, binary", plist::binary({plist::array({})})},
        {"a quote that never closes", xmlList("<dict><key>a</key><array x='></array></dict>")},
        {"a quote in a name", xmlList("<dict'><key>a</key><true/></dict>")},
        {"an element of another kind", xmlList("<dict><key>a</key><null/></dict>")},
        {"a key without a value", xmlList("<dict><key>a</key></dict>")},
        {"a value without a key", xmlList("<dict><true/></dict>")},
        {"an element left open", "<plist><dict><key>a</key><true/>"},
        {"an end tag of another element", xmlList("<dict><key>a</key><array></dict></array>")},
        {"text after the value", xmlList("<dict/>") + "<dict/>"},
        {"a document type defining entities",
         "<!DOCTYPE plist [<!ENTITY e \"x\">]><plist><dict/></plist>"},
        {"an unknown entity", xmlList("<dict><key>&e;</key><true/></dict>")},
        {"a character reference past Unicode", xmlList("<dict><key>&#x110000;</key><true/></dict>")},
        {"an integer with letters", xmlList("<dict><key>a</key><integer>12a</integer></dict>")},
        {"an integer below the least",
         xmlList("<dict><key>a</key><integer>-9223372036854775809</integer></dict>")},
        {"text in a Boolean", xmlList("<dict><key>a</key><true>yes</true></dict>")},
        {"a comment that never closes", xmlList("<dict><!-- <key>a</key><true/></dict>")},
        {"a newer binary form", "bplist15" + good.substr(8)},
        {"a trailer alone", "bplist00" + std::string(32, '\0')},
        {"offsets 0 bytes wide", withTrailer(good, 6, 0)},
        {"offsets 9 bytes wide", withTrailer(good, 6, 9)},
        {"references 9 bytes wide", withTrailer(good, 7, 9)},
        {"references 255 bytes wide", withTrailer(good, 7, '\xFF')},
        {"the top object past the last", withTrailer(good, 23, 3)},
        {"more objects than offsets", withTrailer(good, 15, 100)},
        {"a reference past the last object", binaryDictionary({1}, {7}, {entry, "\x09"})},
        // The last byte of the last offset, just before the trailer.
        {"an offset past the objects", withTrailer(good, -1, '\x7F')},
        {"a count past the end", binaryDictionary({1}, {2}, {entry, "\xAE\x00\x01"s})},
        {"a count past the end, sixteen bytes",
         binaryDictionary({1}, {2}, {entry, "\xAF\x14" + std::string(15, '\xFF') + "\x01"})},
        {"a count that is no integer", binaryDictionary({1}, {2}, {entry, "\xAF\x22\x00\x01"s})},
        {"an array that holds itself", binaryDictionary({1}, {2}, {entry, plist::array({2})})},
        {"a dictionary that holds the root", binaryDictionary({1}, {0}, {entry})},
        {"a key that is no text", binaryDictionary({2}, {2}, {entry, "\x09"})},
        {"a marker of no kind", binaryDictionary({1}, {2}, {entry, "\x90"})},
        {"an integer of 32 bytes", binaryDictionary({1}, {2}, {entry, "\x15" + std::string(32, '\0')})},
        {"a sixteen-byte integer past 64 bits",
         binaryDictionary({1}, {2}, {entry, "\x14\x01" + std::string(15, '\0')})},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        // The full outcome is compared, so if a bad input is read after all, the failure shows
        // what was made of it.
        EXPECT_EQ(outcome(readPropertyList(bytes, kRoomy, PropertyListText::replaced)),
                  refused(PropertyListRefusal::malformed));
    }
    // The well-formed list these are made from is read.
    EXPECT_EQ(outcome(readPropertyList(good, kRoomy, PropertyListText::replaced)),
              R"({"k":true} uncarried [] repeated [] NUL keys 0)");
}

}  // namespace
}  // namespace drivlet::testing
