// The command-line client core: argument parsing, the socket client against a scripted server
// on a real UNIX socket, the runner's resend loop with substitute operations, and the texts it
// prints.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "control/client/control_cli_arguments.hpp"
#include "control/client/control_cli_runner.hpp"
#include "control/client/control_client.hpp"
#include "control/client/control_text_renderer.hpp"
#include "control/wire/control_codec.hpp"
#include "support/reporting_child.hpp"
#include "support/scripted_control_server.hpp"
#include "support/temporary_folder.hpp"

namespace drivlet {
namespace {

using testing::ScriptedControlServer;
using testing::TemporaryFolder;
using Command = ControlCLIArguments::Command;
using TransportResult = std::variant<ControlReply, ControlTransportError>;

// A full copy of the usage text, kept here so that a changed word in the product shows up as a
// failure. The runner's tests also expect it after a usage error, so a change to the text needs
// the same change here.
const std::string kUsage =
    "Usage:\n"
    "  drivlet-cli status [--json]\n"
    "  drivlet-cli connect [--timeout seconds] [--no-wait] [--json] [--] <share-id|name>\n"
    "  drivlet-cli --version\n"
    "  drivlet-cli --help\n"
    "\n"
    "Commands:\n"
    "  status     List saved shares and their state.\n"
    "  connect    Connect a saved share by ID or name.\n"
    "\n"
    "Drivlet is opened in the background if it is not running.\n"
    "\n"
    "Options:\n"
    "  --json             Print one JSON object on stdout, including for errors.\n"
    "  --timeout seconds  How long connect waits for the mount, 1 to 600. Default 30.\n"
    "  --no-wait          Return as soon as Drivlet accepts the connect.\n"
    "  --                 Ends the options: a name beginning with \"-\" follows it.\n"
    "\n"
    "Exit codes:\n"
    "  0 ok, 1 mount failed, 2 usage, 3 share not found or ambiguous,\n"
    "  4 Drivlet unavailable, 5 timed out, 6 update installing.\n";

// A valid status reply without its closing line feed. The scripts add the line feed themselves,
// and one leaves it out to see what the client makes of an unfinished line.
const std::string kStatusReply =
    R"({"app_version":"2.0","error":null,"mount_status_error":null,"ok":true,"result":null,"schema":1,"shares":[]})";

// `mounted` follows from whether a path is given, not from `state`: statusRow("Media", "mounted")
// has the state mounted but the flag false and no path. The connect texts use such a row to see
// what is printed without a path.
ControlShareStatus statusRow(std::string name, std::string state,
                             std::optional<std::string> mountPath = std::nullopt) {
    ControlShareStatus status;
    status.id = "6F1A54C6-3B8D-4F43-9C3E-0D1F2A3B4C5D";
    status.name = std::move(name);
    status.server = "nas.local";
    status.share = "media";
    status.state = std::move(state);
    status.mounted = mountPath.has_value();
    status.mountPath = std::move(mountPath);
    return status;
}

// --- Arguments -------------------------------------------------------------------------------

struct ParseCase {
    std::vector<std::string> arguments;
    std::variant<ControlCLIArguments, std::string> expected;  // the arguments or the message
};

// Help wins over errors elsewhere on the line, as in `status --bogus --help`, unless it stands
// after `--`. A lone `-` is a name, while `-5` is an unknown option until `--` comes before it.
// Names are passed on with their blanks, but a name of blanks alone counts as missing, and that is
// reported ahead of a surplus argument.
TEST(ControlCLIArgumentsTest, ParsesEachEdgeOfTheCommandLine) {
    const ControlCLIArguments help{Command::help()};
    // The defaults here are those of the command line: text output, 30 seconds, and waiting for
    // the mount.
    const auto connect = [](std::string target, bool json = false, double timeout = 30,
                            bool wait = true) {
        return ControlCLIArguments{Command::connect(std::move(target)), json, timeout, wait};
    };
    // The timeout may be written with an exponent or in hexadecimal: 1e2 gives 100 and 0x10 gives
    // 16. A leading blank, a trailing letter, inf and nan are refused. Both ends of the range 1 to
    // 600 are allowed, and the last of several timeouts counts. The option takes the next argument
    // whatever it looks like, so `--timeout --json` complains about the number.
    const std::vector<ParseCase> cases = {
        {{}, help},
        {{"-h"}, help},
        {{"status", "--bogus", "--help"}, help},
        {{"connect", "X", "--timeout", "0", "-h"}, help},
        {{"--version"}, ControlCLIArguments{Command::version()}},
        {{"status"}, ControlCLIArguments{Command::status()}},
        {{"--json", "status"}, ControlCLIArguments{Command::status(), true}},
        {{"connect", "Media"}, connect("Media")},
        {{"connect", " Media ", "--json", "--no-wait"}, connect(" Media ", true, 30, false)},
        {{"connect", "Media", "--timeout", "1"}, connect("Media", false, 1)},
        {{"connect", "Media", "--timeout", "600"}, connect("Media", false, 600)},
        {{"connect", "Media", "--timeout", "1e2"}, connect("Media", false, 100)},
        {{"connect", "Media", "--timeout", "0x10"}, connect("Media", false, 16)},
        {{"connect", "Media", "--timeout", "5", "--timeout", "7"}, connect("Media", false, 7)},
        {{"connect", "-"}, connect("-")},
        // After "--" every argument is a positional as it stands, help and options included.
        {{"connect", "--", "-name"}, connect("-name")},
        {{"connect", "--json", "--timeout", "5", "--", "--config=x"},
         connect("--config=x", true, 5)},
        {{"connect", "--", "--help"}, connect("--help")},
        {{"connect", "--", "--"}, connect("--")},
        {{"--", "connect", "-5"}, connect("-5")},
        {{"status", "--"}, ControlCLIArguments{Command::status()}},
        {{"connect", "--", "-name", "--json"}, "Unexpected argument --json."},
        {{"connect", "-name", "--"}, "Unknown option -name."},
        {{"--", "--help"}, "Unknown command --help."},
        {{"connect", "--"}, "connect needs a share ID or name."},
        {{"connect"}, "connect needs a share ID or name."},
        {{"connect", " \t"}, "connect needs a share ID or name."},
        {{"connect", "", "more"}, "connect needs a share ID or name."},
        {{"connect", "Media", "--timeout", "0.5"},
         "--timeout must be a number of seconds from 1 to 600."},
        {{"connect", "Media", "--timeout", "601"},
         "--timeout must be a number of seconds from 1 to 600."},
        {{"connect", "Media", "--timeout", " 5"},
         "--timeout must be a number of seconds from 1 to 600."},
        {{"connect", "Media", "--timeout", "5s"},
         "--timeout must be a number of seconds from 1 to 600."},
        {{"connect", "Media", "--timeout", ""},
         "--timeout must be a number of seconds from 1 to 600."},
        {{"connect", "Media", "--timeout", "inf"},
         "--timeout must be a number of seconds from 1 to 600."},
        {{"connect", "Media", "--timeout", "nan"},
         "--timeout must be a number of seconds from 1 to 600."},
        {{"connect", "X", "--timeout", "--json"},
         "--timeout must be a number of seconds from 1 to 600."},
        {{"connect", "Media", "--timeout"}, "--timeout needs a number of seconds."},
        {{"connect", "-5"}, "Unknown option -5."},
        {{"-x"}, "Unknown option -x."},
        {{"status", "--timeout", "5"}, "--timeout and --no-wait only apply to connect."},
        {{"status", "--no-wait"}, "--timeout and --no-wait only apply to connect."},
        {{"status", "extra"}, "Unexpected argument extra."},
        {{"connect", "A", "B"}, "Unexpected argument B."},
        {{"--version", "--json"}, "--version takes no other arguments."},
        {{"--version", "status"}, "--version takes no other arguments."},
        {{"--json"}, "Missing command."},
        {{"mount"}, "Unknown command mount."},
        {{"Status"}, "Unknown command Status."},
    };
    for (const ParseCase& testCase : cases) {
        std::string shown;
        // Brackets make empty and blank arguments visible in the trace, as in [connect][].
        for (const std::string& argument : testCase.arguments) shown += "[" + argument + "]";
        SCOPED_TRACE(shown);
        const auto parsed = ControlCLIArguments::parse(testCase.arguments);
        if (const auto* expected = std::get_if<ControlCLIArguments>(&testCase.expected)) {
            // The message after << is evaluated only if the check fails, and then `parsed` does
            // hold a ControlError; std::get would throw otherwise.
            ASSERT_TRUE(std::holds_alternative<ControlCLIArguments>(parsed))
                << std::get<ControlError>(parsed).message();
            EXPECT_EQ(std::get<ControlCLIArguments>(parsed), *expected);
        } else {
            ASSERT_TRUE(std::holds_alternative<ControlError>(parsed));
            // Comparing whole errors checks the code as well: each refusal in the table is a usage
            // error.
            EXPECT_EQ(
                std::get<ControlError>(parsed),
                ControlError(ControlErrorCode::usage, std::get<std::string>(testCase.expected)));
        }
    }
}

// --- Texts -----------------------------------------------------------------------------------

TEST(ControlCLIRunnerTest, UsageTextIsTheTwentyOneLinesExactly) {
    EXPECT_EQ(ControlCLIRunner::usageText(), kUsage);
}

// A column is as wide as its longest cell or heading plus two spaces, and the last one is not
// padded. Backup has 6 characters, so names fill 8; unmounted has 9, so states fill 11. A missing
// path or error is shown as a dash.
TEST(ControlTextRendererTest, StatusTableMatchesTheExampleByteForByte) {
    ControlResponse response;
    response.ok = true;
    response.shares = std::vector<ControlShareStatus>{
        statusRow("Media", "mounted", "/Volumes/Media"), statusRow("Backup", "unmounted")};
    EXPECT_EQ(ControlTextRenderer::status(response),
              "NAME    STATE      MOUNT PATH      LAST ERROR\n"
              "Media   mounted    /Volumes/Media  -\n"
              "Backup  unmounted  -               -\n");

    // No shares and no list at all look the same: the heading line, with each column as narrow as
    // its title.
    response.shares = std::vector<ControlShareStatus>{};
    EXPECT_EQ(ControlTextRenderer::status(response), "NAME  STATE  MOUNT PATH  LAST ERROR\n");
    response.shares.reset();
    EXPECT_EQ(ControlTextRenderer::status(response), "NAME  STATE  MOUNT PATH  LAST ERROR\n");
}

// Widths count characters, not bytes. `Me dia` has 6, so the name column is 8 wide and the four
// characters of the second name get four spaces, although they take six bytes. The path ending in
// a two-byte letter counts as 11 characters in 12 bytes.
TEST(ControlTextRendererTest, StatusTableCountsCharactersAndNeutralisesControlCharacters) {
    ControlResponse response;
    response.ok = true;
    ControlShareStatus media = statusRow("Me\tdia", "failed", "/Volumes/M\xC3\xBC");
    // The line feed and the carriage return each become a space, so the row stays one line; the
    // space from the last one remains at its end.
    media.lastError = "line one\nline two\r";
    // "e" + combining acute: one character, three bytes.
    ControlShareStatus cafe = statusRow("Cafe\xCC\x81", "waiting");
    response.shares = std::vector<ControlShareStatus>{media, cafe};
    // A problem with the mount table does not replace the table but follows it on a line of its
    // own, with control characters replaced there too.
    response.mountStatusError = "table\tunreadable";
    EXPECT_EQ(ControlTextRenderer::status(response),
              "NAME    STATE    MOUNT PATH   LAST ERROR\n"
              "Me dia  failed   /Volumes/M\xC3\xBC  line one line two \n"
              "Cafe\xCC\x81    waiting  -            -\n"
              "Mount status unavailable: table unreadable\n");
}

TEST(ControlTextRendererTest, SanitizedReplacesEachControlScalarWithOneSpace) {
    // The escape character goes but the rest of its sequence, [2J, stays as text. C2 85 is the
    // two-byte form of one control character, U+0085, and gives one space, not two. The literal is
    // split because \x7F directly before f would be read as a longer hexadecimal number.
    EXPECT_EQ(ControlTextRenderer::sanitized("a\tb\nc\rd\x1B[2Je\x7F"
                                             "f\xC2\x85g"),
              "a b c d [2Je f g");
    // Format characters (here a right-to-left mark) are not control characters.
    EXPECT_EQ(ControlTextRenderer::sanitized("x\xE2\x80\x8Fy"), "x\xE2\x80\x8Fy");
}

TEST(ControlTextRendererTest, ConnectLineForEachResult) {
    // Both parts are optional: without a result the line says that the connect was requested, and
    // without a share it starts with the word Share. A path is shown for the two mounted results,
    // not for an accepted one.
    struct Case {
        std::optional<ControlResult> result;
        std::optional<ControlShareStatus> share;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {ControlResult::mounted, statusRow("Media", "mounted", "/Volumes/Media"),
         "Media: mounted at /Volumes/Media"},
        {ControlResult::mounted, statusRow("Media", "mounted"), "Media: mounted"},
        {ControlResult::alreadyMounted, statusRow("Media", "mounted", "/Volumes/Media"),
         "Media: already mounted at /Volumes/Media"},
        {ControlResult::alreadyMounted, statusRow("Media", "mounted"), "Media: already mounted"},
        {ControlResult::accepted, statusRow("Media", "connecting", "/Volumes/Media"),
         "Media: connect requested"},
        {std::nullopt, statusRow("Media", "connecting"), "Media: connect requested"},
        {ControlResult::mounted, std::nullopt, "Share: mounted"},
        {ControlResult::mounted, statusRow("Me\tdia", "mounted", "/Volumes/a\nb"),
         "Me dia: mounted at /Volumes/a b"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.expected);
        ControlResponse response;
        response.ok = true;
        response.result = testCase.result;
        response.share = testCase.share;
        EXPECT_EQ(ControlTextRenderer::connect(response), testCase.expected);
    }
}

// Text goes to standard output on success and to standard error on failure. With JSON both go to
// standard output, and the exit status tells them apart for a shell: 3 for an unknown share in
// either form.
TEST(ControlCLIRunnerTest, OutputMapsRepliesToStreamsAndExitStatuses) {
    ControlResponse mounted;
    mounted.ok = true;
    mounted.result = ControlResult::mounted;
    mounted.share = statusRow("Media", "mounted", "/Volumes/Media");
    // The last argument is the reply line as it was received; nullopt makes the runner encode the
    // response itself when JSON is wanted.
    EXPECT_EQ(ControlCLIRunner::output(mounted, Command::connect("Media"), false, std::nullopt),
              (ControlCLIOutput{"Media: mounted at /Volumes/Media\n", "", 0}));

    const auto notFound = ControlResponse::failure(
        ControlError(ControlErrorCode::shareNotFound, "No share\tnamed \"X\"."));
    // The tab of the message reaches standard error as it is. In the JSON form below it is written
    // as a backslash and a t, which is what the raw string holds.
    EXPECT_EQ(ControlCLIRunner::output(notFound, Command::connect("X"), false, std::nullopt),
              (ControlCLIOutput{"", "drivlet-cli: No share\tnamed \"X\".\n", 3}));
    EXPECT_EQ(
        ControlCLIRunner::output(notFound, Command::connect("X"), true, std::nullopt),
        (ControlCLIOutput{
            R"({"error":{"candidates":null,"code":"share_not_found","message":"No share\tnamed \"X\".","reason":null},"ok":false,"result":null,"schema":1})"
            "\n",
            "", 3}));

    ControlResponse unreadable;  // not ok and no error
    // A reply that is neither a success nor an error counts as the application being unavailable,
    // hence 4.
    EXPECT_EQ(ControlCLIRunner::output(unreadable, Command::status(), false, std::nullopt),
              (ControlCLIOutput{"", "drivlet-cli: Drivlet sent an unreadable response.\n", 4}));
}

