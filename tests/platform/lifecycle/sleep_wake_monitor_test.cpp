/*
 * Runs a SleepWakeMonitor against a private system bus on which a test client plays the login
 * manager, and checks which PrepareForSleep signals it reports as wakes. The monitor's callbacks
 * write into a mutex-guarded log, and the test thread blocks on that log's condition variable.
 * Tests wait for the listening report before they emit anything, so that no signal is sent before
 * the monitor is ready for it. The last test needs no bus and checks the report made when none can
 * be reached.
 */
#include "platform/lifecycle/sleep_wake_monitor.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/private_system_bus.hpp"

namespace drivlet::platform {
namespace {

using namespace std::chrono_literals;
using testing::BusClient;
using testing::PrivateSystemBus;

constexpr const char* kLoginManager = "org.freedesktop.login1";

// What a monitor reported, as its thread reported it.
class MonitorLog {
  public:
    void start(SleepWakeMonitor& monitor) {
        monitor.start(
            [this] {
                std::lock_guard lock(mutex_);
                wakes_ += 1;
                changed_.notify_all();
            },
            [this](bool loginManager) {
                std::lock_guard lock(mutex_);
                listening_ = loginManager;
                changed_.notify_all();
            });
    }

    // Gives up after 10 seconds and returns an empty optional. That equals neither true nor false,
    // so a monitor that never reports fails either comparison in the tests.
    std::optional<bool> awaitListening() {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 10s, [&] { return listening_.has_value(); });
        return listening_;
    }

    // The number of wakes once `count` have arrived or `patience` has passed.
    int awaitWakes(int count, std::chrono::milliseconds patience) {
        std::unique_lock lock(mutex_);
        // The predicate is checked before waiting, so a wake that arrived before this call counts
        // too. The total is never reset: a test that has seen one wake must ask for 2 to wait for
        // another.
        changed_.wait_for(lock, patience, [&] { return wakes_ >= count; });
        return wakes_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int wakes_ = 0;
    std::optional<bool> listening_;
};

class SleepWakeMonitorTest : public ::testing::Test {
  protected:
    // The name has to be owned before a test body starts its monitor. A skip or a failed assertion
    // here keeps the body from running.
    void SetUp() override {
        if (!PrivateSystemBus::available()) GTEST_SKIP() << "dbus-daemon is not installed";
        bus_ = std::make_unique<PrivateSystemBus>();
        loginManager_ = std::make_unique<BusClient>(bus_->address());
        ASSERT_TRUE(loginManager_->own(kLoginManager));
    }

    // The monitor's connection: the one unique name on the bus that no test client holds.
    std::string monitorName(const std::vector<std::string>& ours) {
        for (const std::string& name : loginManager_->names()) {
            // Unique connection names start with a colon, which leaves out well-known names such
            // as the login manager's. A client missing from `ours` could be returned in the
            // monitor's place.
            if (name.starts_with(':') && std::find(ours.begin(), ours.end(), name) == ours.end()) {
                return name;
            }
        }
        return "";
    }

