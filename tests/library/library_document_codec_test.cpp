// Decoding every library version from fixture files, with each migration step, and encoding.

#include "library/library_document_codec.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "library/library_validation.hpp"
#include "library/pondrix_error.hpp"

namespace drivlet {
namespace {

std::string readFixture(const std::string& name) {
    std::ifstream in(std::string(DRIVLET_FIXTURES) + "/library/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

enum class Outcome {
    decodes,     // to the fixture's ".v4.json" twin
    fails,       // with a PondrixError message
    unreadable,  // with a JSON error
};

struct Case {
    const char* fixture;
    Outcome outcome;
    // decodes: what validating the result then says ("" = valid); fails: the message;
    // unreadable: a part of the JSON error, which names where the document went wrong.
    const char* text = "";
};

const char* const unsupported0 = "Unsupported library version 0.";
const char* const unsupported5 = "Unsupported library version 5.";
const char* const membership = "Share and group membership do not match in the version-1 library.";
const char* const collision =
    "Saved mount locations conflict under the new default naming. The library was left "
    "unchanged; resolve the duplicate /Volumes destination in the library before opening it.";
const char* const defaultFolder =
    "This Drivlet name cannot be used as a default mount folder. Change the name or choose "
    "Custom location.";

const Case cases[] = {
    // Version 4 is taken as it stands; the reader's validation judges it afterwards.
    {"v4_unchanged", Outcome::decodes, defaultFolder},
    {"v4_version_float", Outcome::decodes},
    {"version_fraction", Outcome::unreadable, "value at version is not an integer"},
    {"version_string", Outcome::unreadable, "value at version is not an integer"},
    {"version_missing", Outcome::unreadable, "value at version is missing"},
    {"version_0", Outcome::fails, unsupported0},
    // The version is judged before the lists are read.
    {"version_5_without_lists", Outcome::fails, unsupported5},
    {"not_json", Outcome::unreadable, "isn't in the correct format (byte "},
    {"top_level_array", Outcome::unreadable, "value at the top level is not an object"},
    {"groups_missing", Outcome::unreadable, "value at groups is missing"},
    {"share_missing_server", Outcome::unreadable, "shares[0].server"},
    {"share_unknown_connect_as", Outcome::unreadable, "shares[0].connectAs"},
    // Fields a version did not have are dropped.
    {"v3_drops_finder_name", Outcome::decodes},
    {"v2_drops_mount_at_and_finder_name", Outcome::decodes},
    // Unusable default names keep their old folder (default naming is exact text equality up
    // to canonical equivalence).
    {"v2_pins_unusable_default_names", Outcome::decodes},
    {"v2_leading_blank_pinned", Outcome::decodes},
    {"v2_usable_name_not_pinned", Outcome::decodes},
    // Collisions under the new naming: the earlier share keeps its old folder.
    {"v2_duplicate_names", Outcome::decodes, "Duplicate share name."},
    {"v3_display_names_collide", Outcome::decodes, "Duplicate share name."},
    {"v3_three_display_names_collide", Outcome::decodes, "Duplicate share name."},
    {"v3_mount_at_collides", Outcome::decodes},
    {"v3_full_width_name_collides", Outcome::decodes},
    {"v3_old_folder_conflicts", Outcome::fails, collision},
    // Version 1: membership, then the whole-library rules.
    {"v1_migrates", Outcome::decodes},
    {"v1_group_id_not_listed", Outcome::fails, membership},
    {"v1_listed_by_two_groups", Outcome::fails, membership},
    {"v1_listed_without_group_id", Outcome::fails, membership},
    {"v1_duplicate_names", Outcome::fails, "Duplicate share name."},
    {"v1_missing_member", Outcome::fails, "A group references a missing share."},
    {"v1_bad_group_id", Outcome::unreadable, "value at shares[0].groupID is not a UUID"},
};

TEST(LibraryDocumentCodec, DecodesEveryFixture) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        const std::string bytes = readFixture(std::string(c.fixture) + ".json");
        switch (c.outcome) {
            case Outcome::decodes: {
                const LibraryDocument document = LibraryDocumentCodec::decode(bytes);
                EXPECT_EQ(document.version, 4);
                const std::string encoded = LibraryDocumentCodec::encode(document);
                EXPECT_EQ(json::parse(encoded),
                          json::parse(readFixture(std::string(c.fixture) + ".v4.json")));
                EXPECT_EQ(LibraryDocumentCodec::decode(encoded), document);
                std::string validation;
                try {
                    LibraryValidation::validate(document);
                } catch (const PondrixError& e) {
                    validation = e.description();
                }
                EXPECT_EQ(validation, c.text);
                break;
            }
            case Outcome::fails:
                try {
                    LibraryDocumentCodec::decode(bytes);
                    ADD_FAILURE() << "decoded";
                } catch (const PondrixError& e) {
                    EXPECT_EQ(e.kind(), PondrixError::Kind::message);
                    EXPECT_EQ(e.description(), c.text);
                }
                break;
            case Outcome::unreadable:
                try {
                    LibraryDocumentCodec::decode(bytes);
                    ADD_FAILURE() << "decoded";
                } catch (const json::JsonError& e) {
                    EXPECT_NE(e.description().find(c.text), std::string::npos) << e.description();
                }
                break;
        }
    }
}

TEST(LibraryDocumentCodec, EncodesVersionFourPrettyWithSortedKeys) {
    LibraryDocument document = LibraryDocumentCodec::decode(readFixture("v4_unchanged.json"));
    const std::string encoded = LibraryDocumentCodec::encode(document);
    EXPECT_NE(encoded.find("\n  \""), std::string::npos) << encoded;
    const auto groups = encoded.find("\"groups\"");
    const auto shares = encoded.find("\"shares\"");
    const auto version = encoded.find("\"version\"");
    EXPECT_LT(groups, shares);
    EXPECT_LT(shares, version);
    EXPECT_NE(version, std::string::npos);
    // Within a share object too.
    EXPECT_LT(encoded.find("\"autoReconnect\"", shares), encoded.find("\"id\"", shares));

    document.version = 3;
    try {
        LibraryDocumentCodec::encode(document);
        ADD_FAILURE() << "encoded version 3";
    } catch (const PondrixError& e) {
        EXPECT_EQ(e.description(), "Unsupported library version 3.");
    }
}

// The file is written without building a JSON tree first; the bytes are exactly those of the
// tree dumped pretty-printed with sorted keys, whatever the text holds, and text that is not
// well-formed UTF-8 fails as the tree's dump fails.
TEST(LibraryDocumentCodec, WritesTheBytesOfTheSortedTree) {
    const auto throughTree = [](const LibraryDocument& document) {
        json::Json shares = json::Json::array();
        for (const Share& share : document.shares) shares.push_back(share.toJson());
        json::Json groups = json::Json::array();
        for (const ShareGroup& group : document.groups) groups.push_back(group.toJson());
        return json::dump({{"version", document.version}, {"shares", shares}, {"groups", groups}},
                          true);
    };
    const auto outcome = [](const std::function<std::string()>& encode) {
        try {
            return encode();
        } catch (const Error& error) {
            return "error: " + error.description();
        }
    };
    std::string everyAscii;
    for (int c = 1; c < 0x80; ++c) everyAscii += static_cast<char>(c);
    const std::vector<std::string> texts = {
        "Media",
        everyAscii,
        std::string("nul\0inside", 10),
        "Ñame Ünïcode",
        "😀 \u00a0 \u2028",
        "\xef\xbf\xbf \xf4\x8f\xbf\xbf",  // U+FFFF and U+10FFFF
        "\xc3",                           // cut short
        "\xc0\xaf",                       // overlong
        "\xed\xa0\x80",                   // a surrogate
        "\xf4\x90\x80\x80",               // past U+10FFFF
        "\x80lead",                       // a lone continuation byte
    };
    const Uuid first = Uuid::random();
    const Uuid second = Uuid::random();
    for (const std::string& text : texts) {
        for (int field = 0; field < 8; ++field) {
            Share plain(first, "Plain", "nas", "plain", "ann", "plain", true);
            Share guest(second, "Guest", "nas", "guest", "guest", "Guest Folder", false,
                        std::string("/Users/me/Guest"), std::string("Guest Volume"),
                        ShareConnectAs::guest);
            std::string* fields[] = {&plain.name,
                                     &plain.server,
                                     &plain.shareName,
                                     &plain.username,
                                     &plain.mountFolderName,
                                     &*guest.mountAtPath,
                                     &*guest.finderName,
                                     nullptr};
            ShareGroup empty{Uuid::random(), "Empty", {}};
            ShareGroup both{Uuid::random(), "Both", {first, second}};
            if (fields[field]) {
                *fields[field] = text;
            } else {
                both.name = text;
            }
            SCOPED_TRACE(::testing::PrintToString(text) + " in field " + std::to_string(field));
            for (const LibraryDocument& document :
                 {LibraryDocument({plain, guest}, {empty, both}), LibraryDocument({guest}, {})}) {
                EXPECT_EQ(outcome([&] { return LibraryDocumentCodec::encode(document); }),
                          outcome([&] { return throughTree(document); }));
            }
        }
    }
    EXPECT_EQ(LibraryDocumentCodec::encode(LibraryDocument()), throughTree(LibraryDocument()));
}

}  // namespace
}  // namespace drivlet
