/*
 * Exercises a check that opens a TCP connection to a file server and reports whether the server
 * answers before a timeout. The check blocks its caller, so most tests start it on another thread
 * through RunningCheck and play the network's part on the scripted endpoint. The events that
 * decide an outcome have to be emitted before the future is read, because reading it waits for the
 * check to end. Success comes back as nullopt and a failure as an error kind. The last test swaps
 * the script for real sockets on the loopback interface.
 */
#include "mount/routes/finder_name_network_preflight.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <future>
#include <limits>

#include "base/error.hpp"
#include "mount/routes/finder_name_network_error.hpp"
#include "platform/network/scripted_tcp_connection.hpp"

namespace drivlet {
namespace {

using namespace std::chrono_literals;
using NetKind = FinderNameNetworkError::Kind;
using platform::ConnectionPath;
using platform::ScriptedTcpConnecting;
using platform::TcpConnectionState;

// The check's outcome: none for success.
std::optional<NetKind> preflightOutcomeOf(FinderNameNetworkChecking& checking,
                                          const std::string& host, double timeout,
                                          std::stop_token stop = {}) {
    try {
        // Only FinderNameNetworkError becomes a return value. Another exception leaves this
        // function, and under std::async it is stored and thrown again by get() on the test's
        // thread.
        checking.check(host, timeout, stop);
    } catch (const FinderNameNetworkError& error) {
        return error.kind();
    }
    return std::nullopt;
}

// Runs a check on another thread, so that the test can drive its connection.
struct RunningCheck {
    std::shared_ptr<ScriptedTcpConnecting> connecting = std::make_shared<ScriptedTcpConnecting>();
    // Built from connecting, which therefore has to stay declared above it: members are
    // initialised in declaration order.
    FinderNameNetworkPreflight preflight{connecting};
    std::stop_source stop;
    std::future<std::optional<NetKind>> outcome;
    std::shared_ptr<platform::ScriptedTcpEndpoint> endpoint;

