#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stop_token>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "library/pondrix_error.hpp"
#include "mount/inspect/inspection_support.hpp"
#include "mount/inspect/system_server_pinger.hpp"
#include "mount/process/command_data_error.hpp"
#include "mount/process/command_data_runner.hpp"

namespace drivlet {
namespace {

using testing::answer;
using testing::failure;
using testing::fixture;
using testing::ScriptedRunner;
using PingOutcome = ServerPingResult::Outcome;

const std::string icmpNote = " ICMP may be blocked; this does not mean SMB is unavailable.";
const std::string unconfirmed =
    "Ping could not confirm a reply. Check the server address and network.";
const std::string unresolved = "Could not resolve the server name. Check the address and DNS.";

struct ClassificationCase {
    std::string name;
    PingDialect dialect;
    CommandDataResult result;
    ServerPingResult expected;
};

TEST(ServerPingTest, ClassifiesBothToolDialects) {
    const PingDialect bsd = PingDialect::bsd();
    const PingDialect iputils = PingDialect::iputils(ToolPaths::current());
    const std::string bsdReply = fixture("ping-bsd-reply.txt");
    const std::string linuxReply = fixture("ping-iputils-reply.txt");
    std::string averageBelowMinimum = bsdReply;
    averageBelowMinimum.replace(averageBelowMinimum.find("0.734"), 5, "0.400");

    const std::vector<ClassificationCase> cases = {
        {"bsd reply",
         bsd,
         {0, bsdReply, ""},
         {PingOutcome::reply, "Server replied to ping.", 0.734}},
        {"iputils reply",
         iputils,
         {0, linuxReply, ""},
         {PingOutcome::reply, "Server replied to ping.", 0.058}},
        {"average below minimum",
         bsd,
         {0, averageBelowMinimum, ""},
         {PingOutcome::reply, "Server replied to ping.", std::nullopt}},
        {"reply without round-trip line",
         iputils,
         {0, "1 packets transmitted, 1 received, 0% packet loss, time 0ms\n", ""},
         {PingOutcome::reply, "Server replied to ping.", std::nullopt}},
        // Each dialect's reply wording is its own: the other one's summary confirms nothing.
        {"iputils summary under bsd", bsd, {0, linuxReply, ""}, {PingOutcome::failed, unconfirmed}},
        {"bsd summary under iputils",
         iputils,
         {0, bsdReply, ""},
         {PingOutcome::failed, unconfirmed}},
        {"zero received",
         bsd,
         {0, fixture("ping-bsd-no-reply.txt"), ""},
         {PingOutcome::failed, unconfirmed}},
        {"summary not at line start",
         iputils,
         {0, "x 1 packets transmitted, 1 received, 0% packet loss\n", ""},
         {PingOutcome::failed, unconfirmed}},
        {"bsd no reply",
         bsd,
         {2, fixture("ping-bsd-no-reply.txt"), ""},
         {PingOutcome::noReply, "No ping reply." + icmpNote}},
        {"iputils no reply",
         iputils,
         {1, fixture("ping-iputils-no-reply.txt"), ""},
         {PingOutcome::noReply, "No ping reply." + icmpNote}},
        {"bsd status 1 is no verdict", bsd, {1, "", ""}, {PingOutcome::failed, unconfirmed}},
        {"bsd unknown host",
         bsd,
         {68, "", "ping: cannot resolve nas: Unknown host\n"},
         {PingOutcome::failed, unresolved}},
        {"iputils unknown host",
         iputils,
         {2, "", "ping: nas: Name or service not known\n"},
         {PingOutcome::failed, unresolved}},
        {"truncated output",
         iputils,
         {0, linuxReply, "", true},
         {PingOutcome::failed, "Ping returned too much output to verify a result. Try again."}},
    };
    for (const ClassificationCase& c : cases) {
        EXPECT_EQ(SystemServerPinger::classify(c.result, c.dialect), c.expected) << c.name;
    }
}

TEST(ServerPingTest, AverageRoundTripNeedsFourSoundFigures) {
    EXPECT_EQ(
        SystemServerPinger::averageRoundTrip("round-trip min/avg/max/std-dev = 1/2/3/4 ms  \n"),
        2.0);
    EXPECT_EQ(SystemServerPinger::averageRoundTrip("rtt min/avg/max/mdev = 1.5/1.5/1.5/0 ms"), 1.5);
    for (const std::string& line : std::vector<std::string>{
             "rtt min/avg/max/mdev = 1/2/3 ms", "rtt min/avg/max/mdev = 1/4/3/0 ms",
             "rtt min/avg/max/mdev = 1/2/3/0", "rtt min/avg/max/mdev = 1/-2/3/0 ms",
             " rtt min/avg/max/mdev = 1/2/3/0 ms", "rtt min/avg/max/mdev = 1./2/3/0 ms",
             "rtt min/avg/max/mdev = 1/" + std::string(400, '9') + "/" + std::string(401, '9') +
                 "/0 ms"}) {
        EXPECT_EQ(SystemServerPinger::averageRoundTrip(line), std::nullopt) << line;
    }
}

TEST(ServerPingTest, ResultEqualityComparesLatenciesAsNumbers) {
    const ServerPingResult zero(PingOutcome::reply, "Server replied to ping.", 0.0);
    EXPECT_EQ(zero, ServerPingResult(PingOutcome::reply, "Server replied to ping.", -0.0));
    EXPECT_NE(zero, ServerPingResult(PingOutcome::reply, "Server replied to ping."));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_NE(ServerPingResult(PingOutcome::reply, "a", nan),
              ServerPingResult(PingOutcome::reply, "a", nan));
    EXPECT_EQ(ServerPingResult(PingOutcome::failed, "caf\u00e9"),
              ServerPingResult(PingOutcome::failed, "cafe\u0301"));
    EXPECT_NE(ServerPingResult(PingOutcome::failed, "a"),
              ServerPingResult(PingOutcome::noReply, "a"));
    EXPECT_TRUE(zero.succeeded());
    EXPECT_FALSE(ServerPingResult(PingOutcome::noReply, "a").succeeded());
}

class PingerTest : public ::testing::Test {
  protected:
    std::shared_ptr<ScriptedRunner> runner = std::make_shared<ScriptedRunner>();
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(100);
    SystemServerPinger pinger{runner, PingDialect::bsd(), clock};

