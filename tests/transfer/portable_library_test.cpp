/*
 * Compares the exported bytes of a small fixed library with golden files, then checks the rules of
 * the portable JSON in both directions. The exporting tests build a fresh Library, change a field
 * or two and pass its shares, groups and passwords to PortableLibrary::exportLibrary, whose text
 * is compared whole or parsed again. The reading tests go the other way, from JSON text through a
 * parsed tree to a PortableLibraryDocument, and one of them reads a golden file that the exporter
 * is held to as well. Refused input is checked by its message where the wording matters, and
 * otherwise by exception type.
 */
#include "transfer/portable_library.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "library/pondrix_error.hpp"

namespace drivlet {
namespace {

// Reads the whole file in binary mode, so that the comparison is byte for byte. A file that can't
// be opened fails the test but doesn't stop it: the caller then compares with an empty string.
std::string fixture(const std::string& name) {
    std::ifstream in(std::string(DRIVLET_FIXTURES) + "/portable/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The text must be a valid UUID, because the parse result is dereferenced without a check.
Uuid id(const char* text) {
    return *Uuid::parse(text);
}

// Shares with fixed identifiers, so that the exported bytes can be compared with golden files.
struct Library {
    Share media{id("00000000-0000-4000-8000-000000000001"),
                "Media",
                "nas.example",
                "media",
                "ann",
                "media",
                true};
    // The user name holds one backslash, which JSON has to write as two, and the mount folder's
    // name differs from the share's.
    Share backup{id("00000000-0000-4000-8000-000000000002"),
                 "Backup",
                 "10.0.0.5",
                 "backup",
                 "DOMAIN\\ann",
                 "Backup Disk",
                 false};
    Share guest{id("00000000-0000-4000-8000-000000000003"),
                "Public",
                "nas.example",
                "public",
                "guest",
                "public",
                false,
                std::nullopt,
                std::nullopt,
                ShareConnectAs::guest};
    // Lists Backup before Media, the reverse of shares(), so that an export which sorted members
    // by share order would show. It must stay declared after the shares, since members are
    // initialized in declaration order and this one reads their ids.
    ShareGroup group{id("00000000-0000-4000-8000-0000000000A1"), "Office", {backup.id, media.id}};
    // Builds the list anew on each call, so a field changed between two exports shows in the
    // second.
    std::vector<Share> shares() const { return {media, backup, guest}; }
};

TEST(PortableLibraryTest, GoldenFilesForEachVersion) {
    Library library;
    const std::vector<ShareGroup> groups{library.group};
    // Covers a letter outside ASCII, a quote that JSON must escape, an empty password and a
    // password for a guest share; the golden file settles how each is written.
    std::map<Uuid, SecretString> passwords{{library.media.id, SecretString("mé\"dia")},
                                           {library.backup.id, SecretString("")},
                                           {library.guest.id, SecretString("guest pw")}};

    // The export has no newline at its end and the golden file has one, so it is added here before
    // comparing.
    EXPECT_EQ(PortableLibrary::exportLibrary(4, library.shares(), groups, {}) + "\n",
              fixture("version1.json"));
    EXPECT_EQ(PortableLibrary::exportLibrary(4, library.shares(), groups, passwords) + "\n",
              fixture("version1-passwords.json"));

    // The changes add up: this path is still set in the export below that also has a Finder name,
    // so version3.json must hold both.
    library.backup.mountAtPath = "/Users/ann/Backup";
    EXPECT_EQ(PortableLibrary::exportLibrary(4, library.shares(), groups, {}) + "\n",
              fixture("version2.json"));

    library.guest.finderName = "Public Files";
    EXPECT_EQ(PortableLibrary::exportLibrary(4, library.shares(), groups, {}) + "\n",
              fixture("version3.json"));
}

TEST(PortableLibraryTest, ExportRules) {
    Library library;
    // A Finder name alone makes version 3; no shares make version 1.
    library.media.finderName = "Media Files";
    auto exported = json::parse(PortableLibrary::exportLibrary(4, {library.media}, {}, {}));
    EXPECT_EQ(exported["version"], 3);
    EXPECT_EQ(exported["shares"][0]["finderName"], "Media Files");
    EXPECT_EQ(json::parse(PortableLibrary::exportLibrary(4, {}, {}, {}))["version"], 1);

    // Member order is the group's, whatever the share order; an empty group is written.
    ShareGroup others{Uuid::random(), "Others", {}};
    // Media is passed first and Backup second, while the group holds Backup, then Media; the
    // expected names follow the group.
    exported = json::parse(PortableLibrary::exportLibrary(4, {library.media, library.backup},
                                                          {library.group, others}, {}));
    EXPECT_EQ(exported["groups"][0]["memberNames"], json::Json({"Backup", "Media"}));
    EXPECT_EQ(exported["groups"][1]["memberNames"], json::Json::array());
    // A false setting is written out as false, not left out. Index 1 is Backup, the second share
    // passed.
    EXPECT_EQ(exported["shares"][1]["autoReconnect"], false);

    // Exporting twice gives the same bytes.
    EXPECT_EQ(PortableLibrary::exportLibrary(4, library.shares(), {}, {}),
              PortableLibrary::exportLibrary(4, library.shares(), {}, {}));
}

TEST(PortableLibraryTest, InvalidLibraryFailsWithItsValidationMessage) {
    Library library;
    Share twin = library.backup;
    // A new id leaves the shared name as the clash to report, not a repeated identifier.
    twin.id = Uuid::random();
    try {
        PortableLibrary::exportLibrary(4, {library.backup, twin}, {}, {});
        // Reached only when the export doesn't throw; without it, a library wrongly accepted would
        // pass this block unnoticed.
        ADD_FAILURE() << "exported";
    } catch (const PondrixError& error) {
        EXPECT_EQ(error.description(), "Duplicate share name.");
    }
    // The same empty library exports with 4 as the first argument in the test above, so the 3
    // alone causes this refusal.
    EXPECT_THROW(PortableLibrary::exportLibrary(3, {}, {}, {}), PondrixError);
}

TEST(PortableLibraryTest, PasswordSwitchMustBeExactlyTrue) {
    PortableShare share{"Media",
                        "nas",
                        "media",
                        "ann",
                        "media",
                        std::nullopt,
                        std::nullopt,
                        true,
                        ShareConnectAs::registeredUser,
                        SecretString("pw")};
    const std::string key(PortableLibrary::passwordExportKey);
    EXPECT_EQ(share.toJson({{key, true}})["password"], "pw");
    // Near misses for the switch: the key absent, the number 1, the string "true" and a plain
    // false. Each must leave the password out of the JSON altogether, not write it as null.
    for (const json::Json& userInfo : {json::Json::object(), json::Json{{key, 1}},
                                       json::Json{{key, "true"}}, json::Json{{key, false}}}) {
        EXPECT_FALSE(share.toJson(userInfo).contains("password")) << userInfo.dump();
    }
}

TEST(PortableLibraryTest, ReadingRules) {
    const auto read = [](const std::string& text) {
        return PortableLibraryDocument::fromJson(json::parse(text));
    };
    const PortableLibraryDocument document = read(fixture("version3.json"));
    EXPECT_EQ(document.version, 3);
    ASSERT_EQ(document.shares.size(), 3u);
    EXPECT_EQ(document.shares[2].connectAs, ShareConnectAs::guest);
    EXPECT_EQ(document.shares[2].finderName, "Public Files");
    // Members are matched by share name, not by identifier, and keep the order of the file.
    EXPECT_EQ(document.groups[0], (PortableGroup{"Office", {"Backup", "Media"}}));

    // Holds a null for each optional member, which must read like an absent one, and an unknown
    // member, "extra", which must be ignored.
    const std::string minimal =
        R"({"version":1,"groups":[],"shares":[{"name":"a","server":"s","shareName":"a",
            "username":"u","mountFolderName":"a","connectAs":null,"password":null,
            "autoReconnect":null,"mountAtPath":null,"finderName":null,"extra":1}]})";
    const PortableShare share = read(minimal).shares.at(0);
    EXPECT_EQ(share.connectAs, ShareConnectAs::registeredUser);
    EXPECT_FALSE(share.autoReconnect || share.password || share.mountAtPath || share.finderName);
    // The folder and the reconnect setting come from the arguments, not from the file: "folder"
    // replaces the file's "a", and true stands although the file has null.
    EXPECT_EQ(share.makeShare(Uuid(), std::nullopt, "folder", true),
              Share(Uuid(), "a", "s", "a", "u", "folder", true));

