/*
 * Checks how ConnectionEvent values become JSON text and are read back, and how the source and
 * kind enums map to their texts. The helpers join both halves of each direction: encoded runs
 * toJson and then dump, decoded runs parse and then fromJson, so a test sees only the final text
 * or a JsonError. Written events are compared as whole strings, which pins key order, number
 * format and escaping at once. The reading cases splice raw JSON fragments into a fixed object and
 * go through one loop.
 */
#include "reconnect/connection_event.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace drivlet {
namespace {

const char* const eventID = "0F1E2D3C-4B5A-4978-8796-A5B4C3D2E1F0";
const char* const shareText = "C0FFEE00-1234-4ABC-8DEF-000000000001";

// Leaves every optional field unset, so a test adds just what it is about. The parse results are
// dereferenced unchecked, which means both constants above must stay well-formed UUIDs.
ConnectionEvent requiredOnly() {
    ConnectionEvent event;
    event.id = *Uuid::parse(eventID);
    event.shareID = *Uuid::parse(shareText);
    event.date = 0;
    event.source = ConnectionEvent::Source::system;
    event.kind = ConnectionEvent::Kind::disappeared;
    return event;
}

std::string encoded(const ConnectionEvent& event) {
    return json::dump(event.toJson());
}

ConnectionEvent decoded(const std::string& text) {
    return ConnectionEvent::fromJson(json::parse(text));
}

TEST(ConnectionEventTest, WritesEveryFieldInTheFixedKeyOrder) {
    ConnectionEvent event = requiredOnly();
    event.id = *Uuid::parse("0f1e2d3c-4b5a-4978-8796-a5b4c3d2e1f0");  // written upper-case
    // The fractions used here (.5, .25 and 1.5) are exact in binary, so the expected text needs no
    // rounding.
    event.date = 787654321.5;
    event.source = ConnectionEvent::Source::automatic;
    event.kind = ConnectionEvent::Kind::mountFailed;
    event.reason = ConnectionEventReason::authentication;
    event.retryAt = 787654381.25;
    event.duration = 1.5;
    event.status = 0xC000006DU;
    event.posixErrno = -13;
    event.commandOutput = "mount_smbfs: \"server\" refused\n";

    // Raw literals keep the backslashes as they stand: the quote and the newline in commandOutput
    // must come out as two-character escapes. The posixErrno field is written under the key
    // "errno", and status as an unsigned decimal, 0xC000006D giving 3221225581.
    const std::string golden =
        R"({"id":"0F1E2D3C-4B5A-4978-8796-A5B4C3D2E1F0","shareID":"C0FFEE00-1234-4ABC-8DEF-000000000001",)"
        R"("date":787654321.5,"source":"automatic","kind":"mountFailed","reason":"authentication",)"
        R"("retryAt":787654381.25,"duration":1.5,"status":3221225581,"errno":-13,)"
        R"("commandOutput":"mount_smbfs: \"server\" refused\n"})";
    EXPECT_EQ(encoded(event), golden);
    // Reading the text and writing it again must lose nothing, so a field that only one direction
    // handles shows up here.
    EXPECT_EQ(encoded(decoded(golden)), golden);
}

TEST(ConnectionEventTest, AbsentFieldsAreLeftOutAndAnIntegralDateHasNoFraction) {
    const std::string golden =
        R"({"id":"0F1E2D3C-4B5A-4978-8796-A5B4C3D2E1F0","shareID":"C0FFEE00-1234-4ABC-8DEF-000000000001",)"
        R"("date":0,"source":"system","kind":"disappeared"})";
    // A date of 0 is a value and is still written, while an unset optional field leaves no key at
    // all, not even a null.
    EXPECT_EQ(encoded(requiredOnly()), golden);

    const ConnectionEvent back = decoded(golden);
    EXPECT_FALSE(back.reason || back.retryAt || back.duration || back.status || back.posixErrno ||
                 back.commandOutput);
}

TEST(ConnectionEventTest, ADurationThatIsNotFiniteFailsTheEncode) {
    // JSON has no number for NaN or infinity. The error may come from toJson or from dump, since
    // encoded covers both.
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        ConnectionEvent event = requiredOnly();
        event.duration = bad;
        EXPECT_THROW(encoded(event), json::JsonError);
    }
}

