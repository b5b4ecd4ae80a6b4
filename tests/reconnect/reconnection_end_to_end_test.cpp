// The reconnection controller over the real mount service (its pseudo-terminal runner, a
// generated mount tool and a mountinfo file), the real activity log and pause-state store in the
// test's folder, and an in-memory password store. Time is virtual; the tools run for real.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <string>

#include "base/clock.hpp"
#include "base/json.hpp"
#include "base/manual_executor.hpp"
#include "reconnect/connection_event_store.hpp"
#include "reconnect/file_reconnect_intent_store.hpp"
#include "reconnect/manual_reconnect_clock.hpp"
#include "reconnect/reconnection_controller.hpp"
#include "support/fake_tool.hpp"
#include "support/generated_mount_tools.hpp"

namespace drivlet {
namespace {

// Members are initialised in the order they are declared: executor before the clock built on it,
// the file paths before the stores that open them. The constructor's body then finds them all
// ready for makeController().
class ReconnectionEndToEndTest : public ::testing::Test, protected testing::GeneratedMountTools {
  protected:
    ReconnectionEndToEndTest() {
        share.autoReconnect = true;
        controller = makeController();
    }

    ~ReconnectionEndToEndTest() override {
        // Stopping comes first so that nothing new begins while the queue drains. A condition that
        // is never true makes runUntil use its whole limit, and the second drain takes what the
        // controller's release leaves behind.
        controller->stop();
        // Every worker's result arrives before the executor goes.
        executor.runUntil([] { return false; }, 0.3);
        controller.reset();
        executor.runUntil([] { return false; }, 0.1);
    }

    std::shared_ptr<ReconnectionController> makeController() {
        // Each controller gets its own pause store on the same file, while the mount service,
        // operations, event log and clock are shared. A second controller can therefore learn of a
        // pause only from the file.
        ReconnectionController::Services services{
            service, operations, std::make_shared<FileReconnectIntentStore>(pauseFile), events,
            clock};
        // A constant in place of a varying number keeps the waits repeatable; the tests compare
        // them exactly with wallStart + 2.0.
        auto made = ReconnectionController::make(executor, std::move(services), [] { return 0.5; });
        return made;
    }

    bool waitFor(const std::function<bool()>& condition) {
        return executor.runUntil(condition, 10.0);
    }

    void run(Task<> task) {
        // A failed ASSERT here leaves only this helper, not the test that called it.
        const TaskHandle handle = spawn(executor, std::move(task));
        ASSERT_TRUE(waitFor([&] { return handle.done(); }));
        ASSERT_EQ(handle.error(), nullptr);
    }

    // Empty while the controller has no entry for the share. An empty optional equals no status,
    // so waitFor can poll this before the first one appears.
    std::optional<ReconnectStatus> status() const {
        const auto found = controller->statuses->find(share.id);
        if (found == controller->statuses->end()) return std::nullopt;
        return found->second;
    }

    // The row the mount tool writes, written here as if the share had been mounted before.
    void addMountRow() const {
        // Appending keeps the rows already in the table.
        std::ofstream(mountTable, std::ios::app)
            << "200 27 0:77 / " << mountPoint
            << " rw,nosuid,nodev - cifs //nas/Media rw,vers=3.1.1,username=alice,uid=" << ::getuid()
            << "\n";
    }
    void removeMountRow() const {
        // Opening without append truncates the file, so the whole table is replaced by this one
        // root row, whatever it held.
        std::ofstream(mountTable) << "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n";
    }

    // The kind and source of every event in the activity file, in order.
    std::vector<std::string> eventsInFile() const {
        std::vector<std::string> found;
        const std::string text = testing::fileContents(eventsFile);
        // Polls can come before the first event is written; no text then counts as no events and
        // does not reach the parser.
        if (text.empty()) return found;
        const json::Json document = json::parse(text);
        const json::Json& list = document.at("events");
        for (const json::Json& event : list) {
            found.push_back(event.at("kind").get<std::string>() + " " +
                            event.at("source").get<std::string>());
        }
        return found;
    }

