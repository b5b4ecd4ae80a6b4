// The live lifecycle source end to end: real kernel link changes inside a network namespace of
// the test's own, and a stand-in login manager on a private system bus.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/manual_executor.hpp"
#include "reconnect/system_reconnect_lifecycle.hpp"
#include "support/network_namespace.hpp"
#include "support/private_system_bus.hpp"
#include "support/temporary_folder.hpp"

namespace drivlet {
namespace {

using testing::kNamespaceUnavailable;

struct NetworkStep {
    const char* name;
    std::vector<std::vector<std::string>> commands;
    std::vector<bool> expected;  // the network events the step gives, in order
    // For this long after the commands nothing may arrive yet (an address still on trial).
    double quietFor = 0;
};

const std::vector<NetworkStep>& networkSteps() {
    static const std::vector<NetworkStep> steps = {
        {"only lo, down", {}, {false}},
        {"lo up", {{"link", "set", "lo", "up"}}, {}},
        {"veth pair up without addresses",
         {{"link", "add", "v0", "type", "veth", "peer", "name", "v1"},
          {"link", "set", "v0", "up"},
          {"link", "set", "v1", "up"}},
         {}},
        {"IPv4 address", {{"addr", "add", "192.0.2.1/24", "dev", "v0"}}, {true}},
        {"peer down, v0 loses its carrier", {{"link", "set", "v1", "down"}}, {false}},
        {"peer up again", {{"link", "set", "v1", "up"}}, {true}},
        {"IPv4 address removed", {{"addr", "del", "192.0.2.1/24", "dev", "v0"}}, {false}},
        {"IPv6 address", {{"-6", "addr", "add", "2001:db8::1/64", "dev", "v0", "nodad"}}, {true}},
        {"link-local only", {{"-6", "addr", "del", "2001:db8::1/64", "dev", "v0"}}, {false}},
        {"IPv6 address usable once its duplicate check passes",
         {{"-6", "addr", "add", "2001:db8::2/64", "dev", "v0"}},
         {true},
         0.3},
        {"IPv6 address removed again",
         {{"-6", "addr", "del", "2001:db8::2/64", "dev", "v0"}},
         {false}},
        {"IPv4 back", {{"addr", "add", "192.0.2.1/24", "dev", "v0"}}, {true}},
        {"default route while available",
         {{"route", "add", "default", "via", "192.0.2.254", "dev", "v0"}},
         {true}},
        // The kernel drops the route with the address without announcing it.
        {"address removed takes the route along",
         {{"addr", "del", "192.0.2.1/24", "dev", "v0"}},
         {false}},
        {"address back", {{"addr", "add", "192.0.2.1/24", "dev", "v0"}}, {true}},
        {"the same default route again",
         {{"route", "add", "default", "via", "192.0.2.254", "dev", "v0"}},
         {true}},
        {"a second address while available",
         {{"addr", "add", "198.51.100.1/24", "dev", "v0"}},
         {true}},
        {"veth pair deleted", {{"link", "del", "v0"}}, {false}},
    };
    return steps;
}

void send(int channel, const std::string& line) {
    (void)!::write(channel, line.data(), line.size());
}

std::string describe(const std::vector<bool>& events) {
    std::string text;
    for (const bool available : events) text += available ? " true" : " false";
    return text.empty() ? " none" : text;
}

// In the namespace: the live lifecycle source on the child's own executor, one line per step.
int runNetworkSteps(int channel) {
    // Never the machine's system bus: the child only watches its own namespace's network.
    testing::TemporaryFolder folder("drivlet-netns");
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (folder / "no_bus_socket")).c_str(), 1);

    ManualExecutor executor;
    const auto lifecycle = SystemReconnectLifecycle::create(executor);
    std::vector<bool> events;
    int offMainThread = 0;
    int secondHandler = 0;
    lifecycle->start([&](ReconnectLifecycleEvent event) {
        if (!executor.isMainThread()) offMainThread += 1;
        // A wake could only come from the machine really sleeping during the test.
        if (event.kind() == ReconnectLifecycleEvent::Kind::network) {
            events.push_back(event.available());
        }
    });
    lifecycle->start([&](ReconnectLifecycleEvent) { secondHandler += 1; });

    const auto idle = [] { return false; };
    for (std::size_t index = 0; index < networkSteps().size(); ++index) {
        const NetworkStep& step = networkSteps()[index];
        for (const auto& command : step.commands) {
            const std::string failure = testing::runIp(command);
            if (!failure.empty()) {
                send(channel, "failed " + failure + "\n");
                return 1;
            }
        }
        const std::size_t before = events.size();
        if (step.quietFor > 0) executor.runUntil(idle, step.quietFor);
        const std::size_t early = events.size() - before;
        executor.runUntil([&] { return events.size() >= before + step.expected.size(); }, 10.0);
        // Long enough for any event that should not be there to show up.
        executor.runUntil(idle, 0.3);
        const std::vector<bool> seen(events.begin() + static_cast<std::ptrdiff_t>(before),
                                     events.end());
        send(channel, "step " + std::to_string(index) + " early " + std::to_string(early) +
                          " events" + describe(seen) + "\n");
    }
    lifecycle->stop();
    send(channel, "second handler " + std::to_string(secondHandler) + " off main " +
                      std::to_string(offMainThread) + "\n");
    return 0;
}

TEST(LiveLifecycleTest, DeliversTheNetworkChangesOfANamespaceOnTheMainThread) {
    if (::access(testing::kIpTool, X_OK) != 0) GTEST_SKIP() << testing::kIpTool << " is missing";
    const testing::NamespaceChild child = testing::runInNetworkNamespace(runNetworkSteps);
    if (child.exitStatus == kNamespaceUnavailable) GTEST_SKIP() << child.output;
    ASSERT_EQ(child.exitStatus, 0) << child.output;

    std::istringstream lines(child.output);
    std::string line;
    for (std::size_t index = 0; index < networkSteps().size(); ++index) {
        const NetworkStep& step = networkSteps()[index];
        ASSERT_TRUE(std::getline(lines, line)) << "no report for " << step.name;
        EXPECT_EQ(line,
                  "step " + std::to_string(index) + " early 0 events" + describe(step.expected))
            << step.name;
    }
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line, "second handler 0 off main 0");
}

TEST(LiveLifecycleTest, DeliversTheLoginManagersWakeOnTheMainThread) {
    if (!testing::PrivateSystemBus::available()) GTEST_SKIP() << "dbus-daemon is not installed";
    testing::PrivateSystemBus bus;
    testing::BusClient loginManager(bus.address());
    ASSERT_TRUE(loginManager.own("org.freedesktop.login1"));

    ManualExecutor executor;
    const auto lifecycle = SystemReconnectLifecycle::create(executor);
    int wakes = 0;
    int offMainThread = 0;
    lifecycle->start([&](ReconnectLifecycleEvent event) {
        if (!executor.isMainThread()) offMainThread += 1;
        if (event == ReconnectLifecycleEvent::wake()) wakes += 1;
    });
    // The subscription joins the bus on its own thread; say "awake" until it has heard.
    for (int attempt = 0; attempt < 100 && wakes == 0; ++attempt) {
        loginManager.emitPrepareForSleep(true);
        loginManager.emitPrepareForSleep(false);
        executor.runUntil([&] { return wakes > 0; }, 0.1);
    }
    executor.runUntil([] { return false; }, 0.3);
    EXPECT_EQ(wakes, 1);
    EXPECT_EQ(offMainThread, 0);

    lifecycle->stop();
}

}  // namespace
}  // namespace drivlet