// The required keys of every case below, with `extra` spliced in after "kind".
std::string object(const std::string& kind, const std::string& extra = "",
                   const std::string& date = "0") {
    // The arguments are pasted in as raw JSON, so kind must bring its own quotes, extra must begin
    // with a comma, and date can be any token. That is how a case gets a text, a null or 1e400
    // into the date.
    return std::string(R"({"id":")") + eventID + R"(","shareID":")" + shareText + R"(","date":)" +
           date + R"(,"source":"manual","kind":)" + kind + extra + "}";
}

// A case that must be refused leaves writtenBack empty, as the loop looks at it only when reads is
// true.
struct ReadCase {
    const char* name;
    std::string text;
    bool reads;
    // When it reads: the object written back out from what was read.
    std::string writtenBack = {};
};

TEST(ConnectionEventTest, ReadingIsStrictAboutValuesAndLenientAboutKeys) {
    const std::string mounted = object(R"("mounted")");
    // The number cases sit on both sides of the limits. A status of 3000000000 is above 2147483647
    // but fits 32 unsigned bits, while 4294967296 is one past them; errno is signed, so
    // -2147483648 reads and 2147483648 does not.
    const std::vector<ReadCase> cases = {
        {"kind differing in case", object(R"("Mounted")"), false},
        {"kind with a trailing blank", object(R"("mounted ")"), false},
        {"unknown reason", object(R"("mountFailed")", R"(,"reason":"Busy")"), false},
        {"unknown source",
         R"({"id":")" + std::string(eventID) + R"(","shareID":")" + shareText +
             R"(","date":0,"source":"user","kind":"mounted"})",
         false},
        {"status above 2^31", object(R"("mountFailed")", R"(,"status":3000000000)"), true,
         object(R"("mountFailed")", R"(,"status":3000000000)")},
        {"status above 32 bits", object(R"("mountFailed")", R"(,"status":4294967296)"), false},
        {"negative status", object(R"("mountFailed")", R"(,"status":-1)"), false},
        {"errno 2^31", object(R"("mountFailed")", R"(,"errno":2147483648)"), false},
        {"lowest errno", object(R"("mountFailed")", R"(,"errno":-2147483648)"), true,
         object(R"("mountFailed")", R"(,"errno":-2147483648)")},
        {"fractional errno", object(R"("mountFailed")", R"(,"errno":2.5)"), false},
        {"date before 2001", object(R"("mounted")", "", "-86400.75"), true,
         object(R"("mounted")", "", "-86400.75")},
        {"date as text", object(R"("mounted")", "", R"("0")"), false},
        {"date beyond the double range", object(R"("mounted")", "", "1e400"), false},
        {"an unknown key is dropped", object(R"("mounted")", R"(,"comment":"newer")"), true,
         mounted},
        {"null optionals read as absent",
         object(R"("mounted")", R"(,"reason":null,"duration":null,"commandOutput":null)"), true,
         mounted},
        {"duration as text", object(R"("mounted")", R"(,"duration":"1")"), false},
        {"lower-case identifiers",
         R"({"id":"0f1e2d3c-4b5a-4978-8796-a5b4c3d2e1f0","shareID":")" + std::string(shareText) +
             R"(","date":0,"source":"manual","kind":"mounted"})",
         true, mounted},
        {"missing kind",
         R"({"id":")" + std::string(eventID) + R"(","shareID":")" + shareText +
             R"(","date":0,"source":"manual"})",
         false},
        {"null date", object(R"("mounted")", "", "null"), false},
        {"keys in another order",
         R"({"kind":"mounted","source":"manual","date":0,"shareID":")" + std::string(shareText) +
             R"(","id":")" + eventID + R"("})",
         true, mounted},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.reads) {
            // Comparing the rewritten text shows what was really read: unknown keys and nulls are
            // gone, key order is the fixed one and identifiers are upper-case.
            EXPECT_EQ(encoded(decoded(c.text)), c.writtenBack);
        } else {
            EXPECT_THROW(decoded(c.text), json::JsonError);
        }
    }
}

TEST(ConnectionEventTest, CaseTextsAreExactlyTheCaseNames) {
    const std::vector<std::string> sources = {"manual", "automatic", "system", "diagnostic"};
    const std::vector<std::string> kinds = {"mounting",           "mounted",
                                            "mountFailed",        "unmounting",
                                            "unmounted",          "unmountFailed",
                                            "disappeared",        "retryScheduled",
                                            "reconnectionPaused", "reconnectionResumed",
                                            "diagnosticFailed"};
    // The loops below index both lists by the same position, so a difference in length has to end
    // the test first. A new enum case therefore needs its text added here, at the matching place.
    ASSERT_EQ(allConnectionEventSources.size(), sources.size());
    ASSERT_EQ(allConnectionEventKinds.size(), kinds.size());
    for (std::size_t i = 0; i < sources.size(); ++i) {
        EXPECT_EQ(toString(allConnectionEventSources[i]), sources[i]);
        EXPECT_EQ(connectionEventSourceFromString(sources[i]), allConnectionEventSources[i]);
    }
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        EXPECT_EQ(toString(allConnectionEventKinds[i]), kinds[i]);
        EXPECT_EQ(connectionEventKindFromString(kinds[i]), allConnectionEventKinds[i]);
    }
    // Matching is exact: no trimming, no case folding, and the empty text gives no value. Each
    // text goes to both functions, so "mounted\n" is a near miss for a kind and "Manual" for a
    // source.
    for (const char* text : {"", "Manual", " manual", "mounted\n", "MOUNTING"}) {
        EXPECT_EQ(connectionEventSourceFromString(text), std::nullopt) << text;
        EXPECT_EQ(connectionEventKindFromString(text), std::nullopt) << text;
    }
}

}  // namespace
}  // namespace drivlet