TEST(ControlCLIRunnerTest, JsonOutputPassesTheReplyLineThroughAndRepairsOnlyInvalidUtf8) {
    ControlResponse response;
    response.ok = true;
    // The odd spacing and the key z show that the received line is printed as it came and is not
    // encoded again from the response.
    const std::string line = "{ \"schema\" : 1,\"ok\":true , \"z\":\"\xC3\xA9\" }";
    EXPECT_EQ(ControlCLIRunner::output(response, Command::status(), true, line),
              (ControlCLIOutput{line + "\n", "", 0}));
    // FF cannot occur in UTF-8 and C3 lacks its second byte. Each becomes one U+FFFD, written EF
    // BF BD, and the rest of the line stays.
    EXPECT_EQ(ControlCLIRunner::output(response, Command::status(), true, "{\"a\":\"\xFF\xC3\"}"),
              (ControlCLIOutput{"{\"a\":\"\xEF\xBF\xBD\xEF\xBF\xBD\"}\n", "", 0}));
}

TEST(ControlCLIRunnerTest, TransportErrorsBecomeTheirTexts) {
    using Running = ControlCLIRunner::RunningCopy;
    const auto timedOut = ControlTransportError::timedOut();
    const auto notRunning = ControlTransportError::notRunning();
    // `running` changes the text for notRunning: an older copy, a silent one and none at all each
    // get their own. A timeout names the seconds waited, and a failure brings its own message.
    struct Case {
        ControlTransportError error;
        double readTimeout;
        Running running;
        ControlError expected;
    };
    // The seconds are printed as briefly as they can be: 35 has no decimal point, and the sums 2.5
    // + 5 and 1.1 + 5 come out as 7.5 and 6.1.
    const std::vector<Case> cases = {
        {timedOut, 35, Running::none,
         ControlError(ControlErrorCode::timeout, "Drivlet did not answer within 35 seconds.")},
        {timedOut, 2.5 + 5, Running::withControl,
         ControlError(ControlErrorCode::timeout, "Drivlet did not answer within 7.5 seconds.")},
        {timedOut, 1.1 + 5, Running::none,
         ControlError(ControlErrorCode::timeout, "Drivlet did not answer within 6.1 seconds.")},
        // Only a copy without the control channel is an older version.
        {notRunning, 35, Running::withoutControl,
         ControlError(ControlErrorCode::appUnavailable,
                      "Drivlet is running but not accepting commands. Quit and reopen "
                      "Drivlet (version with command-line support required).")},
        {notRunning, 35, Running::withControl,
         ControlError(ControlErrorCode::appUnavailable,
                      "Drivlet is running but not accepting commands. Quit and reopen "
                      "Drivlet.")},
        {notRunning, 35, Running::none,
         ControlError(ControlErrorCode::appUnavailable,
                      "Drivlet did not start within 10 seconds.")},
        {ControlTransportError::failed("Broken."), 35, Running::withoutControl,
         ControlError(ControlErrorCode::appUnavailable, "Broken.")},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.expected.message());
        EXPECT_EQ(ControlCLIRunner::transportError(testCase.error, testCase.readTimeout,
                                                   testCase.running),
                  testCase.expected);
    }
}