    ServerPingResult ping(const std::string& entry) { return pinger.ping(entry, {}); }
};

TEST_F(PingerTest, ChoosesTheToolByAddressFamilyAndNeverPassesAnOption) {
    runner->always(answer(0, fixture("ping-bsd-reply.txt")));
    EXPECT_TRUE(ping("[fe80::1]").succeeded());
    EXPECT_TRUE(ping("smb://192.0.2.10/Media").succeeded());
    EXPECT_TRUE(ping("  nas.local  ").succeeded());
    const auto requests = runner->requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].executable, "/sbin/ping6");
    EXPECT_EQ(requests[0].arguments, (std::vector<std::string>{"-n", "-q", "-c", "1", "fe80::1"}));
    EXPECT_EQ(requests[1].executable, "/sbin/ping");
    EXPECT_EQ(requests[1].arguments,
              (std::vector<std::string>{"-n", "-q", "-c", "1", "-t", "3", "192.0.2.10"}));
    EXPECT_EQ(requests[2].arguments.back(), "nas.local");
    for (const auto& request : requests) {
        EXPECT_EQ(request.timeout, 4);
        EXPECT_EQ(request.stdoutLimit, 4096);
        EXPECT_EQ(request.stderrLimit, 2048);
    }

    try {
        ping("-c");
        FAIL() << "an option-like host was accepted";
    } catch (const PondrixError& error) {
        EXPECT_EQ(error.description(), "Enter a server name or IP address to ping.");
    }
    // The address parser's own errors pass unchanged.
    try {
        ping("smb://alice:secret@nas");
        FAIL() << "an address with a password was accepted";
    } catch (const PondrixError& error) {
        EXPECT_EQ(error.description(),
                  "Remove the password from the URL and enter it in Password.");
    }
    EXPECT_EQ(runner->requests().size(), 3u);
}

TEST_F(PingerTest, IputilsDialectTakesItsTimeoutOption) {
    ToolPaths paths;
    paths.ping = "/opt/tools/ping";
    SystemServerPinger iputils(runner, PingDialect::iputils(paths), clock);
    runner->always(answer(1, fixture("ping-iputils-no-reply.txt")));
    EXPECT_EQ(iputils.ping("192.0.2.10", {}),
              ServerPingResult(PingOutcome::noReply, "No ping reply." + icmpNote));
    const auto request = runner->requests().at(0);
    EXPECT_EQ(request.executable, "/opt/tools/ping");
    EXPECT_EQ(request.arguments,
              (std::vector<std::string>{"-n", "-q", "-c", "1", "-W", "3", "192.0.2.10"}));
}

TEST_F(PingerTest, RetriesAnUnresolvedNameOverIPv6WithinTheSameDeadline) {
    runner->on("-n", [this](const CommandDataRequest&, std::stop_token) {
        clock->advance(1.5);
        return CommandDataResult{68, "", "ping: cannot resolve nas: Unknown host", false};
    });
    runner->on("-n", answer(68, "", "ping6: getaddrinfo -- nodename nor servname provided"));
    EXPECT_EQ(ping("nas"), ServerPingResult(PingOutcome::failed, unresolved));
    const auto requests = runner->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].executable, "/sbin/ping6");
    EXPECT_EQ(requests[1].arguments, (std::vector<std::string>{"-n", "-q", "-c", "1", "nas"}));
    EXPECT_DOUBLE_EQ(requests[1].timeout, 2.5);
}

TEST_F(PingerTest, RetryReplacesTheFirstResult) {
    runner->on("-n", answer(68, "", "ping: cannot resolve v6only: Unknown host"));
    runner->on("-n", answer(0, fixture("ping-bsd-reply.txt")));
    EXPECT_TRUE(ping("v6only").succeeded());
}

