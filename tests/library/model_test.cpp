/*
 * Checks the library's value types: how shares and groups are written to and read from JSON, what
 * counts as equal, and which text stands for each enum value. Most tests build one valid value,
 * copy it, alter a single field and compare the copy with the original, so a field left out of a
 * comparison shows up as a failure. JSON tests go out through toJson and back through fromJson,
 * and for bad input they check that the error names the exact path. Equality treats composed and
 * decomposed spellings of a text as the same but keeps case and blanks distinct.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "library/connection_event_reason.hpp"
#include "library/connection_test_result.hpp"
#include "library/library_document.hpp"
#include "library/mount_record.hpp"
#include "library/share.hpp"
#include "library/share_group.hpp"

namespace drivlet {
namespace {

// Written in capitals because that is the form toJson produces, so the same text can be expected
// in the output.
const Uuid kShareID = *Uuid::parse("0F8E2A4C-9B1D-4E6F-A0B1-C2D3E4F5A6B7");

Share sampleShare() {
    // Leaves connectAs, mountAtPath and finderName at their defaults, so the tests can show that
    // these keys appear only once they are set.
    return Share(kShareID, "Media", "nas.local", "media", "anna", "media", true);
}

// Keeps the object's iteration order, so comparing the result with a list checks the order of the
// keys as well as their presence.
std::vector<std::string> keysOf(const json::Json& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    return keys;
}

TEST(ShareJsonTest, WritesExactlyTheListedKeys) {
    Share registered = sampleShare();
    // Comparing the whole text also fixes the key order and the lack of spaces. The default
    // registered user and the two unset optional texts leave no key behind.
    EXPECT_EQ(json::dump(registered.toJson()),
              R"({"autoReconnect":true,"id":"0F8E2A4C-9B1D-4E6F-A0B1-C2D3E4F5A6B7",)"
              R"("mountFolderName":"media","name":"Media","server":"nas.local",)"
              R"("shareName":"media","username":"anna"})");

    Share guest = registered;
    guest.connectAs = ShareConnectAs::guest;
    json::Json guestJson = guest.toJson();
    EXPECT_EQ(keysOf(guestJson),
              (std::vector<std::string>{"autoReconnect", "connectAs", "id", "mountFolderName",
                                        "name", "server", "shareName", "username"}));
    EXPECT_EQ(guestJson["connectAs"], "guest");

    Share custom = registered;
    custom.mountAtPath = "/Users/anna/Media";
    custom.finderName = "Family Media";
    EXPECT_EQ(
        keysOf(custom.toJson()),
        (std::vector<std::string>{"autoReconnect", "finderName", "id", "mountAtPath",
                                  "mountFolderName", "name", "server", "shareName", "username"}));
    // Going through dumped text and not just the Json object shows that nothing is lost in the
    // serialized form either.
    for (const Share& share : {registered, guest, custom})
        EXPECT_EQ(Share::fromJson(json::parse(json::dump(share.toJson()))), share);
}

TEST(ShareJsonTest, ReadsDefaultsAndDropsRegisteredUser) {
    // Has only the required keys, an ID in lower case and an unknown key, "extra", which is
    // ignored.
    json::Json minimal = json::parse(
        R"({"id":"0f8e2a4c-9b1d-4e6f-a0b1-c2d3e4f5a6b7","name":"Media","server":"nas.local",
            "shareName":"media","username":"anna","mountFolderName":"media","extra":[1]})");
    Share share = Share::fromJson(minimal);
    EXPECT_EQ(share.id, kShareID);
    EXPECT_FALSE(share.autoReconnect);
    EXPECT_EQ(share.connectAs, ShareConnectAs::registeredUser);
    EXPECT_EQ(share.mountAtPath, std::nullopt);

    // For these four optional keys null means the same as absent. A required key such as username
    // is treated differently: null there is reported as missing.
    json::Json explicitNulls = minimal;
    explicitNulls["autoReconnect"] = nullptr;
    explicitNulls["connectAs"] = nullptr;
    explicitNulls["mountAtPath"] = nullptr;
    explicitNulls["finderName"] = nullptr;
    EXPECT_EQ(Share::fromJson(explicitNulls), share);

    // The default may be spelled out on reading but is dropped on writing, so a read and write
    // brings the file to one form. The ID likewise comes back in capitals.
    json::Json registered = minimal;
    registered["connectAs"] = "registeredUser";
    Share read = Share::fromJson(registered);
    EXPECT_EQ(read, share);
    EXPECT_FALSE(read.toJson().contains("connectAs"));
    EXPECT_EQ(read.toJson()["id"], "0F8E2A4C-9B1D-4E6F-A0B1-C2D3E4F5A6B7");
}

TEST(ShareJsonTest, DecodingErrorsNameThePath) {
    const json::Json valid = sampleShare().toJson();
    struct Case {
        // Edits a copy of the valid object in place. The last case replaces the object itself with
        // an array, so its error names "shares[1]" without a field.
        std::function<void(json::Json&)> change;
        std::string where;
    };
    // Types are not converted: 1 and "true" are both refused as booleans. Enum text is matched
    // exactly, so "Guest" is refused although "guest" is valid.
    const std::vector<Case> cases = {
        {[](json::Json& j) { j.erase("name"); }, "shares[1].name is missing"},
        {[](json::Json& j) { j["username"] = nullptr; }, "shares[1].username is missing"},
        {[](json::Json& j) { j["server"] = 7; }, "shares[1].server is not a string"},
        {[](json::Json& j) { j["autoReconnect"] = "true"; },
         "shares[1].autoReconnect is not a boolean"},
        {[](json::Json& j) { j["autoReconnect"] = 1; }, "shares[1].autoReconnect is not a boolean"},
        {[](json::Json& j) { j["id"] = "not-a-uuid"; }, "shares[1].id is not a UUID"},
        {[](json::Json& j) { j["id"] = 5; }, "shares[1].id is not a string"},
        {[](json::Json& j) { j["connectAs"] = "Guest"; }, "shares[1].connectAs is not"},
        {[](json::Json& j) { j["connectAs"] = true; }, "shares[1].connectAs is not a string"},
        {[](json::Json& j) { j["mountAtPath"] = json::Json::array(); },
         "shares[1].mountAtPath is not a string"},
        {[](json::Json& j) { j = json::Json::array(); }, "shares[1] is not an object"},
    };
    for (const auto& c : cases) {
        json::Json changed = valid;
        c.change(changed);
        try {
            Share::fromJson(changed, "shares[1]");
            // Reached only when the bad share was accepted. It records a failure without stopping,
            // so the remaining cases still run.
            ADD_FAILURE() << "accepted a share with " << c.where;
        } catch (const json::JsonError& e) {
            // Looks for a part of the text, so a case can give just the start of a message, as the
            // one for an unknown connectAs value does.
            EXPECT_NE(e.description().find(c.where), std::string::npos) << e.description();
        }
    }
}

TEST(ShareEqualityTest, ComparesEveryFieldUnderCanonicalEquivalence) {
    Share base = sampleShare();
    Share decomposed = base;
    // The same word spelled two ways: U+00E9 is one code point, while the other form is "e"
    // followed by the combining accent U+0301.
    base.name = "Caf\u00E9";
    decomposed.name = "Cafe\u0301";
    EXPECT_EQ(base, decomposed);
    EXPECT_EQ(std::hash<Share>{}(base), std::hash<Share>{}(decomposed));
    // A set merges the two only if their hashes and their equality both agree, which is what
    // containers of shares depend on.
    EXPECT_EQ((std::unordered_set<Share>{base, decomposed}.size()), 1u);

    // Each change must break equality. Case and a trailing blank count here, unlike in the name
    // comparison used for duplicates, and an empty mountAtPath differs from an unset one.
    const std::vector<std::function<void(Share&)>> changes = {
        [](Share& s) { s.id = Uuid::random(); },
        [](Share& s) { s.name = "caf\u00E9"; },
        [](Share& s) { s.name = "Caf\u00E9 "; },
        [](Share& s) { s.server = "NAS.local"; },
        [](Share& s) { s.shareName = "Media"; },
        [](Share& s) { s.username = "Anna"; },
        [](Share& s) { s.mountFolderName = "media2"; },
        [](Share& s) { s.mountAtPath = ""; },
        [](Share& s) { s.finderName = "Media"; },
        [](Share& s) { s.autoReconnect = false; },
        [](Share& s) { s.connectAs = ShareConnectAs::guest; },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        Share changed = base;
        changes[i](changed);
        EXPECT_FALSE(changed == base) << "change " << i;
    }
    EXPECT_EQ(toString(ShareConnectAs::registeredUser), "registeredUser");
    EXPECT_EQ(toString(ShareConnectAs::guest), "guest");
}

TEST(ShareGroupTest, JsonAndOrderedEquality) {
    Uuid a = Uuid::random(), b = Uuid::random();
    ShareGroup group{Uuid::random(), "Office", {a, b}};
    json::Json object = group.toJson();
    EXPECT_EQ(keysOf(object), (std::vector<std::string>{"id", "memberIDs", "name"}));
    EXPECT_EQ(ShareGroup::fromJson(object), group);

    // The member order is part of a group's value, so the same two members swapped make a
    // different group.
    ShareGroup reordered = group;
    reordered.memberIDs = {b, a};
    EXPECT_FALSE(reordered == group);
    // The copy is taken before either name is set, so the two groups end up differing only in how
    // the accent is encoded.
    ShareGroup decomposed = group;
    group.name = "\u00C9quipe";
    decomposed.name = "E\u0301quipe";
    EXPECT_EQ(group, decomposed);
    EXPECT_EQ(std::hash<ShareGroup>{}(group), std::hash<ShareGroup>{}(decomposed));

    json::Json badMember = object;
    // Only the second member is damaged, so the error must carry index 1 and not just the list's
    // name.
    badMember["memberIDs"][1] = "nope";
    try {
        ShareGroup::fromJson(badMember, "groups[0]");
        ADD_FAILURE() << "accepted a bad member identifier";
    } catch (const json::JsonError& e) {
        EXPECT_NE(e.description().find("groups[0].memberIDs[1] is not a UUID"), std::string::npos)
            << e.description();
    }
    // Unlike the optional share fields, the member list is required: leaving it out is an error
    // and does not mean an empty group. An object in its place is refused too.
    json::Json noMembers = object;
    noMembers.erase("memberIDs");
    EXPECT_THROW(ShareGroup::fromJson(noMembers), json::JsonError);
    noMembers["memberIDs"] = json::Json::object();
    EXPECT_THROW(ShareGroup::fromJson(noMembers), json::JsonError);
}

TEST(LibraryDocumentTest, GroupIDsAndEquality) {
    Share inTwo = sampleShare();
    Share inNone = Share(Uuid::random(), "Other", "nas.local", "other", "anna", "other", false);
    // The first member belongs to no share in the document. Building a document does not check
    // references, and groupIDs still finds the share listed after it.
    ShareGroup first{Uuid::random(), "First", {Uuid::random(), inTwo.id}};
    ShareGroup second{Uuid::random(), "Second", {inTwo.id}};
    ShareGroup unrelated{Uuid::random(), "Unrelated", {}};
    LibraryDocument document({inTwo, inNone}, {first, second, unrelated});
    EXPECT_EQ(document.version, 4);
    // The result is a set, so the order of the groups has no effect on it.
    EXPECT_EQ(document.groupIDs(inTwo.id), (std::set<Uuid>{first.id, second.id}));
    EXPECT_TRUE(document.groupIDs(inNone.id).empty());

    // The order of the shares counts, so the same shares swapped make a different document.
    LibraryDocument swapped({inNone, inTwo}, {first, second, unrelated});
    EXPECT_FALSE(swapped == document);
    EXPECT_EQ(LibraryDocument({inTwo, inNone}, {first, second, unrelated}), document);
}

TEST(MountRecordTest, EqualityCoversEveryField) {
    MountRecord record{"nas.local", "M\u00E9dia", "anna", "/Volumes/M\u00E9dia", "1:2"};
    MountRecord decomposed{"nas.local", "Me\u0301dia", "anna", "/Volumes/Me\u0301dia", "1:2"};
    EXPECT_EQ(record, decomposed);
    // The user name is optional, and a record without one differs from a record that has one.
    const std::vector<std::function<void(MountRecord&)>> changes = {
        [](MountRecord& r) { r.server = "nas2.local"; },
        [](MountRecord& r) { r.shareName = "m\u00E9dia"; },
        [](MountRecord& r) { r.username = std::nullopt; },
        [](MountRecord& r) { r.path = "/Volumes/M\u00E9dia-1"; },
        [](MountRecord& r) { r.identifier = "1:3"; },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        MountRecord changed = record;
        changes[i](changed);
        EXPECT_FALSE(changed == record) << "change " << i;
    }
}

TEST(ConnectionTestResultTest, EqualityAndOutcomeText) {
    using Outcome = ConnectionTestResult::Outcome;
    ConnectionTestResult result{Outcome::failed, "Caf\u00E9 failed", "/tmp/x"};
    EXPECT_EQ(result, (ConnectionTestResult{Outcome::failed, "Cafe\u0301 failed", "/tmp/x"}));
    EXPECT_FALSE(result ==
                 (ConnectionTestResult{Outcome::connected, "Caf\u00E9 failed", "/tmp/x"}));
    // An empty third field is not equal to a set one, even when the outcome and the message match.
    EXPECT_FALSE(result == (ConnectionTestResult{Outcome::failed, "Caf\u00E9 failed", {}}));
    EXPECT_EQ(toString(Outcome::connected), "connected");
    EXPECT_EQ(toString(Outcome::shareNotFound), "shareNotFound");
    EXPECT_EQ(toString(Outcome::failed), "failed");
}

TEST(ConnectionEventReasonTest, TextIsTheCaseNameInOrder) {
    const std::vector<std::string> names = {"authentication",
                                            "credentialsUnavailable",
                                            "authorizationRequired",
                                            "keychainLocked",
                                            "networkUnavailable",
                                            "serverUnavailable",
                                            "timedOut",
                                            "cancelled",
                                            "busy",
                                            "mountStatusUnavailable",
                                            "ambiguousMount",
                                            "configuration",
                                            "unknown"};
    // This must stop the test on a mismatch, because the loop uses the length of one list to index
    // the other.
    ASSERT_EQ(allConnectionEventReasons.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Ties each position to the enum's numeric value, so inserting or reordering a reason
        // without updating the list above fails here.
        EXPECT_EQ(static_cast<std::size_t>(allConnectionEventReasons[i]), i);
        EXPECT_EQ(toString(allConnectionEventReasons[i]), names[i]);
        EXPECT_EQ(connectionEventReasonFromString(names[i]), allConnectionEventReasons[i]);
    }
    // Matching is exact, and text that is not recognised gives no value; it does not fall back to
    // the reason called "unknown".
    EXPECT_EQ(connectionEventReasonFromString("Busy"), std::nullopt);
    EXPECT_EQ(connectionEventReasonFromString(""), std::nullopt);
}

}  // namespace
}  // namespace drivlet