// --- The socket client -----------------------------------------------------------------------

class ControlClientTest : public ::testing::Test {
  protected:
    TemporaryFolder folder{"drivlet-cli-client"};
    // Built from `folder`, which therefore has to be declared before it.
    std::string socketPath = folder / "control.sock";

    // A request left at its defaults is a status request; on the wire it is
    // {"command":"status","schema":1}, as the server's record shows.
    static ControlRequest statusRequest() { return ControlRequest{}; }
};

// The server runs a row's script once it has the request, and closes the connection when the
// script returns. The client must take a reply only when its line feed has arrived, whatever the
// sizes of the pieces, and must drop what follows the line.
TEST_F(ControlClientTest, EachServerBehaviourGivesItsTransportResult) {
    struct Case {
        std::string name;
        ScriptedControlServer::Script script;
        TransportResult expected;
    };
    // The client returns the decoded response together with the line as received, without its line
    // feed.
    ControlReply reply{ControlCodec::decodeResponse(kStatusReply), kStatusReply};
    const std::vector<Case> cases = {
        {"reply, then bytes after the line",
         [](int fd, const std::string&) {
             ScriptedControlServer::answer(fd, kStatusReply + "\nignored");
         },
         reply},
        {"reply in small pieces",
         [](int fd, const std::string&) {
             // One write for each byte, so the client may have to collect the line over many
             // reads.
             for (char byte : kStatusReply + "\n") {
                 ScriptedControlServer::answer(fd, std::string(1, byte));
             }
         },
         reply},
        {"closed without a reply", [](int, const std::string&) {},
         ControlTransportError::failed("Drivlet closed the connection without replying.")},
        {"unreadable reply",
         [](int fd, const std::string&) { ScriptedControlServer::answer(fd, "{\"ok\":\n"); },
         ControlTransportError::failed("Drivlet sent an unreadable response.")},
        {"reply without a line feed, then close",
         [](int fd, const std::string&) { ScriptedControlServer::answer(fd, kStatusReply); },
         ControlTransportError::failed("Drivlet closed the connection without replying.")},
        {"endless reply without a line feed",
         [](int fd, const std::string&) {
             // The reply runs three read chunks past the limit and has no line feed, so size alone
             // must end the reading.
             ScriptedControlServer::answer(fd, std::string(ControlClient::maxPendingReplyBytes +
                                                               3 * ControlClient::readChunkBytes,
                                                           'x'));
         },
         ControlTransportError::failed("Drivlet sent a response that is too large.")},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        ::unlink(socketPath.c_str());
        // The old socket file is removed first: a server leaves it behind when it goes, and bind
        // fails on a path that exists.
        ScriptedControlServer server(socketPath, testCase.script);
        EXPECT_EQ(ControlClient::send(statusRequest(), socketPath, 5), testCase.expected);
        EXPECT_EQ(server.requests(),
                  std::vector<std::string>{R"({"command":"status","schema":1})"});
    }
}