TEST_F(PingerTest, NoRetryForLiteralsSpentTimeOrOtherFailures) {
    struct Case {
        std::string entry;
        CommandDataResult first;
        double elapsed;
    };
    const std::vector<Case> cases = {
        {"192.0.2.10", {68, "", "ping: cannot resolve: Unknown host", false}, 0},
        {"nas", {68, "", "ping: cannot resolve nas: Unknown host", false}, 4},
        {"nas", {68, "", "ping: cannot resolve nas: Unknown host", true}, 0},
        {"nas", {68, "", "ping: sendto: No route to host", false}, 0},
        {"nas", {2, "", "ping: cannot resolve nas: Unknown host", false}, 0},
    };
    for (const Case& c : cases) {
        auto fresh = std::make_shared<ScriptedRunner>();
        auto time = std::make_shared<FakeClock>(0);
        fresh->always([&](const CommandDataRequest&, std::stop_token) {
            time->advance(c.elapsed);
            return c.first;
        });
        SystemServerPinger once(fresh, PingDialect::bsd(), time);
        EXPECT_EQ(once.ping(c.entry, {}).outcome, PingOutcome::failed) << c.entry;
        EXPECT_EQ(fresh->requests().size(), 1u) << c.entry << " " << c.first.stderr;
    }
}

TEST_F(PingerTest, RunnerFailuresBecomeResultsButCancellationStaysAnError) {
    runner->on("-n", failure(CommandDataError::timedOut()));
    runner->on("-n", failure(CommandDataError::launchFailed(2)));
    runner->on("-n", failure(CommandDataError::invalidRequest()));
    EXPECT_EQ(ping("192.0.2.10"),
              ServerPingResult(PingOutcome::noReply, "Ping timed out." + icmpNote));
    const ServerPingResult couldNotRun(
        PingOutcome::failed,
        "Ping could not run. Try again or check this computer\u2019s network settings.");
    EXPECT_EQ(ping("192.0.2.10"), couldNotRun);
    EXPECT_EQ(ping("192.0.2.10"), couldNotRun);

    auto cancelled = std::make_shared<ScriptedRunner>();
    cancelled->always(failure(CommandDataError::cancelled()));
    EXPECT_THROW(SystemServerPinger(cancelled, PingDialect::bsd()).ping("192.0.2.10", {}),
                 CancellationError);
}

TEST_F(PingerTest, CancellationNeverYieldsAResult) {
    std::stop_source source;
    source.request_stop();
    EXPECT_THROW(pinger.ping("192.0.2.10", source.get_token()), CancellationError);
    EXPECT_TRUE(runner->requests().empty());

    // Cancelled while the tool ran: whatever the tool said, or however it failed, is dropped.
    for (auto handler :
         {answer(0, fixture("ping-bsd-reply.txt")), failure(CommandDataError::timedOut())}) {
        std::stop_source during;
        auto fresh = std::make_shared<ScriptedRunner>();
        fresh->always([&](const CommandDataRequest& request, std::stop_token stop) {
            during.request_stop();
            return handler(request, stop);
        });
        EXPECT_THROW(
            SystemServerPinger(fresh, PingDialect::bsd()).ping("192.0.2.10", during.get_token()),
            CancellationError);
    }
}

TEST(ServerPingToolTest, RunsAFakeToolOfEachDialectThroughTheToolRunner) {
    testing::ToolFolder folder;
    const std::string bsdOutput = folder.data("bsd.txt", fixture("ping-bsd-reply.txt"));
    PingDialect bsd = PingDialect::bsd();
    bsd.ipv4Executable = folder.tool(
        "ping", "printf '%s\\n' \"$*\" > " + folder.file("arguments") + "\n/bin/cat " + bsdOutput);
    SystemServerPinger pinger(std::make_shared<CommandDataRunner>(), bsd);
    EXPECT_EQ(pinger.ping("192.0.2.10", {}),
              ServerPingResult(PingOutcome::reply, "Server replied to ping.", 0.734));
    EXPECT_EQ(folder.read("arguments"), "-n -q -c 1 -t 3 192.0.2.10\n");

    ToolPaths paths;
    paths.ping =
        folder.tool("iputils-ping", "echo 'ping: nas: Name or service not known' >&2\nexit 2");
    paths.ping6 = folder.tool(
        "iputils-ping6", "/bin/cat " + folder.data("v6.txt", fixture("ping-iputils-reply.txt")));
    SystemServerPinger iputils(std::make_shared<CommandDataRunner>(), PingDialect::iputils(paths));
    EXPECT_EQ(iputils.ping("nas", {}),
              ServerPingResult(PingOutcome::reply, "Server replied to ping.", 0.058));
}

// Loopback only: no other address is ever pinged by the tests.
TEST(ServerPingLiveTest, LoopbackRepliesWithALatency) {
    SystemServerPinger pinger;
    const ServerPingResult result = pinger.ping("127.0.0.1", {});
    EXPECT_EQ(result.outcome, PingOutcome::reply) << result.message;
    ASSERT_TRUE(result.latencyMilliseconds.has_value());
    EXPECT_GE(*result.latencyMilliseconds, 0);
}

}  // namespace
}  // namespace drivlet
