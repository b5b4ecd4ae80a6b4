/*
 * Pins the control channel's JSON text from both directions, comparing whole encoded strings,
 * decoded structs and error sentences. The encoding tests fill a request or response and check the
 * exact bytes, so key order, spacing and the choice between null and an omitted key all count. The
 * decoding tests feed hand-written lines: a response that cannot be read is thrown as
 * ControlError, while a request that cannot be read comes back as the error half of a variant.
 * Round trips through the encoder and decoder tie the two directions together, with sampleStatus
 * supplying a filled share.
 */
#include "control/wire/control_codec.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <variant>

#include "base/clock.hpp"
#include "base/json.hpp"

namespace drivlet {
namespace {

// Returns null when the variant holds a request. The pointer leads into `decoded`, so the caller
// must keep that variant in a named variable for as long as it uses the error.
const ControlError* errorOf(const DecodedControlRequest& decoded) {
    return std::get_if<ControlError>(&decoded);
}

// encodeLine ends its text with a newline, which the strings from makeEncoder().encode further
// down do not have. The comparison is on raw bytes, so reordered keys or an added blank would fail
// it.
TEST(ControlCodec, WritesTheExampleLinesByteForByte) {
    ControlRequest request;
    request.command = ControlCommand::status;
    EXPECT_EQ(ControlCodec::encodeLine(request), "{\"command\":\"status\",\"schema\":1}\n");

    // Only the code and the message are given, yet `candidates`, `reason` and `result` are
    // expected as null: a response error keeps its keys when they have no value, unlike a request.
    const auto failure =
        ControlResponse::failure(ControlError(ControlErrorCode::badRequest, "Malformed request."));
    EXPECT_EQ(ControlCodec::encodeLine(failure),
              "{\"error\":{\"candidates\":null,\"code\":\"bad_request\",\"message\":\"Malformed "
              "request.\",\"reason\":null},\"ok\":false,\"result\":null,\"schema\":1}\n");
}

TEST(ControlCodec, WritesRequestsWithOnlyThePresentOptionalKeys) {
    ControlRequest request;
    request.command = ControlCommand::connect;
    request.share = " Média/Docs ";
    // A whole number of seconds loses its fraction, 30.0 becoming 30, while 2.5 below keeps it.
    request.timeout = 30.0;
    request.wait = true;
    EXPECT_EQ(ControlCodec::makeEncoder().encode(request),
              "{\"command\":\"connect\",\"schema\":1,\"share\":\" Média/Docs "
              "\",\"timeout\":30,\"wait\":true}");
    request.timeout = 2.5;
    // Resetting the optional removes the `wait` key altogether; it is not written as false or
    // null.
    request.wait.reset();
    EXPECT_EQ(ControlCodec::makeEncoder().encode(request),
              "{\"command\":\"connect\",\"schema\":1,\"share\":\" Média/Docs \",\"timeout\":2.5}");
    // An answer that cannot be written is reported, never sent half-written.
    request.timeout = std::numeric_limits<double>::quiet_NaN();
    // JSON has no way to write NaN, so the encoder has to throw before any line is returned.
    EXPECT_THROW(ControlCodec::encodeLine(request), Error);
}

// Leaves `mountPath` and `enabled` alone, so tests that use it also see their defaults:
// `mount_path` is written as null and `enabled` as true.
ControlShareStatus sampleStatus() {
    ControlShareStatus status;
    status.id = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
    status.name = "Média";
    status.server = "nas.local";
    status.share = "media";
    status.state = "waiting";
    status.mounted = false;
    status.autoReconnect = true;
    // The parse result is dereferenced unchecked, so the literal must stay valid. It falls on a
    // whole second and is written as the same text, which lets the round trips compare with plain
    // equality.
    status.retryAt = *parseIso8601("2024-05-01T12:00:30Z");
    status.attentionReason = "timed_out";
    status.lastError = "The server did not answer.";
    return status;
}

TEST(ControlCodec, WritesResponsesWithTheirPresenceRules) {
    // A status reply always shows the version and the mount-status error; every share status
    // has all twelve keys, sorted at every level.
    ControlResponse status;
    status.ok = true;
    // Once the share list is set, `app_version` and `mount_status_error` appear as null although
    // neither was assigned. The connect reply below has no list and omits both.
    status.shares = std::vector<ControlShareStatus>{sampleStatus()};
    EXPECT_EQ(ControlCodec::makeEncoder().encode(status),
              "{\"app_version\":null,\"error\":null,\"mount_status_error\":null,\"ok\":true,"
              "\"result\":null,\"schema\":1,\"shares\":[{\"attention_reason\":\"timed_out\","
              "\"auto_reconnect\":true,\"enabled\":true,\"id\":\"0F1E2D3C-4B5A-6978-8796-"
              "A5B4C3D2E1F0\",\"last_error\":\"The server did not answer.\",\"mount_path\":null,"
              "\"mounted\":false,\"name\":\"Média\",\"retry_at\":\"2024-05-01T12:00:30Z\","
              "\"server\":\"nas.local\",\"share\":\"media\",\"state\":\"waiting\"}]}");

    // Other replies show the two only when set; "/" stays unescaped.
    ControlResponse connect;
    connect.ok = true;
    connect.result = ControlResult::alreadyMounted;
    EXPECT_EQ(ControlCodec::makeEncoder().encode(connect),
              "{\"error\":null,\"ok\":true,\"result\":\"already_mounted\",\"schema\":1}");
    // Only the key that was set appears; `app_version` stays out, so each of the two is decided
    // separately.
    connect.mountStatusError = "mount table/unreadable";
    EXPECT_EQ(ControlCodec::makeEncoder().encode(connect),
              "{\"error\":null,\"mount_status_error\":\"mount table/unreadable\",\"ok\":true,"
              "\"result\":\"already_mounted\",\"schema\":1}");
}

TEST(ControlCodec, EscapesTextExactlyAsTheJsonWriterDoes) {
    // The reply is written without a JSON tree; each text must come out as json::dump writes it.
    const std::string texts[] = {
        "plain",
        "quote \" and backslash \\",
        std::string("nul \0 inside", 11),
        "\b\t\n\f\r",
        "\x01\x1f \x7f",
        "a/b",
        "Média 日本 🎉",
        "",
    };
    for (const std::string& text : texts) {
        ControlResponse response;
        response.ok = true;
        response.share = sampleStatus();
        // The same text goes into the share's name, both texts of the error and both candidates,
        // so a field that took a different escaping route would show up.
        response.share->name = text;
        response.error = ControlError(ControlErrorCode::mountFailed, text, text,
                                      std::vector<std::string>{text, text});
        const std::string quoted = json::dump(json::Json(text));
        const std::string line = ControlCodec::makeEncoder().encode(response);
        // The key in front and the comma behind pin the whole value. For "plain" the search is for
        // "name":"plain", and a longer or cut value would not match.
        EXPECT_NE(line.find("\"name\":" + quoted + ","), std::string::npos) << line;
        EXPECT_NE(line.find("\"candidates\":[" + quoted + "," + quoted + "]"), std::string::npos)
            << line;
        // Finding the quoted text proves only how it is written; decoding the line also proves
        // that it reads back to the same bytes.
        EXPECT_EQ(ControlCodec::decodeResponse(line), response) << line;
    }
    // Text that is not UTF-8 is refused, as the tree writer refuses it.
    for (const std::string bad : {"\xff", "cut \xc3", "\xed\xa0\x80", "\xc0\xaf"}) {
        // The four texts are a byte that UTF-8 never uses, a two-byte sequence without its second
        // byte, an encoded surrogate (U+D800) and an overlong "/".
        ControlResponse response;
        response.ok = true;
        response.shares = std::vector<ControlShareStatus>{sampleStatus()};
        // The bad text sits in a share inside the list, so the refusal has to come out of the
        // nested writing and not just from a top-level field.
        response.shares->front().lastError = bad;
        EXPECT_THROW(ControlCodec::makeEncoder().encode(response), json::JsonError);
        EXPECT_THROW(json::dump(json::Json(bad)), json::JsonError);
    }
}

TEST(ControlCodec, ReadsBackWhatItWrites) {
    ControlResponse response;
    response.ok = false;
    response.appVersion = "1.4";
    response.shares = std::vector<ControlShareStatus>{sampleStatus()};
    // This share is the listed one with two fields swapped: it has a mount path and no retry time.
    // One reply thus carries both the filled and the null form of those keys.
    response.share = sampleStatus();
    response.share->mountPath = "/Volumes/Média";
    response.share->retryAt.reset();
    response.error = ControlError(ControlErrorCode::shareAmbiguous, "Pick one.", "busy",
                                  std::vector<std::string>{"A", "B"});
    EXPECT_EQ(ControlCodec::decodeResponse(ControlCodec::makeEncoder().encode(response)), response);
}

TEST(ControlCodec, AnyUnreadableResponseIsTheOneAppUnavailableError) {
    // The error is compared whole, code and sentence, so the caller cannot tell from it which rule
    // a line broke.
    const ControlError unreadable(ControlErrorCode::appUnavailable,
                                  "Drivlet sent an unreadable response.");
    // The first three are no JSON object at all. Each of the others is valid JSON that breaks a
    // single rule: a missing `schema` or `ok`, a wrong type, an unknown error code or result, an
    // error without its message, or a share with nothing but its ID.
    const char* lines[] = {
        "",
        "not json",
        "[]",
        "{\"ok\":true}",
        "{\"schema\":1}",
        "{\"schema\":1,\"ok\":\"yes\"}",
        "{\"schema\":1,\"ok\":false,\"error\":{\"code\":\"exploded\",\"message\":\"x\"}}",
        "{\"schema\":1,\"ok\":false,\"error\":{\"code\":\"timeout\"}}",
        "{\"schema\":1,\"ok\":true,\"result\":\"done\"}",
        "{\"schema\":1,\"ok\":true,\"share\":{\"id\":\"x\"}}",
    };
    for (const char* line : lines) {
        try {
            ControlCodec::decodeResponse(line);
            // Reached only if decoding returned. An exception of another type is not caught here
            // and fails the test as well.
            ADD_FAILURE() << line;
        } catch (const ControlError& error) {
            EXPECT_EQ(error, unreadable) << line;
        }
    }
    // Optional keys may be missing or null; unknown keys are ignored.
    const ControlResponse minimal = ControlCodec::decodeResponse(
        "{\"schema\":1,\"ok\":true,\"result\":null,\"error\":null,\"extra\":[1]}");
    EXPECT_TRUE(minimal.ok);
    // Holds only if none of the four is set: `result` and `error` were null in the line, `shares`
    // and `app_version` were missing from it.
    EXPECT_FALSE(minimal.result || minimal.error || minimal.shares || minimal.appVersion);
}

TEST(ControlCodec, ReadsResponsesAsAParsedTreeWouldBeRead) {
    // The reader works from the parser's events; these are the shapes a tree lookup settles by
    // itself: a repeated key counts with its last value, null is absent, unknown keys hold
    // anything, whole numbers may have a fraction part of zero.
    const std::string share =
        "{\"id\":\"i\",\"name\":\"n\",\"server\":\"s\",\"share\":\"h\",\"state\":\"mounted\","
        "\"mounted\":true,\"auto_reconnect\":false,\"enabled\":true,\"mount_path\":null}";
    struct Case {
        std::string line;
        bool readable;
    };
    // A fault in a repeated key counts only if it is in the last value. `"shares":[1]` followed by
    // a good list is readable, but an empty list followed by `[{}]` is not, so a reader that gave
    // up at the first bad value would fail here. The shared share text has no `retry_at`,
    // `last_error` or `attention_reason`, which shows that these may be missing.
    const Case cases[] = {
        {"{\"schema\":1.0,\"ok\":true}", true},
        {"{\"schema\":\"1\",\"schema\":1,\"ok\":true}", true},
        {"{\"schema\":1,\"ok\":true,\"shares\":[1],\"shares\":[" + share + "]}", true},
        {"{\"schema\":1,\"ok\":true,\"error\":{\"code\":\"x\"},\"error\":null}", true},
        {"{\"schema\":1,\"ok\":true,\"x\":{\"shares\":[1],\"a\":[{\"b\":[]}]},\"share\":" + share +
             "}",
         true},
        {"{\"schema\":1,\"ok\":false,\"error\":{\"code\":\"timeout\",\"message\":\"m\","
         "\"candidates\":[\"a\"],\"extra\":{\"candidates\":[1]}}}",
         true},
        {"{\"schema\":1.5,\"ok\":true}", false},
        {"{\"schema\":1,\"ok\":true,\"shares\":[[]]}", false},
        {"{\"schema\":1,\"ok\":true,\"shares\":[null]}", false},
        {"{\"schema\":1,\"ok\":true,\"shares\":{}}", false},
        {"{\"schema\":1,\"ok\":true,\"shares\":[],\"shares\":[{}]}", false},
        {"{\"schema\":1,\"ok\":true,\"share\":" + share + ",\"share\":\"x\"}", false},
        {"{\"schema\":1,\"ok\":false,\"error\":{\"code\":\"timeout\",\"message\":\"m\","
         "\"candidates\":[1]}}",
         false},
        {"{\"schema\":1,\"ok\":false,\"error\":{\"code\":\"timeout\",\"message\":[]}}", false},
        {"{\"schema\":1,\"ok\":true,\"share\":" + share.substr(0, share.size() - 1) +
             ",\"retry_at\":\"soon\"}}",
         false},
        {"{\"schema\":1,\"ok\":true} x", false},
        {"[{\"schema\":1,\"ok\":true}]", false},
        {"1", false},
    };
    // Only checking the share list accepts and refuses exactly the same lines.
    for (const auto shareList :
         {ControlCodec::ShareList::keep, ControlCodec::ShareList::checkOnly}) {
        for (const Case& test : cases) {
            bool readable = true;
            try {
                // The result is dropped; only whether the call throws matters.
                ControlCodec::decodeResponse(test.line, shareList);
            } catch (const ControlError&) {
                readable = false;
            }
            EXPECT_EQ(readable, test.readable) << test.line;
        }
    }
    // The first list is invalid and must leave no trace: the second one replaces it with two
    // shares.
    const std::string twoShares =
        "{\"schema\":1,\"ok\":true,\"app_version\":\"2.1\",\"shares\":[1],"
        "\"shares\":[" +
        share + "," + share + "],\"share\":" + share + "}";
    const ControlResponse last = ControlCodec::decodeResponse(twoShares);
    ASSERT_TRUE(last.shares);
    EXPECT_EQ(last.shares->size(), 2u);
    EXPECT_EQ(last.shares->front().name, "n");
    const ControlResponse checked =
        ControlCodec::decodeResponse(twoShares, ControlCodec::ShareList::checkOnly);
    ASSERT_TRUE(checked.shares);
    // In this mode the list is set but empty, so a caller can see that the reply had one but not
    // how many shares it held. The single `share` and the version are still kept.
    EXPECT_TRUE(checked.shares->empty());
    EXPECT_EQ(checked.appVersion, "2.1");
    EXPECT_EQ(checked.share, last.share);
}

// `error` points to a string literal, so it outlives the table.
struct RequestCase {
    std::string line;
    const char* error;  // nullptr: accepted
};

TEST(ControlCodec, ChecksRequestLinesInOrder) {
    // The text around the padding takes 38 bytes, which leaves 4058 letters to reach exactly 4096.
    // The line with one more letter has 4097 bytes and is the shortest one refused for its size.
    const std::string padding(
        4096 - std::string("{\"command\":\"status\",\"schema\":1,\"x\":\"\"}").size(), 'a');
    const std::string exactly4096 =
        "{\"command\":\"status\",\"schema\":1,\"x\":\"" + padding + "\"}";
    ASSERT_EQ(exactly4096.size(), 4096u);
    const std::string tooLarge = "{\"command\":\"status\",\"schema\":1,\"x\":\"" + padding + "a\"}";

    // The schema must be a whole number before its value is judged: "1" and 1.5 are malformed,
    // while 2 and -1 are named in the answer. A share of nothing but blanks counts as missing for
    // connect. The timeout limits include 1 and 600 and hold for a status request too, and null
    // counts as absent.
    const std::vector<RequestCase> cases = {
        {exactly4096, nullptr},
        {tooLarge, "Request too large."},
        {"not json", "Malformed request."},
        {"[1]", "Malformed request."},
        {"{\"command\":\"status\"}", "Malformed request."},
        {"{\"command\":\"status\",\"schema\":\"1\"}", "Malformed request."},
        {"{\"command\":\"status\",\"schema\":1.5}", "Malformed request."},
        // The schema is checked before the command.
        {"{\"command\":\"mount\",\"schema\":2}", "Unsupported schema 2."},
        {"{\"schema\":-1}", "Unsupported schema -1."},
        {"{\"command\":\"mount\",\"schema\":1}", "Malformed request."},
        {"{\"command\":\"STATUS\",\"schema\":1}", "Malformed request."},
        {"{\"command\":\"status\",\"schema\":1,\"share\":5}", "Malformed request."},
        {"{\"command\":\"status\",\"schema\":1,\"timeout\":\"30\"}", "Malformed request."},
        {"{\"command\":\"status\",\"schema\":1,\"wait\":1}", "Malformed request."},
        {"{\"command\":\"connect\",\"schema\":1}", "Connect needs a share ID or name."},
        {"{\"command\":\"connect\",\"schema\":1,\"share\":\"\"}",
         "Connect needs a share ID or name."},
        {"{\"command\":\"connect\",\"schema\":1,\"share\":\" \\n\\t \"}",
         "Connect needs a share ID or name."},
        {"{\"command\":\"status\",\"schema\":1,\"timeout\":0}",
         "Timeout must be between 1 and 600 seconds."},
        {"{\"command\":\"status\",\"schema\":1,\"timeout\":600.5}",
         "Timeout must be between 1 and 600 seconds."},
        {"{\"command\":\"status\",\"schema\":1,\"timeout\":1}", nullptr},
        {"{\"command\":\"status\",\"schema\":1,\"timeout\":600}", nullptr},
        {"{\"command\":\"status\",\"schema\":1,\"timeout\":null,\"share\":null}", nullptr},
    };
    for (const RequestCase& c : cases) {
        // Kept in a variable because `error` points into it.
        const DecodedControlRequest decoded = ControlCodec::decodeRequest(c.line);
        const ControlError* error = errorOf(decoded);
        if (c.error == nullptr) {
            // Messages show at most 80 characters, so a failing size case does not print some 4
            // KB.
            EXPECT_EQ(error, nullptr)
                << c.line.substr(0, 80) << " -> " << (error ? error->message() : "");
            continue;
        }
        ASSERT_NE(error, nullptr) << c.line.substr(0, 80);
        // Whatever the sentence, the code is the same `badRequest`.
        EXPECT_EQ(*error, ControlError(ControlErrorCode::badRequest, c.error))
            << c.line.substr(0, 80);
    }
}

TEST(ControlCodec, KeepsTheRequestAsSent) {
    const auto shortest = ControlCodec::decodeRequest("{\"command\":\"status\",\"schema\":1}");
    // Only the command is set, so the equality also checks that share, timeout and wait stay
    // empty.
    ControlRequest expected;
    expected.command = ControlCommand::status;
    ASSERT_TRUE(std::holds_alternative<ControlRequest>(shortest));
    EXPECT_EQ(std::get<ControlRequest>(shortest), expected);
    // Key order does not matter, and an unknown key is skipped even when it holds an object. If
    // decoding gave an error, std::get would throw and fail the test.
    EXPECT_EQ(std::get<ControlRequest>(ControlCodec::decodeRequest(
                  "{\"schema\":1,\"unknown\":{\"a\":1},\"command\":\"status\"}")),
              expected);

    // Blanks are ignored when the decoder asks whether a share was named, but they are not
    // stripped from the value it passes on.
    const auto connect = ControlCodec::decodeRequest(
        "{\"command\":\"connect\",\"schema\":1,\"share\":\" Media "
        "\",\"timeout\":30,\"wait\":true}");
    ASSERT_TRUE(std::holds_alternative<ControlRequest>(connect));
    const ControlRequest& request = std::get<ControlRequest>(connect);
    EXPECT_EQ(request.command, ControlCommand::connect);
    EXPECT_EQ(request.share, " Media ");  // the blanks stay
    EXPECT_EQ(request.timeout, 30.0);
    EXPECT_EQ(request.wait, true);
}

TEST(ControlCodec, ExitStatusOfEveryCode) {
    // Several codes share an exit status, such as 3 for a share not found or ambiguous, so a
    // status cannot be turned back into a code.
    const std::vector<std::pair<const char*, int>> table = {
        {"mount_failed", 1},    {"usage", 2},
        {"bad_request", 2},     {"share_not_found", 3},
        {"share_ambiguous", 3}, {"app_unavailable", 4},
        {"timeout", 5},         {"update_installing", 6},
    };
    for (const auto& [wire, status] : table) {
        // Each name goes to its code and back, so the two conversions must agree with each other
        // as well as with the table.
        const auto code = controlErrorCodeFromString(wire);
        ASSERT_TRUE(code) << wire;
        EXPECT_EQ(toString(*code), wire);
        EXPECT_EQ(exitCode(*code), status) << wire;
    }
    // Names are matched with their case: "timeout" is in the table, "Timeout" is unknown.
    EXPECT_FALSE(controlErrorCodeFromString("Timeout"));
}

}  // namespace
}  // namespace drivlet