    // Today: the activity log drops events older than a week.
    const double wallStart = std::floor(wallDateNow());
    ManualExecutor executor;
    // Built on the executor's own clock, so executor.advance() moves the controller's time too.
    // wallStart is a whole second, which keeps sums such as wallStart + 2.0 exact.
    std::shared_ptr<ManualReconnectClock> clock =
        std::make_shared<ManualReconnectClock>(executor.clock(), wallStart);
    std::shared_ptr<MountOperationCoordinator> operations =
        std::make_shared<MountOperationCoordinator>();
    std::string eventsFile = base + "/connection-events.json";
    std::string pauseFile = base + "/reconnection.json";
    std::shared_ptr<ConnectionEventStore> events =
        std::make_shared<ConnectionEventStore>(eventsFile);
    std::shared_ptr<ReconnectionController> controller;
};

TEST_F(ReconnectionEndToEndTest, AVanishedShareIsMountedAgainWithoutAnyoneAsking) {
    // The row is there before the start, so the share begins as mounted without a tool run, and
    // the single run counted below is the remount.
    addMountRow();
    run(controller->start(LibraryDocument({share}, {})));
    ASSERT_EQ(status(), ReconnectStatus::mounted());

    removeMountRow();
    controller->handle(ReconnectInput::networkAvailable(true));
    // Virtual time has not moved yet, so the first attempt is due exactly 2 s after wallStart.
    ASSERT_TRUE(waitFor([&] { return status() == ReconnectStatus::waiting(wallStart + 2.0); }));
    executor.advance(2.0);
    ASSERT_TRUE(waitFor([&] { return status() == ReconnectStatus::mounted(); }));

    EXPECT_EQ(toolRuns(), 1);
    ASSERT_EQ(mountsInTable().size(), 1u);
    EXPECT_EQ(mountsInTable().at(0).path, mountPoint);
    // The file may trail the status, so wait for the third event before comparing the list.
    ASSERT_TRUE(waitFor([&] { return eventsInFile().size() == 3; }));
    EXPECT_EQ(eventsInFile(),
              (std::vector<std::string>{"retryScheduled automatic", "mounting automatic",
                                        "mounted automatic"}));
    EXPECT_TRUE(controller->lastFailures->empty());
}

TEST_F(ReconnectionEndToEndTest, WithoutASavedPasswordNothingRunsAndTheShareNeedsAttention) {
    // Removed before the start, so the share is still scheduled like any other and the lack of a
    // password shows only when the attempt comes due.
    credentials->remove(share.id);
    run(controller->start(LibraryDocument({share}, {})));
    controller->handle(ReconnectInput::networkAvailable(true));
    ASSERT_TRUE(waitFor([&] { return status() == ReconnectStatus::waiting(wallStart + 2.0); }));
    executor.advance(2.0);

    ASSERT_TRUE(waitFor([&] {
        return status() ==
               ReconnectStatus::needsAttention(ConnectionEventReason::credentialsUnavailable);
    }));
    EXPECT_EQ(toolRuns(), 0);
    EXPECT_EQ(controller->lastFailures->at(share.id),
              "No password is saved for this share. Choose Edit… and enter it under Password.");
    // Neither the mount tool nor netFS was asked: the attempt ended before any route was tried.
    EXPECT_TRUE(netFS->calls().empty());
    ASSERT_TRUE(waitFor([&] { return eventsInFile().size() == 3; }));
    EXPECT_EQ(eventsInFile().back(), "mountFailed automatic");
}

TEST_F(ReconnectionEndToEndTest, ANewControllerKeepsAPauseFromTheFile) {
    addMountRow();
    run(controller->start(LibraryDocument({share}, {})));
    run(controller->pause({share}));
    ASSERT_EQ(status(), ReconnectStatus::paused());
    // The old controller is stopped before its successor starts, as both use the same operations
    // and event log.
    controller->stop();

    controller = makeController();
    run(controller->start(LibraryDocument({share}, {})));
    // The mount row is still in the table, which alone would give mounted as in the first test;
    // paused can only come from the stored file.
    EXPECT_EQ(status(), ReconnectStatus::paused());
    EXPECT_EQ(controller->storageWarning.value(), std::nullopt);
}

}  // namespace
}  // namespace drivlet