    RunningCheck(std::string host, double timeout) {
        // The task uses preflight and stop through this, so the object must outlive it; the
        // destructor sees to that. host and timeout are copied because the constructor may return
        // while the task still runs.
        outcome = std::async(std::launch::async, [this, host, timeout] {
            return preflightOutcomeOf(preflight, host, timeout, stop.get_token());
        });
        // Waits for the first connection to start, as there is no endpoint to emit events on
        // before that. The wait can end without one, so the tests assert the pointer before using
        // it.
        endpoint = connecting->awaitStarted(1, 5);
    }
    ~RunningCheck() {
        // A test that leaves early through an ASSERT has a check still waiting for events. The
        // stop ends it, and the wait keeps the members alive until the task is done. After get()
        // the future is no longer valid and must not be waited on.
        stop.request_stop();
        if (outcome.valid()) outcome.wait();
    }
};

TEST(FinderNameNetworkPreflight, InvalidTimeoutsAndCancelledCallersEndBeforeAnyConnection) {
    auto connecting = std::make_shared<ScriptedTcpConnecting>();
    FinderNameNetworkPreflight preflight(connecting);
    // NaN compares false with everything, so a plain test for timeout <= 0 would let it through,
    // and infinity is positive; both need handling of their own.
    for (double timeout : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::infinity()}) {
        EXPECT_EQ(preflightOutcomeOf(preflight, "fileserver", timeout), NetKind::timedOut)
            << timeout;
    }
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(preflight.check("fileserver", 5, stop.get_token()), CancellationError);
    EXPECT_TRUE(connecting->endpoints().empty());
}

TEST(FinderNameNetworkPreflight, ConnectsToTheSMBPortWithoutBrackets) {
    // Square brackets around an IPv6 literal belong to URL syntax and are not part of the address.
    // The lone "[" has no partner to be removed with and stays as it is.
    for (const auto& [host, expected] :
         std::vector<std::pair<std::string, std::string>>{{"[fe80::1]", "fe80::1"},
                                                          {"fileserver", "fileserver"},
                                                          {"[", "["},
                                                          {"10.0.0.2", "10.0.0.2"}}) {
        RunningCheck check(host, 5);
        ASSERT_TRUE(check.endpoint);
        EXPECT_EQ(check.endpoint->host(), expected);
        EXPECT_EQ(check.endpoint->port(), 445);
        check.endpoint->emit(TcpConnectionState::preparing);
        check.endpoint->emit(TcpConnectionState::ready);
        EXPECT_EQ(check.outcome.get(), std::nullopt);
        EXPECT_TRUE(check.endpoint->cancelled());  // torn down once answered
    }
}

TEST(FinderNameNetworkPreflight, StateAndPathOutcomes) {
    using S = TcpConnectionState;
    // A step normally sets one of the two fields. Were both set, the loop below would emit the
    // path before the state.
    struct Step {
        std::optional<S> state;
        std::optional<bool> denied;  // a path update
    };
    struct Case {
        std::string name;
        std::vector<Step> steps;
        NetKind expected;
        // True when the answer may come only once the timeout has run out, false when the event
        // itself must end the check.
        bool atDeadline;
    };
    // The latest path update decides how a failure is treated. With a denial in force, even a
    // failed connection is held until the deadline and reported as localNetworkDenied; once the
    // denial is cleared, the same failure is unreachable at once, and mere waiting ends as
    // timedOut.
    const std::vector<Case> cases = {
        {"failed", {{S::failed, {}}}, NetKind::unreachable, false},
        {"waiting", {{S::waiting, {}}}, NetKind::timedOut, true},
        {"denied and failed", {{{}, true}, {S::failed, {}}}, NetKind::localNetworkDenied, true},
        {"denied while waiting", {{{}, true}, {S::waiting, {}}}, NetKind::localNetworkDenied, true},
        {"denial cleared", {{{}, true}, {S::waiting, {}}, {{}, false}}, NetKind::timedOut, true},
        {"failed after the denial cleared",
         {{{}, true}, {{}, false}, {S::failed, {}}},
         NetKind::unreachable,
         false},
    };
    for (const Case& c : cases) {
        // Long enough that an answer given at once stays well clear of the deadline even on a
        // loaded machine.
        const double timeout = 1.0;
        // Taken before the check starts, so the measured time includes the whole timeout and the
        // lower bound of 990 ms holds for answers given at the deadline.
        const auto started = std::chrono::steady_clock::now();
        RunningCheck check("fileserver", timeout);
        ASSERT_TRUE(check.endpoint);
        for (const Step& step : c.steps) {
            if (step.denied) check.endpoint->emitPath(ConnectionPath{*step.denied});
            if (step.state) check.endpoint->emit(*step.state);
        }
        EXPECT_EQ(check.outcome.get(), c.expected) << c.name;
        const auto elapsed = std::chrono::steady_clock::now() - started;
        if (c.atDeadline) {
            EXPECT_GE(elapsed, 990ms) << c.name;
        } else {
            EXPECT_LT(elapsed, 750ms) << c.name;
        }
        EXPECT_TRUE(check.endpoint->cancelled()) << c.name;
    }
}

TEST(FinderNameNetworkPreflight, CancellationEndsTheWaitAndLaterEventsChangeNothing) {
    RunningCheck check("fileserver", 10);
    ASSERT_TRUE(check.endpoint);
    // Waiting does not settle the check, so it is still pending when the stop arrives. Such a stop
    // gives the kind cancelled, unlike a stop before entry, which throws CancellationError.
    check.endpoint->emit(TcpConnectionState::waiting);
    const auto requested = std::chrono::steady_clock::now();
    check.stop.request_stop();
    EXPECT_EQ(check.outcome.get(), NetKind::cancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - requested, 1s);
    EXPECT_TRUE(check.endpoint->cancelled());
    check.endpoint->emit(TcpConnectionState::ready);  // dropped: the queue is gone
}

// A socket bound to an ephemeral port of 127.0.0.1, listening or closed again.
std::pair<int, std::uint16_t> loopbackPort(bool listening) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The address was zeroed, so the port is 0 and the kernel picks a free one; getsockname below
    // reads back which.
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    if (listening) {
        // No accept is needed: the kernel completes handshakes for a listening socket on its own,
        // up to the backlog.
        listen(fd, 4);
        return {fd, ntohs(address.sin_port)};
    }
    ::close(fd);
    return {-1, ntohs(address.sin_port)};
}

TEST(FinderNameNetworkPreflight, LiveCheckAgainstLoopback) {
    const auto [listener, open] = loopbackPort(true);
    FinderNameNetworkPreflight reachable(std::make_shared<platform::LiveTcpConnecting>(), open);
    EXPECT_EQ(preflightOutcomeOf(reachable, "127.0.0.1", 5), std::nullopt);
    ::close(listener);

    const auto [none, closed] = loopbackPort(false);
    FinderNameNetworkPreflight refused(std::make_shared<platform::LiveTcpConnecting>(), closed);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(preflightOutcomeOf(refused, "127.0.0.1", 5), NetKind::unreachable);
    // A refusal has to be reported when it happens; an answer near the 5 s timeout would mean that
    // the check had waited for the deadline.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
}

}  // namespace
}  // namespace drivlet