TEST_F(ControlClientTest, AReplyLineOfExactlyTheLargestSizeIsStillRead) {
    // The limit counts data held without a line feed before each read, so a line of exactly
    // that many bytes is still taken when its line feed follows.
    ControlResponse response;
    response.ok = true;
    response.mountStatusError = "";
    // The length with an empty message is what the rest of the reply takes, including the quotes
    // around the message. The message is then filled with the difference, one byte per letter, so
    // that the whole line has the wanted size.
    const std::size_t frame = ControlCodec::makeEncoder().encode(response).size();
    response.mountStatusError = std::string(ControlClient::maxPendingReplyBytes - frame, 'e');
    const std::string line = ControlCodec::makeEncoder().encode(response);
    ASSERT_EQ(line.size(), ControlClient::maxPendingReplyBytes);
    ScriptedControlServer server(socketPath, [&](int fd, const std::string&) {
        ScriptedControlServer::answer(fd, line + "\n");
    });
    const auto result = ControlClient::send(statusRequest(), socketPath, 5);
    ASSERT_TRUE(std::holds_alternative<ControlReply>(result));
    EXPECT_EQ(std::get<ControlReply>(result).line, line);
}

TEST_F(ControlClientTest, TheReplyLimitHoldsAtItsByteWhateverPiecesTheReplyComesIn) {
    // A line of the largest size is read and one byte more is refused, however the bytes are
    // split: the 1 MiB boundary falls on a whole number of reads, so a check made only before
    // each read let the longer line through when its last byte and line feed came together.
    const auto lineOf = [](std::size_t size) {
        ControlResponse response;
        response.ok = true;
        response.mountStatusError = "";
        const std::size_t frame = ControlCodec::makeEncoder().encode(response).size();
        // Here `size` must be at least `frame`; a smaller one would wrap around, as the type is
        // unsigned.
        response.mountStatusError = std::string(size - frame, 'e');
        return ControlCodec::makeEncoder().encode(response);
    };
    struct Split {
        std::string name;
        std::vector<std::size_t> cuts;  // offsets into line + "\n" where one write ends
    };
    const std::size_t limit = ControlClient::maxPendingReplyBytes;
    // The cuts refer to the line with its line feed. With a line of limit + 1 bytes, a cut at
    // `limit` leaves the last letter and the line feed for the second write; a cut at limit + 1
    // leaves the line feed alone. With a line of `limit` bytes that second cut already takes in
    // everything and the last write is empty.
    const std::vector<Split> splits = {
        {"one write", {}},
        {"the largest size, then the rest", {limit}},
        {"the line, then its line feed", {limit + 1}},
        {"one read short of the limit, then the rest", {limit - ControlClient::readChunkBytes}},
        {"an odd piece first", {12345}},
    };
    for (const std::size_t size : {limit, limit + 1}) {
        const std::string line = lineOf(size);
        ASSERT_EQ(line.size(), size);
        for (const Split& split : splits) {
            // How the bytes are grouped into reads depends on timing, so each split is tried three
            // times.
            for (int round = 0; round < 3; ++round) {
                SCOPED_TRACE(split.name + ", " + std::to_string(size) + " bytes, round " +
                             std::to_string(round));
                ::unlink(socketPath.c_str());
                const std::string bytes = line + "\n";
                ScriptedControlServer server(socketPath, [&](int fd, const std::string&) {
                    std::size_t from = 0;
                    for (std::size_t cut : split.cuts) {
                        cut = std::min(cut, bytes.size());
                        ScriptedControlServer::answer(fd, bytes.substr(from, cut - from));
                        from = cut;
                        // Let the client take what has arrived before the rest follows.
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    }
                    ScriptedControlServer::answer(fd, bytes.substr(from));
                });
                const auto result = ControlClient::send(statusRequest(), socketPath, 5);
                if (size == limit) {
                    ASSERT_TRUE(std::holds_alternative<ControlReply>(result));
                    EXPECT_EQ(std::get<ControlReply>(result).line, line);
                } else {
                    EXPECT_EQ(result, TransportResult(ControlTransportError::failed(
                                          "Drivlet sent a response that is too large.")));
                }
            }
        }
    }
}

