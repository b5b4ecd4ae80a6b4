// Unmounting through the real mount service: its pseudo-terminal runner runs a generated unmount
// tool against a mountinfo file, and the real activity log keeps the events in the test's folder.
// A marker file makes the tool refuse a normal unmount as busy.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/manual_executor.hpp"
#include "library/library_repository.hpp"
#include "model/app_model.hpp"
#include "model/model_fixture.hpp"
#include "reconnect/connection_event_store.hpp"
#include "reconnect/manual_reconnect_clock.hpp"
#include "support/fake_tool.hpp"
#include "support/generated_mount_tools.hpp"

namespace drivlet::testing {
namespace {

// Runs the whole unmount path against generated tools and real files, with virtual time from a
// ManualExecutor. The constructor builds the model over the real mount service and event store and
// adds the share's mount to the table file. Each test starts an operation, pumps the executor
// until operationTasks is empty, and then compares the table file, the model's state and the
// events file. The destructor cancels, drains and only then releases the model, because workers
// hand their results to the executor.
class UnmountEndToEndTest : public ::testing::Test, protected GeneratedMountTools {
  protected:
    UnmountEndToEndTest() {
        AppModel::Services s;
        s.repository = std::make_shared<LibraryRepository>(
            base + "/library.json", std::make_shared<InMemoryCredentialStore>(),
            std::make_shared<InMemoryLibraryFileStore>());
        s.mounts = service;
        s.serverPinger = std::make_shared<ScriptedPinger>();
        s.activity = eventStore;
        s.eventRecorder = eventStore;
        s.clock = clock;
        s.intents = std::make_shared<MemoryIntentStore>();
        // Points at the executor's clock without owning it. The executor is declared before the
        // model and the model is reset in the destructor, so the clock outlives its user.
        s.continuousClock =
            std::shared_ptr<const Clock>(std::shared_ptr<void>(), &executor.clock());
        model = AppModel::make(executor, std::move(s));
        model->library.set(LibraryDocument({share}, {}));
        // Appends the mount that the tests remove, so the share counts as mounted from the start.
        // The temporary stream closes at the end of the statement, which puts the line in the file
        // before anything reads it.
        std::ofstream(mountTable, std::ios::app)
            << "200 27 0:77 / " << mountPoint
            << " rw,nosuid,nodev - cifs //nas/Media rw,vers=3.1.1,username=alice,uid=" << ::getuid()
            << "\n";
    }

    // The order matters: operations are cancelled and given up to ten seconds to end, then the
    // model is stopped, and the executor keeps running for a moment before and after the model is
    // released.
    ~UnmountEndToEndTest() override {
        model->cancelOperations();
        executor.runUntil([&] { return model->operationTasks.empty(); }, 10.0);
        model->stop();
        // Every worker's result arrives before the executor goes.
        executor.runUntil([] { return false; }, 0.3);
        model.reset();
        executor.runUntil([] { return false; }, 0.1);
    }

    // Returns as soon as the condition holds, and returns false if it still does not after the
    // limit of ten seconds.
    bool waitFor(const std::function<bool()>& condition) {
        return executor.runUntil(condition, 10.0);
    }

    // The kind, source and reason of every event in the activity file, in order.
    std::vector<std::string> eventsInFile() const {
        std::vector<std::string> found;
        const std::string text = fileContents(eventsFile);
        // No text means that no event has been written yet. Parsing an empty string would throw,
        // and the waits below call this before the file has its content.
        if (text.empty()) return found;
        const json::Json document = json::parse(text);
        for (const json::Json& event : document.at("events")) {
            std::string line =
                event.at("kind").get<std::string>() + " " + event.at("source").get<std::string>();
            // Only some events carry a reason, so a line has two or three words: "unmounting
            // manual", but "unmountFailed manual busy".
            if (event.contains("reason")) line += " " + event.at("reason").get<std::string>();
            found.push_back(line);
        }
        return found;
    }