    // One fault each: no shares, a version given as a string, a group without memberNames, a
    // member name that is a number, a null for the required username, and an unknown connectAs.
    for (const char* broken : {
             R"({"version":1,"groups":[]})",
             R"({"version":"1","groups":[],"shares":[]})",
             R"({"version":1,"groups":[{"name":"g"}],"shares":[]})",
             R"({"version":1,"groups":[{"name":"g","memberNames":[1]}],"shares":[]})",
             R"({"version":1,"groups":[],"shares":[{"name":"a","server":"s","shareName":"a",
                 "username":null,"mountFolderName":"a"}]})",
             R"({"version":1,"groups":[],"shares":[{"name":"a","server":"s","shareName":"a",
                 "username":"u","mountFolderName":"a","connectAs":"admin"}]})",
         }) {
        EXPECT_THROW(read(broken), json::JsonError) << broken;
    }
}

// Both readers (the copying one, and the one that takes the strings out of a parsed tree) give
// the same document, and the same key path for the first bad value in reading order.
TEST(PortableLibraryTest, BothReadersAgreeOnValuesAndErrors) {
    const std::string good =
        R"({"version":3,"groups":[{"name":"Team","memberNames":["Média","b"]}],"shares":[
            {"name":"Média","server":"nas","shareName":"m","username":"ann",
             "mountFolderName":"m","password":"a long password of many bytes","autoReconnect":true,
             "mountAtPath":"/Users/ann/M","finderName":"M files"},
            {"name":"b","server":"nas","shareName":"b","username":"guest","mountFolderName":"b",
             "connectAs":"guest","password":null,"autoReconnect":null,"finderName":null}]})";
    json::Json tree = json::parse(good);
    // The copying reader must go first, because the other one takes strings out of the same tree.
    const PortableLibraryDocument copied = PortableLibraryDocument::fromJson(tree);
    EXPECT_EQ(PortableLibraryDocument::takeFromJson(tree), copied);
    EXPECT_EQ(copied.shares.at(0).password, SecretString("a long password of many bytes"));
    EXPECT_EQ(copied.shares.at(0).autoReconnect, true);
    EXPECT_EQ(copied.shares.at(1).connectAs, ShareConnectAs::guest);
    EXPECT_FALSE(copied.shares.at(1).autoReconnect || copied.shares.at(1).finderName);
    // The tree keeps its keys for the checks that look for them.
    EXPECT_TRUE(tree["shares"][1].contains("finderName"));

    // A share's required members except the name, without braces, so that a case can put a good,
    // bad or missing name and further members in front.
    const std::string share =
        R"("server":"s","shareName":"a","username":"u","mountFolderName":"a")";
    // Wraps the pieces in a whole document: file("7") gives
    // {"version":1,"groups":[],"shares":[7]}.
    const auto file = [&](const std::string& shares, const std::string& groups = "") {
        return R"({"version":1,"groups":[)" + groups + R"(],"shares":[)" + shares + "]}";
    };
    // A valid share to place before a faulty one, which makes the expected index 1 and shows that
    // the path counts elements.
    const std::string ok = R"({"name":"a",)" + share + "}";
    const std::string at = "The data couldn't be read because the value at ";
    struct Case {
        std::string text;
        std::string message;
    };
    // A null for a required member is reported as missing, just like an absent one, but a null
    // inside memberNames is an element of the wrong type: ["a","a",null] fails at memberNames[2]
    // as not a string.
    const Case cases[] = {
        {R"({"version":1,"groups":[],"shares":{}})", at + "shares is not an array."},
        {R"({"version":1,"shares":[]})", at + "groups is missing."},
        {file("7"), at + "shares[0] is not an object."},
        {file(ok + R"(,{)" + share + "}"), at + "shares[1].name is missing."},
        {file(R"({"name":null,)" + share + "}"), at + "shares[0].name is missing."},
        {file(R"({"name":"a","server":5,"shareName":"a","username":"u","mountFolderName":"a"})"),
         at + "shares[0].server is not a string."},
        {file(R"({"name":"a","mountAtPath":1,)" + share + "}"),
         at + "shares[0].mountAtPath is not a string."},
        {file(ok + R"(,{"name":"b","autoReconnect":"yes",)" + share + "}"),
         at + "shares[1].autoReconnect is not a boolean."},
        {file(R"({"name":"a","connectAs":"admin",)" + share + "}"),
         at + "shares[0].connectAs is not \"registeredUser\" or \"guest\"."},
        {file(R"({"name":"a","connectAs":true,)" + share + "}"),
         at + "shares[0].connectAs is not a string."},
        // The first bad value in reading order: the name before the password.
        {file(R"({"name":4,"password":5,)" + share + "}"), at + "shares[0].name is not a string."},
        {file(R"({"name":"a","password":5,)" + share + "}"),
         at + "shares[0].password is not a string."},
        {file(ok, "[]"), at + "groups[0] is not an object."},
        {file(ok, R"({"memberNames":[]})"), at + "groups[0].name is missing."},
        {file(ok, R"({"name":"g","memberNames":[]},{"name":"h"})"),
         at + "groups[1].memberNames is missing."},
        {file(ok, R"({"name":"g","memberNames":null})"), at + "groups[0].memberNames is missing."},
        {file(ok, R"({"name":"g","memberNames":"a"})"),
         at + "groups[0].memberNames is not an array."},
        {file(ok, R"({"name":"g","memberNames":["a","a",null]})"),
         at + "groups[0].memberNames[2] is not a string."},
    };
    for (const Case& c : cases) {
        // Turns the outcome into text. A document wrongly accepted gives "(no error)", which
        // matches no expected message, so the failure shows what happened.
        const auto errorOf = [](const std::function<void()>& read) -> std::string {
            try {
                read();
            } catch (const Error& error) {
                return error.description();
            }
            return "(no error)";
        };
        EXPECT_EQ(errorOf([&] { PortableLibraryDocument::fromJson(json::parse(c.text)); }),
                  c.message)
            << c.text;
        // Parses the text again, since this reader needs a tree of its own that it may change.
        EXPECT_EQ(errorOf([&] {
                      json::Json parsed = json::parse(c.text);
                      PortableLibraryDocument::takeFromJson(parsed);
                  }),
                  c.message)
            << c.text;
    }
}

}  // namespace
}  // namespace drivlet