TEST_F(ControlClientTest, NothingListeningIsNotRunning) {
    // No socket file at all.
    EXPECT_EQ(ControlClient::send(statusRequest(), socketPath, 5),
              TransportResult(ControlTransportError::notRunning()));

    // A socket file that nobody listens on any more: the connection is refused.
    {
        ScriptedControlServer server(socketPath, [](int, const std::string&) {});
    }
    // If the file had gone too, the second call would only repeat the first.
    ASSERT_EQ(::access(socketPath.c_str(), F_OK), 0);
    EXPECT_EQ(ControlClient::send(statusRequest(), socketPath, 5),
              TransportResult(ControlTransportError::notRunning()));
}

TEST_F(ControlClientTest, AListenerOfAnotherUserIsRefusedBeforeTheRequest) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
    // The other user's socket, reached through a link at the control socket's path.
    const std::string theirs = folder / "theirs";
    ASSERT_EQ(::mkdir(theirs.c_str(), 0755), 0);
    // The other user needs a folder of its own to bind in, and the temporary folder above it must
    // let that user pass.
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
    const std::string theirSocket = theirs + "/listener.sock";
    // The socket is made in a child process running as that user, and the child reports y once it
    // listens. The client starts after that report, so a refusal cannot come from a listener that
    // was not ready.
    testing::ReportingChild listener(
        testing::asAnotherUser([&] {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strcpy(address.sun_path, theirSocket.c_str());
            const bool listening =
                fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                ::listen(fd, 4) == 0;
            return listening ? 'y' : 'n';
        }),
        true);
    ASSERT_EQ(listener.reported, 'y');
    ASSERT_EQ(::symlink(theirSocket.c_str(), socketPath.c_str()), 0);
    // The message names the path the client was given, not the target of the link, and the numeric
    // user that listens there.
    EXPECT_EQ(ControlClient::send(statusRequest(), socketPath, 5),
              TransportResult(ControlTransportError::failed(
                  "A program of another user (user 65534) listens at " + socketPath +
                  "; drivlet-cli talks only to your own Drivlet and sent it nothing.")));
}