    // Today: the activity log drops events older than a week.
    const double wallStart = std::floor(wallDateNow());
    ManualExecutor executor;
    std::shared_ptr<ManualReconnectClock> clock =
        std::make_shared<ManualReconnectClock>(executor.clock(), wallStart);
    // The members from here on build on each other in order: the path needs base from the base
    // class, and the store needs the path.
    std::string eventsFile = base + "/connection-events.json";
    std::shared_ptr<ConnectionEventStore> eventStore =
        std::make_shared<ConnectionEventStore>(eventsFile);
    std::shared_ptr<AppModel> model;
};

TEST_F(UnmountEndToEndTest, ABusyVolumeIsForceUnmountedOnceTheUserConfirms) {
    ASSERT_EQ(mountsInTable().size(), 1u);
    // Opening the stream is enough to create the marker that makes the tool refuse.
    std::ofstream(base + "/busy") << "";

    model->unmountShares({share});
    ASSERT_TRUE(waitFor([&] { return model->operationTasks.empty(); }));

    ASSERT_TRUE(model->forceRequest->has_value());
    ASSERT_EQ((*model->forceRequest)->records.size(), 1u);
    EXPECT_EQ((*model->forceRequest)->records.front().path, mountPoint);
    EXPECT_EQ(model->busyRequest.value(), model->forceRequest.value());
    // The refusal has to leave the mount in the table, so that there is still something to force.
    EXPECT_EQ(mountsInTable().size(), 1u);
    EXPECT_TRUE(model->operationErrors->empty());

    model->showForceConfirmation.set(true);
    model->confirmForceUnmount();
    // Relies on the confirmation having entered its task before it returned; otherwise this wait
    // would be over at once.
    ASSERT_TRUE(waitFor([&] { return model->operationTasks.empty(); }));

    EXPECT_TRUE(mountsInTable().empty());
    EXPECT_TRUE(model->mountRecords->empty());
    EXPECT_FALSE(model->notice->has_value());
    EXPECT_FALSE(model->operationCoordinator->isBusy(MountOperationKey(share)));
    // The event file is written separately from the operation, so the end of the task does not
    // mean that all four events are in it.
    ASSERT_TRUE(waitFor([&] { return eventsInFile().size() >= 4; }));
    EXPECT_EQ(eventsInFile(),
              (std::vector<std::string>{"unmounting manual", "unmountFailed manual busy",
                                        "unmounting manual", "unmounted manual"}));
}

TEST_F(UnmountEndToEndTest, DecliningFreesTheShareAndLeavesTheVolumeMounted) {
    std::ofstream(base + "/busy") << "";
    model->unmountShares({share});
    ASSERT_TRUE(waitFor([&] { return model->operationTasks.empty(); }));
    ASSERT_TRUE(model->forceRequest->has_value());
    EXPECT_TRUE(model->operationCoordinator->isBusy(MountOperationKey(share)));

    // Clearing the request is what declines it. No other call is needed for the share's lease to
    // be released.
    model->forceRequest.set(std::nullopt);
    model->showForceConfirmation.set(false);

    EXPECT_FALSE(model->operationCoordinator->isBusy(MountOperationKey(share)));
    EXPECT_EQ(mountsInTable().size(), 1u);
    // Free for the next operation.
    const std::optional<Uuid> barrier = model->placeUnmountBarrier({share});
    // A barrier can be placed only if nothing holds the share any more. It is removed again so
    // that it does not outlast the check.
    ASSERT_TRUE(barrier.has_value());
    model->operationCoordinator->removeBarrier(*barrier);
}

TEST_F(UnmountEndToEndTest, AVolumeThatIsNotBusyIsUnmountedAtOnce) {
    model->unmountShares({share});
    ASSERT_TRUE(waitFor([&] { return model->operationTasks.empty(); }));

    EXPECT_TRUE(mountsInTable().empty());
    // Without the marker file the first attempt succeeds, so no force request may appear.
    EXPECT_FALSE(model->forceRequest->has_value());
    ASSERT_TRUE(waitFor([&] { return eventsInFile().size() >= 2; }));
    EXPECT_EQ(eventsInFile(), (std::vector<std::string>{"unmounting manual", "unmounted manual"}));
}

}  // namespace
}  // namespace drivlet::testing
