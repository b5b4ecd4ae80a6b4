// The diagnostics report over the application model itself: what it reads of the model's
// published library, mount records, activity log and helper controller.

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <condition_variable>
#include <mutex>
#include <sstream>

#include "model/diagnostics_report.hpp"
#include "model/model_fixture.hpp"
#include "mount/folders/disabled_mount_folder_helper_manager.hpp"
#include "platform/settings/user_defaults.hpp"

namespace drivlet::testing {
namespace {

// Builds a real AppModel around test services, sets its published library, mount records or helper
// state by hand, and checks the report text that comes out. The activity double notes each share
// it is asked about and then waits while it is held, so a test can stop a report in the middle of
// a fetch. Everything the double shares between the test and the fetching thread, except its
// script of events, is guarded by one mutex. A test that fills the script does so before the
// report starts.
class CountingActivity final : public ShareActivityServing {
  public:
    std::map<Uuid, std::vector<ConnectionEvent>> events;

    std::vector<ConnectionEvent> fetchEvents(const Uuid& shareID) override {
        std::unique_lock lock(mutex_);
        fetched_.push_back(shareID);
        // Counted under the lock that wait() gives up, so a caller who reads 1 knows the share is
        // noted and the fetch has reached its wait.
        ++waiting_;
        // With nothing held the predicate is true at once and the fetch runs through; while held
        // it also sends spurious wake-ups back to sleep.
        wake_.wait(lock, [&] { return !held_; });
        --waiting_;
        const auto found = events.find(shareID);
        return found == events.end() ? std::vector<ConnectionEvent>{} : found->second;
    }
    void clearEvents(const Uuid&) override {}
    std::optional<std::string> currentWarning() override { return std::nullopt; }
    void resetStore() override {}

    std::vector<Uuid> fetched() const {
        std::lock_guard lock(mutex_);
        return fetched_;
    }
    // Fetches wait until letGo().
    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void letGo() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        wake_.notify_all();
    }
    int waiting() const {
        std::lock_guard lock(mutex_);
        return waiting_;
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Uuid> fetched_;
    bool held_ = false;
    int waiting_ = 0;
};

class DiagnosticsReportOverModel : public ModelTest {};

TEST_F(DiagnosticsReportOverModel, ReadsTheModelsLibraryMountsAndActivity) {
    struct utsname names {};
    ASSERT_EQ(uname(&names), 0);
    const Share mounted = makeShare("alpha");
    Share guest = makeShare("beta", "nas2");
    guest.connectAs = ShareConnectAs::guest;

    auto log = std::make_shared<CountingActivity>();
    ConnectionEvent event;
    event.id = Uuid::random();
    event.shareID = guest.id;
    // Dates count seconds from the start of 2001 in UTC, so 60 prints as 00:01:00.
    event.date = 60;
    event.kind = ConnectionEvent::Kind::mountFailed;
    event.reason = ConnectionEventReason::serverUnavailable;
    log->events[guest.id] = {event};

    AppModel::Services s = services();
    s.activity = log;
    const std::shared_ptr<AppModel> own = AppModel::make(executor, s);
    own->library.set(LibraryDocument({mounted, guest}, {ShareGroup{Uuid::random(), "g", {}}}));
    own->mountRecords.set({recordOf(mounted)});

    const std::string report = run(DiagnosticsReport::make(own, 120));
    EXPECT_EQ(log->fetched(), (std::vector<Uuid>{mounted.id, guest.id}));
    // Only the end of the report is compared as a whole, with product and machine name taken from
    // the running computer. The Generated line is checked on its own, 120 s giving 00:02:00.
    const std::string expectedTail =
        "Computer: " + platform::LiveSystemFacts().productName().value_or("unknown") + ", " +
        names.machine +
        "\n"
        "Mount folder helper: unavailable in this copy; version not applicable\n"
        "Volume names: not supported on this computer\n"
        "Update feed: not recorded\n"
        "Shares: 2\n"
        "Groups: 1\n"
        "\n"
        "Share status\n"
        "share 1: mounted, volume-name off, mount-at default\n"
        "share 2: not mounted, volume-name off, mount-at default, connect-as guest\n"
        "\n"
        "Recent connection events (newest first, up to 20)\n"
        "2001-01-01T00:01:00Z share 2 mountFailed code=serverUnavailable\n";
    ASSERT_GE(report.size(), expectedTail.size());
    EXPECT_EQ(report.substr(report.size() - expectedTail.size()), expectedTail) << report;
    EXPECT_NE(report.find("Generated: 2001-01-01T00:02:00Z\n"), std::string::npos);
    own->stop();
}

TEST_F(DiagnosticsReportOverModel, ReadsTheHelperControllersPublishedState) {
    AppModel::Services s = services();
    s.mountFolderHelper = MountFolderHelperController::create(
        executor, std::make_shared<DisabledMountFolderHelperManager>(),
        std::make_shared<platform::MemoryUserDefaults>());
    const std::shared_ptr<AppModel> own = AppModel::make(executor, s);
    // Set by hand after the model is built, so the text can come only from values the report reads
    // when it runs.
    own->mountFolderHelper->state.set(MountFolderHelperState::requiresApproval);
    own->mountFolderHelper->version.set(MountFolderHelperVersionState::current("2.0.1"));

    const std::string report = run(DiagnosticsReport::make(own, 0));
    EXPECT_NE(report.find("\nMount folder helper: waiting for approval; version "
                          "2.0.1, protocol matches\n"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("\nShares: 0\n"), std::string::npos) << report;
    own->stop();
}

TEST_F(DiagnosticsReportOverModel, EndsAsCancelledWhenTheModelIsGoneBeforeTheLastAnswer) {
    auto log = std::make_shared<CountingActivity>();
    log->hold();
    AppModel::Services s = services();
    s.activity = log;
    std::shared_ptr<AppModel> own = AppModel::make(executor, s);
    own->library.set(LibraryDocument({makeShare("alpha")}, {}));

    const TaskHandle handle = spawn(executor, DiagnosticsReport::make(own, 0));
    // The model may go only once the fetch is parked; earlier, the report might not have begun to
    // wait.
    ASSERT_TRUE(waitFor([&] { return log->waiting() == 1; }));
    own->stop();
    // A report that kept the model alive across its wait would still own it here, and expired()
    // would be false.
    const std::weak_ptr<AppModel> gone = own;
    own.reset();
    ASSERT_TRUE(gone.expired());
    // Released only after the model is gone, so the report resumes to find nothing left to read
    // and must end with CancellationError rather than a partial text.
    log->letGo();
    ASSERT_TRUE(waitFor([&] { return handle.done(); }));
    EXPECT_THROW(std::rethrow_exception(handle.error()), CancellationError);
}

}  // namespace
}  // namespace drivlet::testing