TEST_F(ControlClientTest, AListenerWithAFullQueueIsNotRunningAndDoesNotBlock) {
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    std::vector<int> waiting;
    bool full = false;
    // Even with a backlog of 0 the system queues a connection or more. Nobody accepts, so the loop
    // connects until it gets EAGAIN; without SOCK_NONBLOCK that connect would wait instead. The
    // sockets stay open in `waiting` to keep their places in the queue.
    for (int attempt = 0; attempt < 16 && !full; ++attempt) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        waiting.push_back(fd);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ASSERT_EQ(errno, EAGAIN);
            full = true;
        }
    }
    ASSERT_TRUE(full) << "the listener's queue never filled";
    const auto started = std::chrono::steady_clock::now();
    // The call is given 30 seconds and has to be back within 2: a full queue must be reported at
    // once, not waited out.
    EXPECT_EQ(ControlClient::send(statusRequest(), socketPath, 30),
              TransportResult(ControlTransportError::notRunning()));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    for (int fd : waiting) ::close(fd);
    ::close(listener);
}

TEST_F(ControlClientTest, AReplyThatNeverComesTimesOutAfterTheReadTimeout) {
    ScriptedControlServer server(socketPath, [](int fd, const std::string&) {
        char byte;
        // Holds the connection open without answering. recv returns 0 when the client hangs up,
        // which lets the script end.
        while (::recv(fd, &byte, 1, 0) > 0) {
        }
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(ControlClient::send(statusRequest(), socketPath, 0.2),
              TransportResult(ControlTransportError::timedOut()));
    const auto elapsed = std::chrono::steady_clock::now() - started;
    // 5 ms below the 200 asked for, to allow for rounding in the timer.
    EXPECT_GE(elapsed, std::chrono::milliseconds(195));
    EXPECT_LT(elapsed, std::chrono::seconds(2));
}

TEST_F(ControlClientTest, SocketPathLongerThan103BytesIsRefusedBeforeConnecting) {
    const std::string base = folder.path().string() + "/";
    // Fills the name so that the whole path has 103 bytes; this needs a temporary folder whose own
    // path is shorter than that. On Linux sun_path has 108 bytes, so the refusal at 104 is the
    // client's own limit.
    const std::string at103 = base + std::string(103 - base.size(), 'p');
    const std::string at104 = at103 + "p";
    EXPECT_EQ(
        ControlClient::send(statusRequest(), at104, 5),
        TransportResult(ControlTransportError::failed("The control socket path is too long.")));
    // 103 bytes is accepted: the path is tried and nothing is there.
    EXPECT_EQ(ControlClient::send(statusRequest(), at103, 5),
              TransportResult(ControlTransportError::notRunning()));
    // The same path with a server behind it: a name of 103 bytes is used in full.
    ScriptedControlServer server(at103, [](int fd, const std::string&) {
        ScriptedControlServer::answer(fd, kStatusReply + "\n");
    });
    EXPECT_TRUE(
        std::holds_alternative<ControlReply>(ControlClient::send(statusRequest(), at103, 5)));
}

// --- The runner ------------------------------------------------------------------------------

// Substitute operations that log every call. The clock moves only by the substitute sleep.
struct Recorder {
    bool running = false;
    bool launches = true;
    // Where the clock starts does not matter; the runner's deadline is reached by adding up the
    // pauses, so the resend loop takes no real time.
    double clock = 1000;
    int isAppRunningCalls = 0;
    int launchCalls = 0;
    std::vector<double> sleeps;
    // Runs at the end of each pause, after the count and the clock have moved, so a test can start
    // a server at a chosen pause.
    std::function<void()> afterSleep;
    // Set: the optional operations are given, answering these.
    std::optional<std::optional<std::string>> placeProblem;
    // Unset leaves the operation out, which is different from answering false.
    std::optional<bool> servesControl;
    // The launched copy's refusal, once this many pauses have passed.
    std::optional<std::pair<std::size_t, std::string>> refusal;

    // The functions hold a pointer to this recorder and read its fields when they are called, so
    // it must outlive the run. Whether an optional operation is given is decided here, once.
    ControlCLIRunner::Operations operations() {
        ControlCLIRunner::Operations given;
        given.isAppRunning = [this] {
            ++isAppRunningCalls;
            return running;
        };
        given.launchApp = [this] {
            ++launchCalls;
            return launches;
        };
        given.sleep = [this](double seconds) {
            sleeps.push_back(seconds);
            clock += seconds;
            if (afterSleep) afterSleep();
        };
        given.now = [this] { return clock; };
        // The outer optional decides whether the operation is given, the inner one is its answer,
        // with nullopt for no problem.
        if (placeProblem) given.placeProblem = [this] { return *placeProblem; };
        if (servesControl) given.runningCopyServesControl = [this] { return *servesControl; };
        if (refusal) {
            given.startRefusal = [this]() -> std::optional<std::string> {
                // With a first value of 2, the answer is nothing until two pauses are recorded and
                // the text from then on.
                if (sleeps.size() < refusal->first) return std::nullopt;
                return refusal->second;
            };
        }
        return given;
    }
};

// Gives the runner's tests a suite name of their own over the same folder and socket path.
class ControlCLIRunnerSocketTest : public ControlClientTest {};

TEST_F(ControlCLIRunnerSocketTest, HelpVersionAndUsageErrorsNeedNoSocket) {
    Recorder recorder;
    // Nothing listens at the path, so a run that tried to send would go on to ask whether the
    // application is running. The counters at the end show that none did.
    const auto run = [&](std::vector<std::string> arguments) {
        return ControlCLIRunner::run(arguments, socketPath, "1.2.3", recorder.operations());
    };
    EXPECT_EQ(run({}), (ControlCLIOutput{kUsage, "", 0}));
    EXPECT_EQ(run({"-h"}), (ControlCLIOutput{kUsage, "", 0}));
    EXPECT_EQ(run({"status", "--bogus", "--help"}), (ControlCLIOutput{kUsage, "", 0}));
    EXPECT_EQ(run({"--version"}), (ControlCLIOutput{"1.2.3\n", "", 0}));
    // The text form adds the usage text after the message; the JSON form leaves it out. Both exit
    // with 2.
    EXPECT_EQ(
        run({"connect"}),
        (ControlCLIOutput{"", "drivlet-cli: connect needs a share ID or name.\n\n" + kUsage, 2}));
    EXPECT_EQ(
        run({"connect", "  ", "--json"}),
        (ControlCLIOutput{
            R"({"error":{"candidates":null,"code":"usage","message":"connect needs a share ID or name.","reason":null},"ok":false,"result":null,"schema":1})"
            "\n",
            "", 2}));
    EXPECT_EQ(recorder.isAppRunningCalls + recorder.launchCalls, 0);
    EXPECT_TRUE(recorder.sleeps.empty());
}

TEST_F(ControlCLIRunnerSocketTest, SendsTheRequestOfEachCommandAndRendersTheReply) {
    // `request` is the exact line that the server must have received, so it also fixes the order
    // of the keys and how numbers are written.
    struct Case {
        std::vector<std::string> arguments;
        std::string request;
        std::string reply;
        ControlCLIOutput expected;
    };
    const std::string mounted =
        R"({"error":null,"ok":true,"result":"mounted","schema":1,"share":{"attention_reason":null,"auto_reconnect":true,"enabled":true,"id":"6F1A54C6-3B8D-4F43-9C3E-0D1F2A3B4C5D","last_error":null,"mount_path":"/Volumes/Media","mounted":true,"name":"Media","retry_at":null,"server":"nas","share":"media","state":"mounted"}})";
    const std::string failed =
        R"({"error":{"candidates":null,"code":"mount_failed","message":"The server refused.","reason":"auth_failed"},"ok":false,"result":null,"schema":1})";
    // connect sends timeout and wait even when the user gave neither, while status sends no such
    // keys. 1e2 travels as 100 and 2.5 as it is, and the blanks around Media stay, as the client
    // does not trim the name.
    const std::vector<Case> cases = {
        {{"status"},
         R"({"command":"status","schema":1})",
         kStatusReply,
         {"NAME  STATE  MOUNT PATH  LAST ERROR\n", "", 0}},
        {{"status", "--json"},
         R"({"command":"status","schema":1})",
         kStatusReply,
         {kStatusReply + "\n", "", 0}},
        {{"connect", " Media "},
         R"({"command":"connect","schema":1,"share":" Media ","timeout":30,"wait":true})",
         mounted,
         {"Media: mounted at /Volumes/Media\n", "", 0}},
        {{"connect", "Media", "--timeout", "1e2", "--no-wait", "--json"},
         R"({"command":"connect","schema":1,"share":"Media","timeout":100,"wait":false})",
         mounted,
         {mounted + "\n", "", 0}},
        {{"connect", "Media", "--timeout", "2.5"},
         R"({"command":"connect","schema":1,"share":"Media","timeout":2.5,"wait":true})",
         failed,
         {"", "drivlet-cli: The server refused.\n", 1}},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.request);
        ::unlink(socketPath.c_str());
        ScriptedControlServer server(socketPath, [&](int fd, const std::string&) {
            ScriptedControlServer::answer(fd, testCase.reply + "\n");
        });
        Recorder recorder;
        EXPECT_EQ(
            ControlCLIRunner::run(testCase.arguments, socketPath, "1.0", recorder.operations()),
            testCase.expected);
        EXPECT_EQ(server.requests(), std::vector<std::string>{testCase.request});
        // The first send is answered, so the runner has no need to ask about the application,
        // start it or pause.
        EXPECT_EQ(recorder.isAppRunningCalls + recorder.launchCalls, 0);
        EXPECT_TRUE(recorder.sleeps.empty());
    }
}

TEST_F(ControlCLIRunnerSocketTest, ResendsEveryQuarterSecondUntilTheLaunchedAppAnswers) {
    Recorder recorder;
    std::unique_ptr<ScriptedControlServer> server;
    recorder.afterSleep = [&] {
        // The server appears during the seventh pause. The first send and six resends fail before
        // it, and the eighth send gets the answer; the single request in the record confirms it.
        if (recorder.sleeps.size() == 7) {
            server =
                std::make_unique<ScriptedControlServer>(socketPath, [](int fd, const std::string&) {
                    ScriptedControlServer::answer(fd, kStatusReply + "\n");
                });
        }
    };
    const auto output =
        ControlCLIRunner::run({"status", "--json"}, socketPath, "1.0", recorder.operations());
    EXPECT_EQ(output, (ControlCLIOutput{kStatusReply + "\n", "", 0}));
    EXPECT_EQ(recorder.isAppRunningCalls, 1);
    EXPECT_EQ(recorder.launchCalls, 1);
    EXPECT_EQ(recorder.sleeps, std::vector<double>(7, 0.25));
    EXPECT_EQ(server->requests().size(), 1u);
}

TEST_F(ControlCLIRunnerSocketTest, EndsOfTheResendLoop) {
    struct Case {
        std::string name;
        bool running;
        bool launches;
        // A server made and ended at once leaves a socket file that refuses connections.
        bool refusingSocketFile;
        std::vector<std::string> arguments;
        int launchCalls;
        // The number of 0.25 second pauses: 40 of them fill the ten seconds, and 0 means that the
        // runner gave up without waiting.
        std::size_t sleeps;
        ControlCLIOutput expected;
    };
    const std::string notStarted = "Drivlet did not start within 10 seconds.";
    const std::string notAccepting =
        "Drivlet is running but not accepting commands. Quit and reopen Drivlet (version with "
        "command-line support required).";
    const std::string notOpened =
        "Drivlet could not be opened. Is someone logged in on this computer?";
    const std::vector<Case> cases = {
        // The clock reads 1000 after the launch: resends start at 1000.25 … 1010, the last one
        // exactly when the deadline is reached.
        {"launched, never answers",
         false,
         true,
         false,
         {"status"},
         1,
         40,
         {"", "drivlet-cli: " + notStarted + "\n", 4}},
        {"running, no socket file",
         true,
         true,
         false,
         {"status"},
         0,
         40,
         {"", "drivlet-cli: " + notAccepting + "\n", 4}},
        {"running, connection refused",
         true,
         true,
         true,
         {"connect", "Media"},
         0,
         40,
         {"", "drivlet-cli: " + notAccepting + "\n", 4}},
        {"cannot be opened",
         false,
         false,
         false,
         {"status"},
         1,
         0,
         {"", "drivlet-cli: " + notOpened + "\n", 4}},
        {"cannot be opened, json",
         false,
         false,
         false,
         {"connect", "Media", "--json"},
         1,
         0,
         {R"({"error":{"candidates":null,"code":"app_unavailable","message":")" + notOpened +
              R"(","reason":null},"ok":false,"result":null,"schema":1})" + "\n",
          "", 4}},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        ::unlink(socketPath.c_str());
        if (testCase.refusingSocketFile) {
            ScriptedControlServer gone(socketPath, [](int, const std::string&) {});
        }
        Recorder recorder;
        recorder.running = testCase.running;
        recorder.launches = testCase.launches;
        EXPECT_EQ(
            ControlCLIRunner::run(testCase.arguments, socketPath, "1.0", recorder.operations()),
            testCase.expected);
        EXPECT_EQ(recorder.isAppRunningCalls, 1);
        EXPECT_EQ(recorder.launchCalls, testCase.launchCalls);
        EXPECT_EQ(recorder.sleeps, std::vector<double>(testCase.sleeps, 0.25));
    }
}

