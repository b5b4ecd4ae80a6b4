/*
 * Checks how a mounted share's SMB details are read and gathered. The first tests hand JSON text
 * straight to ConnectionDetailsReader; the DiagnosticsTest ones drive SMBConnectionDiagnostics
 * through a scripted runner, mount table, volume names and clock; the last two start real
 * processes. The rule running through them is that statshares decides the call, while a failed or
 * unusable multichannel answer only marks that part unavailable. Scripted answers are used up in
 * order and the last one repeats, so the order of the on() calls and of the details() calls after
 * them matters.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stop_token>
#include <thread>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "library/pondrix_error.hpp"
#include "mount/inspect/connection_details_reader.hpp"
#include "mount/inspect/connection_details_unsupported.hpp"
#include "mount/inspect/inspection_support.hpp"
#include "mount/inspect/smb_connection_diagnostics.hpp"
#include "mount/process/command_data_error.hpp"
#include "mount/process/command_data_runner.hpp"
#include "mount/process/tool_paths.hpp"

namespace drivlet {
namespace {

using namespace std::chrono_literals;
using json::Json;
using testing::answer;
using testing::failure;
using testing::fixture;
using testing::ScriptedMountTable;
using testing::ScriptedRunner;

// Expected when statshares ran well but its output does not hold a usable entry for the share. The
// three sentences are compared in full, so a change of wording must be made here too.
const std::string unreadableDetails = "Connection details could not be read. Refresh to try again.";
// Expected when statshares ran but exited with a status other than 0, or its output was truncated.
const std::string unavailable = "Connection details are unavailable. Refresh to try again.";
// Expected when a read of the mount table no longer shows the record the caller asked about.
const std::string changed = "This mount changed. Refresh its connection details.";

// The share name must match the statshares entry and the path must match the key in the
// multichannel output. The identifier "52:7" is what tells this mount from a later one at the same
// path.
const MountRecord mediaMount{"nas", "Media", "alice", "/Volumes/Media", "52:7"};

using testing::messageOf;

// Leaving out `multichannel` stands for a run that gave no answer, which the reader reports as
// multichannelUnavailable. The fixed 5 has to come back as capturedAt.
ConnectionDetails readDetails(const std::string& statshares,
                              const std::optional<std::string>& multichannel = std::nullopt) {
    return ConnectionDetailsReader::read(mediaMount, 5, statshares, multichannel);
}

TEST(ConnectionDetailsReaderTest, ReadsBothOutputs) {
    const ConnectionDetails details =
        readDetails(fixture("statshares.json"), fixture("multichannel.json"));

    // actualFinderName is left unset: the reader is given no volume name, and
    // SMBConnectionDiagnostics adds it later.
    ConnectionDetails expected;
    expected.record = mediaMount;
    expected.capturedAt = 5;
    expected.smbVersion = "SMB_3.1.1";
    expected.signingOn = true;
    expected.signingRequired = false;
    expected.encryptionAlgorithm = "AES-128-GCM";
    expected.encryptionRequired = false;
    expected.multichannelEnabled = true;
    expected.multichannelUnavailable = false;
    // Keys in text order ("1", "10", "2"); a value that is not an object is skipped; a
    // numeric "iod_id" is no identifier and a fraction is no link speed.
    expected.channels = {
        {"1", std::nullopt, std::nullopt, std::nullopt, "Unknown", std::nullopt},
        {"7", "en0", "192.0.2.10", 1'000'000'000u, "Session Active", true},
        {"2", std::nullopt, std::nullopt, 2'500'000'000u, "session inactive", false},
    };
    // An interface of which only the identifier could be read is still listed, with its other
    // values unset and no addresses.
    expected.clientInterfaces = {
        {"4", "en0", "wired", 1'000'000'000u, {"192.0.2.20", "fe80::20"}},
        {"9", std::nullopt, std::nullopt, std::nullopt, {}},
    };
    expected.serverInterfaces = {{"1", "eth0", std::nullopt, std::nullopt, {}}};
    EXPECT_EQ(details, expected);
}

TEST(ConnectionDetailsReaderTest, RefusesStatsharesWithoutExactlyOneEntryForTheShare) {
    // One good entry is not enough: a second entry of the same name, or an element that is no
    // object such as the 3, spoils the whole array. A lone object outside an array is refused as
    // well, and text that is not JSON must end in the same sentence rather than in a parser's
    // error.
    const std::vector<std::string> refused = {
        "",
        "not json",
        "{\"share_name\": \"Media\"}",
        "\"Media\"",
        "[]",
        "[{\"share_name\": \"media\"}]",
        "[{\"share_name\": \"Media\"}, {\"share_name\": \"Media\"}]",
        "[{\"share_name\": \"Media\"}, 3]",
        "[{\"share_name\": 7}]",
        "[{\"share_name\": \"Media\"}",
    };
    for (const std::string& output : refused) {
        EXPECT_EQ(messageOf([&] { readDetails(output); }), unreadableDetails) << output;
    }
    // The share name is all an entry needs. Each missing value stays unset, so the caller can tell
    // "not reported" from "off".
    const ConnectionDetails bare = readDetails("[{\"share_name\": \"Media\"}]");
    EXPECT_EQ(bare.smbVersion, std::nullopt);
    EXPECT_EQ(bare.signingOn, std::nullopt);
    EXPECT_EQ(bare.encryptionAlgorithm, std::nullopt);
    EXPECT_TRUE(bare.multichannelUnavailable);
    // The share name matches under canonical equivalence, not ignoring case.
    MountRecord accented = mediaMount;
    accented.shareName = "M\u00e9dia";
    // The two spellings differ in bytes: C3 A9 in the record, 65 CC 81 in the output. A plain
    // string comparison would find no entry and throw.
    EXPECT_NO_THROW(ConnectionDetailsReader::read(
        accented, 0, "[{\"share_name\": \"Me\u0301dia\"}]", std::nullopt));
}

TEST(ConnectionDetailsReaderTest, EncryptionAlgorithmReading) {
    // A JSON null means encryption is off, whereas a missing key or a value of another type means
    // nothing is known. Only the exact spelling "UNKNOWN" counts as unknown; "unknown" is passed
    // through like any algorithm name.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"null", "Off"},
        {"\"AES-256-GCM\"", "AES-256-GCM"},
        {"\"UNKNOWN\"", std::nullopt},
        {"\"unknown\"", "unknown"},
        {"3", std::nullopt},
        {"false", std::nullopt},
    };
    for (const auto& [value, expected] : cases) {
        // The value is pasted in as raw JSON, which is why the strings in the table carry their
        // own quotes and null does not.
        const ConnectionDetails details = readDetails(
            "[{\"share_name\": \"Media\", \"SMB_CURR_ENCRYPT_ALGORITHM\": " + value + "}]");
        EXPECT_EQ(details.encryptionAlgorithm, expected) << value;
    }
}

TEST(ConnectionDetailsReaderTest, BooleanAndIntegerReadings) {
    // Accepted are true and false, the integers 1 and 0, and the words yes, true, 1, no, false and
    // 0 in any case. Nothing is trimmed or rounded: " yes" and 1.0 give no value, and neither
    // becomes false.
    const std::vector<std::pair<std::string, std::optional<bool>>> booleans = {
        {"true", true},         {"1", true},          {"\"yes\"", true},
        {"\"YES\"", true},      {"\"1\"", true},      {"\"True\"", true},
        {"false", false},       {"0", false},         {"\"No\"", false},
        {"\"0\"", false},       {"\"false\"", false}, {"2", std::nullopt},
        {"1.0", std::nullopt},  {"-1", std::nullopt}, {"\"on\"", std::nullopt},
        {"null", std::nullopt}, {"[]", std::nullopt}, {"\" yes\"", std::nullopt},
    };
    for (const auto& [value, expected] : booleans) {
        EXPECT_EQ(ConnectionDetailsReader::booleanValue(Json::parse(value)), expected) << value;
    }

    // 18446744073709551615 is the largest 64-bit value; one more must give no value instead of
    // wrapping to 0. Strings may carry a sign, so "+7" is 7 and "-0" is 0, but "-1" has no
    // unsigned value. Exponents are refused both as text and as numbers.
    const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> integers = {
        {"\"1000000000\"", 1'000'000'000u},
        {"1000000000", 1'000'000'000u},
        {"\"+7\"", 7u},
        {"\"-0\"", 0u},
        {"\"18446744073709551615\"", 18'446'744'073'709'551'615u},
        {"18446744073709551615", 18'446'744'073'709'551'615u},
        {"\"18446744073709551616\"", std::nullopt},
        {"18446744073709551616", std::nullopt},
        {"\"1e9\"", std::nullopt},
        {"1e9", std::nullopt},
        {"\"-1\"", std::nullopt},
        {"-1", std::nullopt},
        {"\" 1\"", std::nullopt},
        {"\"\"", std::nullopt},
        {"1.5", std::nullopt},
        {"true", std::nullopt},
        {"null", std::nullopt},
    };
    for (const auto& [value, expected] : integers) {
        EXPECT_EQ(ConnectionDetailsReader::integerValue(Json::parse(value)), expected) << value;
    }
}

TEST(ConnectionDetailsReaderTest, UnusableMultichannelOnlyMarksItUnavailable) {
    const std::string statshares = fixture("statshares.json");
    // The key must equal the mount path exactly, so "/Volumes/Media/" with its trailing slash does
    // not count, and the value under the right key must be an object.
    for (const std::string& output :
         {std::string("not json"), std::string("[]"), std::string("{}"),
          std::string("{\"/Volumes/Media/\": {}}"), std::string("{\"/Volumes/Media\": []}")}) {
        const ConnectionDetails details = readDetails(statshares, output);
        EXPECT_TRUE(details.multichannelUnavailable) << output;
        EXPECT_EQ(details.multichannelEnabled, std::nullopt);
        EXPECT_TRUE(details.channels.empty());
        // What statshares reported survives an unusable multichannel output.
        EXPECT_EQ(details.smbVersion, "SMB_3.1.1");
    }
    // An object under the right key makes the output usable, even if session_info inside it is
    // not. Whether multichannel is enabled then stays unset, which differs from unavailable.
    const ConnectionDetails bare =
        readDetails(statshares, "{\"/Volumes/Media\": {\"session_info\": 1}}");
    EXPECT_FALSE(bare.multichannelUnavailable);
    EXPECT_EQ(bare.multichannelEnabled, std::nullopt);
}

// Answers with the name it holds, or fails when told to.
class ScriptedVolumeNames final : public FinderVolumeNameReading {
  public:
    std::optional<std::string> name = "Media";
    bool fails = false;
    std::optional<std::string> volumeName(const std::string&) override {
        // A std::runtime_error, not one of the program's own errors, so the diagnostics must cope
        // with other exceptions from this call too.
        if (fails) throw std::runtime_error("no resource values");
        return name;
    }
};

// Holds the collaborators as shared pointers, so a test can script them, or swap one for a new
// one, and still look at them after the call.
struct DiagnosticsTest : ::testing::Test {
    std::shared_ptr<ScriptedRunner> runner = std::make_shared<ScriptedRunner>();
    // A single scripted list repeats on each read, so the mount looks unchanged unless a test
    // replaces the table.
    std::shared_ptr<ScriptedMountTable> table =
        std::make_shared<ScriptedMountTable>(std::vector<std::vector<MountRecord>>{{mediaMount}});
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(700);
    std::shared_ptr<ScriptedVolumeNames> volumeNames = std::make_shared<ScriptedVolumeNames>();

    // Builds a new object from the members as they are now; a runner or table replaced earlier in
    // the test is therefore the one used.
    SMBConnectionDiagnostics diagnostics() {
        return SMBConnectionDiagnostics(runner, table, volumeNames, clock);
    }
};

TEST_F(DiagnosticsTest, RunsBothToolsAndChecksTheMountThreeTimes) {
    runner->on("statshares", answer(0, fixture("statshares.json")));
    runner->on("multichannel", answer(0, fixture("multichannel.json")));
    const ConnectionDetails details = diagnostics().details(mediaMount, {});
    EXPECT_EQ(details.capturedAt, 700);
    EXPECT_EQ(details.actualFinderName, "Media");
    EXPECT_EQ(details.channels.size(), 3u);
    EXPECT_FALSE(details.multichannelUnavailable);
    EXPECT_EQ(table->readCount(), 3);

    auto requests = runner->requests();
    ASSERT_EQ(requests.size(), 2u);
    // The two runs overlap, so their recorded order is not fixed. Sorting by arguments puts
    // multichannel first and statshares second.
    std::sort(requests.begin(), requests.end(),
              [](const auto& a, const auto& b) { return a.arguments < b.arguments; });
    EXPECT_EQ(requests[0].executable, ToolPaths::current().smbutil);
    EXPECT_EQ(requests[0].arguments,
              (std::vector<std::string>{"multichannel", "-m", "/Volumes/Media", "-f", "JSON"}));
    EXPECT_EQ(requests[1].arguments,
              (std::vector<std::string>{"statshares", "-m", "/Volumes/Media", "-f", "JSON"}));
    for (const auto& request : requests) {
        EXPECT_EQ(request.timeout, 8);
        EXPECT_EQ(request.stdoutLimit, 2'097'152);
        EXPECT_EQ(request.stderrLimit, 16'384);
    }
}

TEST_F(DiagnosticsTest, MultichannelFailuresNeverFailTheDetails) {
    runner->on("statshares", answer(0, fixture("statshares.json")));
    // One answer for each pass of the loop: the tool does not start, it exits with 1 despite good
    // output, and its good output is marked truncated. The single statshares answer repeats for
    // all three.
    runner->on("multichannel", failure(CommandDataError::launchFailed(2)));
    runner->on("multichannel", answer(1, fixture("multichannel.json")));
    runner->on("multichannel", answer(0, fixture("multichannel.json"), "", true));
    // A volume name that cannot be read is left unset and does not end the call either.
    volumeNames->fails = true;
    for (int i = 0; i < 3; ++i) {
        const ConnectionDetails details = diagnostics().details(mediaMount, {});
        EXPECT_TRUE(details.multichannelUnavailable) << i;
        EXPECT_EQ(details.smbVersion, "SMB_3.1.1");
        EXPECT_EQ(details.actualFinderName, std::nullopt);
    }
}

TEST_F(DiagnosticsTest, StatsharesFailuresEndTheCall) {
    runner->on("multichannel", answer(0, fixture("multichannel.json")));
    // Used up one per call below. The first two carry good JSON, so it is the exit status and the
    // truncation that refuse them; the third ran well but lists no share.
    runner->on("statshares", answer(1, fixture("statshares.json")));
    runner->on("statshares", answer(0, fixture("statshares.json"), "", true));
    runner->on("statshares", answer(0, "[]"));
    EXPECT_EQ(messageOf([&] { diagnostics().details(mediaMount, {}); }), unavailable);
    EXPECT_EQ(messageOf([&] { diagnostics().details(mediaMount, {}); }), unavailable);
    EXPECT_EQ(messageOf([&] { diagnostics().details(mediaMount, {}); }), unreadableDetails);
}

// Only a tool that cannot be started at all says that no refresh will help; a tool that runs
// and fails, or takes too long, may answer at the next try.
TEST_F(DiagnosticsTest, OnlyAToolThatCannotStartIsAFailureNoRefreshMends) {
    // Turns the way a call ends into a text with a prefix for the kind of error, so one table can
    // compare kinds as well as messages.
    const auto outcome = [&] {
        try {
            diagnostics().details(mediaMount, {});
        } catch (const ConnectionDetailsUnsupported&) {
            return std::string("unsupported");
        } catch (const PondrixError& error) {
            return "message: " + error.description();
        } catch (const CommandDataError& error) {
            return "tool: " + error.description();
        }
        return std::string("details");
    };
    const struct {
        const char* name;
        ScriptedRunner::Handler statshares;
        std::string expected;
    } cases[] = {
        {"cannot start", failure(CommandDataError::launchFailed(2)), "unsupported"},
        {"exits 1", answer(1, fixture("statshares.json")), "message: " + unavailable},
        {"times out", failure(CommandDataError::timedOut()),
         "tool: " + CommandDataError::timedOut().description()},
        {"answers", answer(0, fixture("statshares.json")), "details"},
    };
    for (const auto& each : cases) {
        // A new runner for each case: on() appends, so the previous case's last answer would still
        // be first in line and be given again.
        runner = std::make_shared<ScriptedRunner>();
        runner->on("multichannel", answer(0, fixture("multichannel.json")));
        runner->on("statshares", each.statshares);
        EXPECT_EQ(outcome(), each.expected) << each.name;
    }
}

TEST_F(DiagnosticsTest, AStatsharesErrorCancelsTheMultichannelRun) {
    std::atomic<bool> multichannelStopped = false;
    // Ends only when asked to stop. If the statshares error did not cancel this run, the test
    // would hang here rather than fail.
    runner->on("multichannel",
               [&](const CommandDataRequest&, std::stop_token stop) -> CommandDataResult {
                   while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
                   multichannelStopped = true;
                   throw CommandDataError::cancelled();
               });
    runner->on("statshares", failure(CommandDataError::timedOut()));
    try {
        diagnostics().details(mediaMount, {});
        FAIL() << "no error";
    } catch (const CommandDataError& error) {
        EXPECT_EQ(error, CommandDataError::timedOut());
    }
    // Checked right after the call, so details() must also have waited for the cancelled run. The
    // handler refers to locals of this test and must not outlive them.
    EXPECT_TRUE(multichannelStopped);
}

TEST_F(DiagnosticsTest, CancellationOfTheCallerStopsBothRuns) {
    std::stop_source source;
    std::atomic<int> stopped = 0;
    const auto waitForStop = [&](const CommandDataRequest&, std::stop_token stop) {
        while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
        ++stopped;
        // Both handlers return a good answer once stopped, so the CancellationError expected below
        // has to come from details() itself.
        return CommandDataResult{0, fixture("statshares.json"), "", false};
    };
    runner->on("multichannel", waitForStop);
    runner->on("statshares", waitForStop);
    // Declared after `source`, so it is joined before the source it refers to is destroyed.
    std::jthread canceller([&] {
        std::this_thread::sleep_for(20ms);
        source.request_stop();
    });
    EXPECT_THROW(diagnostics().details(mediaMount, source.get_token()), CancellationError);
    EXPECT_EQ(stopped, 2);
}

TEST_F(DiagnosticsTest, AnswerIsWithdrawnWhenTheMountChanges) {
    MountRecord remounted = mediaMount;
    remounted.identifier = "52:8";
    // Answers both commands. The statshares text is no usable multichannel output, but that alone
    // never fails a call, so the only error left is the changed mount.
    runner->always(answer(0, fixture("statshares.json")));
    for (std::size_t changedRead = 0; changedRead < 3; ++changedRead) {
        // Each pass changes one of the three reads. With changedRead 1 the table gives 52:7, 52:8,
        // 52:7: the answer is withdrawn although the mount looks right again at the end.
        std::vector<std::vector<MountRecord>> reads(3, {mediaMount});
        reads[changedRead] = {remounted};
        table = std::make_shared<ScriptedMountTable>(reads);
        EXPECT_EQ(messageOf([&] { diagnostics().details(mediaMount, {}); }), changed)
            << changedRead;
    }
}

TEST(SMBConnectionDiagnosticsToolTest, FakeSmbutilRunsBothCommandsInParallel) {
    testing::ToolFolder folder;
    const std::string statshares = folder.data("statshares.json", fixture("statshares.json"));
    const std::string multichannel = folder.data("multichannel.json", fixture("multichannel.json"));
    // Each command waits until the other has started, so only parallel runs finish in time.
    const std::string started = folder.file("started-");
    ToolPaths paths;
    // Each run leaves a marker file, then looks for the other's up to 300 times, 0.01 s apart,
    // about 3 s in all. Run one after the other, the first would exit with 9. Arguments other than
    // the two expected lists exit with 3, so a changed command line fails here too.
    paths.smbutil = folder.tool(
        "smbutil", "/usr/bin/touch " + started +
                       "$1\n"
                       "other=statshares; [ \"$1\" = statshares ] && other=multichannel\n"
                       "i=0; while [ ! -e " +
                       started +
                       "$other ] && [ $i -lt 300 ]; do "
                       "/bin/sleep 0.01; i=$((i+1)); done\n"
                       "[ -e " +
                       started +
                       "$other ] || exit 9\n"
                       "case \"$1 $2 $3 $4 $5\" in\n"
                       "\"statshares -m /Volumes/Media -f JSON\") /bin/cat " +
                       statshares +
                       ";;\n"
                       "\"multichannel -m /Volumes/Media -f JSON\") /bin/cat " +
                       multichannel +
                       ";;\n"
                       "*) exit 3;;\nesac");
    ToolPaths::Replacement replacement(paths);
    // The mount table stays scripted, so no share has to be mounted for the real runner and the
    // generated tool to be tried.
    auto table =
        std::make_shared<ScriptedMountTable>(std::vector<std::vector<MountRecord>>{{mediaMount}});
    SMBConnectionDiagnostics diagnostics(std::make_shared<CommandDataRunner>(), table,
                                         std::make_shared<SystemFinderVolumeName>());
    const ConnectionDetails details = diagnostics.details(mediaMount, {});
    EXPECT_EQ(details.smbVersion, "SMB_3.1.1");
    // Needed besides the version check: a multichannel run that exited with 9 or 3 would not
    // throw, only show up here.
    EXPECT_FALSE(details.multichannelUnavailable);
    EXPECT_EQ(details.clientInterfaces.size(), 2u);
}

// Without the tool (as on a system whose SMB volumes are FUSE mounts) the caller gets the fixed
// sentence a person can read, with why and what it means, not the runner's error.
TEST(SMBConnectionDiagnosticsToolTest, WithoutSmbutilTheDetailsAreUnavailable) {
    ToolPaths paths;
    // Neither command can be started from this path, so the real runner's launch failure is what
    // gets turned into ConnectionDetailsUnsupported.
    paths.smbutil = "/nonexistent/smbutil";
    ToolPaths::Replacement replacement(paths);
    auto table =
        std::make_shared<ScriptedMountTable>(std::vector<std::vector<MountRecord>>{{mediaMount}});
    SMBConnectionDiagnostics diagnostics(std::make_shared<CommandDataRunner>(), table,
                                         std::make_shared<SystemFinderVolumeName>());
    try {
        diagnostics.details(mediaMount, {});
        FAIL() << "no error";
    } catch (const ConnectionDetailsUnsupported& error) {
        EXPECT_EQ(error.description(),
                  "Connection details are unavailable. This system has no tool that reports a "
                  "mounted share's SMB session (its protocol version, signing, encryption and "
                  "channels), so refreshing will not show them. The share itself works as usual.");
    }
}

}  // namespace
}  // namespace drivlet