    // Members are destroyed in reverse order, so the client goes before the bus it is connected
    // to.
    std::unique_ptr<PrivateSystemBus> bus_;
    std::unique_ptr<BusClient> loginManager_;
};

TEST_F(SleepWakeMonitorTest, TheLoginManagerEndingASleepGivesOneWakePerResume) {
    SleepWakeMonitor monitor;
    MonitorLog log;
    log.start(monitor);
    ASSERT_EQ(log.awaitListening(), true);

    loginManager_->emitPrepareForSleep(true);
    // Expecting no wake costs the whole 300 ms, since only a wake would end the wait early.
    EXPECT_EQ(log.awaitWakes(1, 300ms), 0) << "going to sleep is not a wake";

    loginManager_->emitPrepareForSleep(false);
    EXPECT_EQ(log.awaitWakes(1, 5000ms), 1);

    // The same resume seen again within seconds (a second source, a repeated signal) is one.
    loginManager_->emitPrepareForSleep(true);
    loginManager_->emitPrepareForSleep(false);
    EXPECT_EQ(log.awaitWakes(2, 300ms), 1);
}

TEST_F(SleepWakeMonitorTest, OnlyTheCurrentOwnerOfTheLoginManagersNameIsBelieved) {
    BusClient intruder(bus_->address());
    auto formerOwner = std::make_unique<BusClient>(bus_->address());
    // SetUp gave the name to loginManager_, so it must let go before formerOwner can take it.
    ASSERT_TRUE(loginManager_->release(kLoginManager));
    ASSERT_TRUE(formerOwner->own(kLoginManager));

    SleepWakeMonitor monitor;
    MonitorLog log;
    log.start(monitor);
    ASSERT_EQ(log.awaitListening(), true);
    const std::string monitorConnection = monitorName(
        {loginManager_->uniqueName(), intruder.uniqueName(), formerOwner->uniqueName()});
    ASSERT_FALSE(monitorConnection.empty());

    // The login manager restarts: the name moves to a new connection.
    ASSERT_TRUE(formerOwner->release(kLoginManager));
    ASSERT_TRUE(loginManager_->own(kLoginManager));

    intruder.emitPrepareForSleep(false);
    // Addressed to the monitor's own connection, the signal does not depend on a match rule to
    // arrive, so the sender has to be checked on receipt.
    intruder.emitPrepareForSleep(false, monitorConnection.c_str());
    formerOwner->emitPrepareForSleep(false);
    formerOwner->emitPrepareForSleep(false, monitorConnection.c_str());
    EXPECT_EQ(log.awaitWakes(1, 500ms), 0) << "a signal from a connection without the name";

    loginManager_->emitPrepareForSleep(false);
    // Exactly 1 also shows that none of the four earlier signals was counted late.
    EXPECT_EQ(log.awaitWakes(1, 5000ms), 1);
}

TEST_F(SleepWakeMonitorTest, CancelClosesTheConnectionAndEndsTheReports) {
    auto monitor = std::make_unique<SleepWakeMonitor>();
    MonitorLog log;
    log.start(*monitor);
    ASSERT_EQ(log.awaitListening(), true);
    const std::string connection = monitorName({loginManager_->uniqueName()});
    ASSERT_FALSE(connection.empty());

    monitor->cancel();
    // The bus learns of the closed connection when it next reads that connection's socket, which
    // may come after it has answered another client's question: the name goes within moments.
    bool closed = false;
    // Up to 500 tries with 10 ms pauses allow about five seconds.
    for (int i = 0; i < 500 && !closed; ++i) {
        const std::vector<std::string> names = loginManager_->names();
        closed = std::count(names.begin(), names.end(), connection) == 0;
        if (!closed) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(closed) << "the monitor's own connection is closed by cancel";

    loginManager_->emitPrepareForSleep(false);
    EXPECT_EQ(log.awaitWakes(1, 300ms), 0);
    monitor->cancel();  // twice is harmless
    monitor.reset();
}

TEST(SleepWakeMonitorWithoutBusTest, ListensToTheClockAloneWhenThereIsNoSystemBus) {
    testing::TemporaryFolder folder("drivlet-no-bus");
    // Set before the monitor exists, and pointing at a socket path in a fresh folder where nothing
    // listens.
    const testing::ScopedEnvironment noBus("DBUS_SYSTEM_BUS_ADDRESS",
                                           "unix:path=" + (folder / "no_bus_socket"));
    const auto started = std::chrono::steady_clock::now();
    SleepWakeMonitor monitor;
    MonitorLog log;
    log.start(monitor);
    EXPECT_EQ(log.awaitListening(), false);
    monitor.cancel();
    // The limit covers construction, start, the report and cancel together, and is much tighter
    // than the 10 seconds awaitListening would allow.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

}  // namespace
}  // namespace drivlet::platform