// What the runner learns of the control place, the launched copy and the running copy decides
// what it says, and when.
TEST_F(ControlCLIRunnerSocketTest, SaysWhyNoCopyAnswersAsSoonAsItIsKnown) {
    // A known reason is shown instead of the general text and ends the wait early: a refusal after
    // two pauses, 0.5 seconds in place of 10. A problem with the place counts for a running copy
    // only if that copy serves the control channel; an older copy is waited for the full 40 pauses
    // and then gets the text about its version.
    struct Case {
        std::string name;
        bool running;
        std::optional<std::string> placeProblem;
        std::optional<std::pair<std::size_t, std::string>> refusal;
        std::optional<bool> servesControl;
        int launchCalls;
        std::size_t sleeps;
        std::string said;
    };
    const std::string linked =
        "The control folder /run/user/7/drivlet is a symbolic link (to /tmp/x); Drivlet does not "
        "follow it.";
    const std::string foreignData =
        "The data folder /home/a/.local/share/drivlet belongs to user 65534 (nobody), not to "
        "you.";
    const std::vector<Case> cases = {
        {"a place no start can serve at launches nothing", false, linked, std::nullopt,
         std::nullopt, 0, 0, linked},
        {"the launched copy's refusal ends the wait", false, std::optional<std::string>(),
         std::pair<std::size_t, std::string>{2, foreignData}, std::nullopt, 1, 2, foreignData},
        {"a running copy with the control channel that does not answer", true, std::nullopt,
         std::nullopt, true, 0, 40,
         "Drivlet is running but not accepting commands. Quit and reopen Drivlet."},
        {"what keeps a running copy from its place is said at once", true, linked, std::nullopt,
         true, 0, 0, linked},
        {"a running copy without the control channel is an older version", true, linked,
         std::nullopt, false, 0, 40,
         "Drivlet is running but not accepting commands. Quit and reopen Drivlet (version with "
         "command-line support required)."},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        ::unlink(socketPath.c_str());
        for (const bool json : {false, true}) {
            Recorder recorder;
            recorder.running = testCase.running;
            // emplace sets the outer optional in each row, so the operation is given even where
            // its answer is that there is no problem.
            recorder.placeProblem.emplace(testCase.placeProblem);
            recorder.refusal = testCase.refusal;
            recorder.servesControl = testCase.servesControl;
            std::vector<std::string> arguments = {"connect", "Media"};
            if (json) arguments.push_back("--json");
            const ControlCLIOutput output =
                ControlCLIRunner::run(arguments, socketPath, "1.0", recorder.operations());
            EXPECT_EQ(output.exitCode, 4);
            if (json) {
                EXPECT_NE(output.standardOutput.find(R"("message":")" + testCase.said + '"'),
                          std::string::npos)
                    << output.standardOutput;
            } else {
                EXPECT_EQ(output.standardError, "drivlet-cli: " + testCase.said + "\n");
            }
            EXPECT_EQ(recorder.launchCalls, testCase.launchCalls);
            // The number of pauses must not depend on the output form.
            EXPECT_EQ(recorder.sleeps, std::vector<double>(testCase.sleeps, 0.25));
        }
    }
}

TEST_F(ControlCLIRunnerSocketTest, AFailureOtherThanNotRunningEndsTheResendLoop) {
    Recorder recorder;
    std::unique_ptr<ScriptedControlServer> server;
    recorder.afterSleep = [&] {
        // One server is enough: it takes the request and closes without a reply.
        if (!server) {
            server =
                std::make_unique<ScriptedControlServer>(socketPath, [](int, const std::string&) {});
        }
    };
    EXPECT_EQ(ControlCLIRunner::run({"status"}, socketPath, "1.0", recorder.operations()),
              (ControlCLIOutput{
                  "", "drivlet-cli: Drivlet closed the connection without replying.\n", 4}));
    // Closing without a reply is a failure, not an absence, so the runner stops after the second
    // send and does not use up its ten seconds.
    EXPECT_EQ(recorder.sleeps.size(), 1u);
}

}  // namespace
}  // namespace drivlet
