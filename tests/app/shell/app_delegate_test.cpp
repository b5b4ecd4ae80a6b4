/*
 * Checks what the app delegate does at launch, for opened URLs, at quit and around an update, over
 * a test-host model whose executor the tests run by hand. The delegate reaches the model, the
 * updater and the start flag through its collaborators, and the fixture's versions count or record
 * the calls, so one start can be told from two. A start sets the flag, starts the model, installs
 * the quit and installation hooks, and makes a standard updater if the feed is acceptable. The
 * last tests call the installation hooks themselves and watch automatic reconnection fall silent
 * and come back.
 */
#include "app/shell/app_delegate.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/base64.hpp"
#include "base/manual_executor.hpp"
#include "library/library_document_codec.hpp"
#include "model/composition_root.hpp"
#include "platform/update/release_updater.hpp"
#include "support/temporary_folder.hpp"

namespace drivlet {
namespace {

using testing::TemporaryFolder;

// Sets an environment variable for one scope and puts the previous value back.
class ScopedVariable {
  public:
    ScopedVariable(const char* name, const char* value) : name_(name) {
        // The old value is copied into a string because the pointer from getenv may stop being
        // valid once the variable is changed.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedVariable() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

  private:
    // Only the pointer is kept, so the name must outlive the object; the tests pass string
    // literals.
    const char* name_;
    // Empty when the variable was not set, which is different from set to an empty string: the
    // destructor removes the variable in the first case and writes the empty value back in the
    // second.
    std::optional<std::string> old_;
};

// An updater that says it can check and does nothing when asked to, enough to see whether one was
// made and kept.
class FakeUpdater final : public platform::SoftwareUpdater {
  public:
    bool canCheckForUpdates() const override { return true; }
    void checkForUpdates() override {}
};

// Configuration for an update controller with the given feed. The key is the same 32 bytes in
// base64 every time, so a difference between two feeds' results comes from the feed alone.
json::Json configuredFeed(std::string feed) {
    json::Json info = json::Json::object();
    info[platform::kReleaseFeedURLKey] = std::move(feed);
    info[platform::kReleasePublicKeyKey] = base64Encoded(std::string(32, '\x5a'));
    return info;
}

// The random id keeps shares apart, and the final true turns on automatic reconnection, which the
// installation tests depend on.
Share autoShare(std::string name) {
    return Share(Uuid::random(), name, "nas", name, "alice", name, true);
}

// The delegate over a test-host model on a manual executor, with every collaborator counted.
class DelegateTest : public ::testing::Test {
  protected:
    // With the default empty configuration there is no feed, so tests that need an updater pass
    // one here or replace the controller before they make a delegate.
    explicit DelegateTest(json::Json info = json::Json::object()) {
        updaterSlot.emplace(std::move(info));
        // The clock is passed as a shared pointer that owns nothing: it neither deletes the
        // executor's clock nor keeps it alive. The executor must therefore outlive the graph,
        // which it does by being declared before it.
        graph = makeTestHostGraph(
            executor, folder.path().string(),
            std::shared_ptr<const Clock>(std::shared_ptr<void>(), &executor.clock()));
    }

    ~DelegateTest() override {
        graph.model->stop();
        // The condition is never true, so this runs the executor for the whole 0.05 seconds and
        // lets work that the stop leaves behind finish while the graph and the executor still
        // exist.
        executor.runUntil([] { return false; }, 0.05);
    }

    // The callbacks hold the fixture's address and look up its members when called, so a delegate
    // made from them must not outlive the fixture. Delegates from several calls share one
    // `started` flag, which stands in for the flag of the process.
    AppDelegate::Collaborators collaborators() {
        AppDelegate::Collaborators c;
        c.model = [this] {
            ++modelCalls;
            return graph.model;
        };
        c.updater = [this]() -> UpdateController& {
            ++updaterCalls;
            return updater();
        };
        c.makeStandardUpdater = [this](UpdateController& owner) {
            // The delegate must hand over the controller it was given, not a copy.
            EXPECT_EQ(&owner, &updater());
            ++standardUpdaters;
            return std::make_shared<FakeUpdater>();
        };
        c.handleControlURL = [this](AppModel& model, const std::string& url) {
            EXPECT_EQ(&model, graph.model.get());
            urls.push_back(url);
        };
        c.isRunningUnitTests = [this] { return testHost; };
        c.hasStartedServices = &started;
        return c;
    }

    // Writes the library file the model will load, so it has to run before the services start. The
    // folder may not exist yet and is created first.
    void writeLibrary(std::vector<Share> shares) {
        std::filesystem::create_directories(std::filesystem::path(graph.libraryURL).parent_path());
        std::ofstream(graph.libraryURL)
            << LibraryDocumentCodec::encode(LibraryDocument(std::move(shares), {}));
    }

    // Gives up only on a fault: a minute, far beyond what the work takes on a loaded machine.
    bool waitFor(const std::function<bool()>& condition) {
        return executor.runUntil(condition, 60.0);
    }

    TemporaryFolder folder{"drivlet-delegate"};
    ManualExecutor executor;
    AppModelGraph graph;
    // Optional so that a test can build the controller again with another configuration. That
    // destroys the old one, so references obtained earlier from updater() are no longer valid.
    std::optional<UpdateController> updaterSlot;
    UpdateController& updater() { return *updaterSlot; }
    bool testHost = false;
    bool started = false;
    int modelCalls = 0;
    int updaterCalls = 0;
    int standardUpdaters = 0;
    std::vector<std::string> urls;
};

TEST_F(DelegateTest, ThreeEntryPointsStartTheModelOnceAndInstallTheHooksOnce) {
    AppDelegate delegate(collaborators());
    delegate.applicationDidFinishLaunching();
    EXPECT_TRUE(started);
    EXPECT_TRUE(graph.model->polling) << "the model must be started";
    ASSERT_TRUE(delegate.onQuit);
    EXPECT_EQ(updaterCalls, 1);

    // Stopped behind the delegate's back: a second effective start would start it again.
    graph.model->stop();
    bool sentinelCalled = false;
    // The two hooks are replaced with ones that can be recognised. A second installation would
    // overwrite them, and the checks on `sentinelCalled` and isSafeToInstall() below would then
    // fail.
    delegate.onQuit = [&] { sentinelCalled = true; };
    updater().isSafeToInstall = [] { return false; };

    // The main window's and the menu's start tasks arrive later, and a second delegate (the
    // flag is the process's, not the delegate's) finds the work done too.
    delegate.startServices();
    delegate.startServices();
    AppDelegate another(collaborators());
    another.startServices();

    EXPECT_FALSE(graph.model->polling) << "start must run once per process";
    EXPECT_EQ(updaterCalls, 1) << "the hooks must be installed once";
    EXPECT_FALSE(updater().isSafeToInstall()) << "the hooks were installed a second time";
    delegate.applicationWillTerminate();
    EXPECT_TRUE(sentinelCalled);
    // The second delegate found the flag set and installed nothing, so only the delegate that did
    // the start has a quit hook.
    EXPECT_FALSE(another.onQuit);
}

TEST_F(DelegateTest, QuitHookStopsTheModelAndTerminationWithoutStartDoesNothing) {
    AppDelegate idle(collaborators());
    idle.applicationWillTerminate();  // no hook yet: nothing happens

    AppDelegate delegate(collaborators());
    delegate.startServices();
    ASSERT_TRUE(graph.model->polling);
    const auto generation = graph.model->lifecycleGeneration;
    graph.model->stop();  // the menu's quit item stops first
    delegate.applicationWillTerminate();
    EXPECT_FALSE(graph.model->polling);
    // Each stop raises the generation by one, even when the model is already stopped: from n, the
    // menu's stop gives n + 1 and the termination hook's gives n + 2.
    EXPECT_EQ(graph.model->lifecycleGeneration, generation + 2) << "termination stops again";
    EXPECT_FALSE(delegate.applicationShouldTerminateAfterLastWindowClosed());
}

TEST(UnitTestHostTest, OnlyTheExactValueOneOrTheFrameworkVariableMarksATestHost) {
    // Removed for the whole test, since its mere presence would make each case below come out as a
    // test host.
    ScopedVariable framework("XCTestConfigurationFilePath", nullptr);
    const struct {
        const char* value;
        // Only the exact text "1" counts. The cases with a space rule out trimming, "11" rules out
        // a comparison of the first character, and "true" rules out other ways of saying yes.
        bool testHost;
    } cases[] = {{"1", true},   {nullptr, false}, {"0", false},    {"", false},
                 {" 1", false}, {"1 ", false},    {"true", false}, {"11", false}};
    for (const auto& c : cases) {
        ScopedVariable flag("PONDRIX_UNIT_TESTS", c.value);
        EXPECT_EQ(isRunningUnitTests(), c.testHost) << (c.value ? c.value : "(unset)");
    }
    ScopedVariable flag("PONDRIX_UNIT_TESTS", "0");
    ScopedVariable set("XCTestConfigurationFilePath", "");
    EXPECT_TRUE(isRunningUnitTests()) << "the framework's variable counts whatever its value";
}

TEST_F(DelegateTest, InATestHostNoEntryPointStartsAnything) {
    ScopedVariable flag("PONDRIX_UNIT_TESTS", "1");
    ScopedVariable framework("XCTestConfigurationFilePath", nullptr);
    auto c = collaborators();
    // Uses the real check in place of the fixture's, so the environment variables set above
    // decide.
    c.isRunningUnitTests = isRunningUnitTests;
    // The feed is one that would otherwise get an updater, so its absence below is due to the test
    // host and not to the configuration.
    updaterSlot.emplace(configuredFeed("https://updates.example.com/feed.json"));
    AppDelegate delegate(std::move(c));
    delegate.applicationDidFinishLaunching();
    delegate.startServices();
    EXPECT_FALSE(started) << "a test host never sets the flag";
    EXPECT_FALSE(graph.model->polling);
    EXPECT_FALSE(delegate.onQuit);
    EXPECT_FALSE(updater().standard);
    EXPECT_EQ(standardUpdaters, 0);
    EXPECT_FALSE(updater().isAvailable.value());
}

TEST_F(DelegateTest, OpenedURLsReachTheModelInOrderAndAnEmptyListDoesNothing) {
    AppDelegate delegate(collaborators());
    delegate.openURLs({});
    // For an empty list the delegate does not even ask for the model.
    EXPECT_EQ(modelCalls, 0);
    delegate.openURLs({"drivlet://connect?share=B", "drivlet://connect?share=A"});
    delegate.openURLs({"https://example.com/"});
    // The web address is passed on like the others: the delegate does not sort URLs by scheme but
    // leaves that to the handler.
    EXPECT_EQ(urls,
              (std::vector<std::string>{"drivlet://connect?share=B", "drivlet://connect?share=A",
                                        "https://example.com/"}));
    EXPECT_FALSE(started) << "opening URLs does not start the services";
}

struct FeedCase {
    const char* feed;
    bool available;
};

class DelegateFeedTest : public DelegateTest, public ::testing::WithParamInterface<FeedCase> {
  protected:
    // The parameter is static and set before the fixture is constructed, so it can already be used
    // to configure the base class.
    DelegateFeedTest() : DelegateTest(configuredFeed(GetParam().feed)) {}
};

TEST_P(DelegateFeedTest, StartsTheUpdaterOnlyForASecureFeed) {
    AppDelegate delegate(collaborators());
    delegate.startServices();
    EXPECT_EQ(static_cast<bool>(updater().standard), GetParam().available);
    EXPECT_EQ(updater().isAvailable.value(), GetParam().available);
    EXPECT_EQ(standardUpdaters, GetParam().available ? 1 : 0);
}

// One feed with https and a host is accepted. The others each break one condition: plain http, no
// host, and a user name and password in the address.
INSTANTIATE_TEST_SUITE_P(Feeds, DelegateFeedTest,
                         ::testing::Values(FeedCase{"https://updates.example.com/feed.json", true},
                                           FeedCase{"http://updates.example.com/feed.json", false},
                                           FeedCase{"https:///feed.json", false},
                                           FeedCase{"https://me:pw@updates.example.com/", false}));

TEST_F(DelegateTest, AnUpdaterThatCannotBeMadeLeavesUpdatesUnavailable) {
    updaterSlot.emplace(configuredFeed("https://updates.example.com/feed.json"));
    auto c = collaborators();
    // The feed itself is acceptable, so the start gets as far as asking for an updater and
    // receives none.
    c.makeStandardUpdater = [](UpdateController&) { return nullptr; };
    AppDelegate delegate(std::move(c));
    delegate.startServices();
    EXPECT_FALSE(updater().standard);
    EXPECT_FALSE(updater().isAvailable.value());
    EXPECT_TRUE(graph.model->polling) << "the rest of the start goes on";
}

TEST_F(DelegateTest, AStandardUpdaterAlreadyThereIsKept) {
    updaterSlot.emplace(configuredFeed("https://updates.example.com/feed.json"));
    auto existing = std::make_shared<FakeUpdater>();
    updater().standard = existing;
    AppDelegate delegate(collaborators());
    delegate.startServices();
    EXPECT_EQ(updater().standard, existing);
    EXPECT_EQ(standardUpdaters, 0);
    // The start neither makes an updater nor marks updates as available when one is already in
    // place.
    EXPECT_FALSE(updater().isAvailable.value());
}

// The installation hooks over a started model whose library has two shares that reconnect
// automatically.
class InstallationHooksTest : public DelegateTest {
  protected:
    // The order matters: the library is written before the start that loads it, and the tests
    // begin only when it is loaded, the mounts have been seen and both shares have a reconnection
    // status.
    void SetUp() override {
        first = autoShare("Media");
        second = autoShare("Backups");
        writeLibrary({first, second});
        delegate.emplace(collaborators());
        delegate->startServices();
        ASSERT_TRUE(waitFor([&] {
            return !graph.model->isLoading.value() && graph.model->hasObservedMounts &&
                   graph.model->reconnection->statuses->size() == 2;
        }));
        ASSERT_TRUE(waitFor([&] { return updater().isSafeToInstall(); }));
        // Connected only now, so the announcements made while starting are not in the count.
        changes = graph.model->objectWillChange.connect([this] { ++announced; });
    }

    bool bothOff() const {
        const auto& statuses = graph.model->reconnection->statuses.value();
        // The size is checked first because at() throws for an id that has no status yet.
        return statuses.size() == 2 && statuses.at(first.id) == ReconnectStatus::off() &&
               statuses.at(second.id) == ReconnectStatus::off();
    }

    // Looks at the library document and not at the statuses: during an installation the statuses
    // go to off while the stored choice must stay on.
    bool documentKeepsUserChoices() const {
        const auto& shares = graph.model->reconnection->document().shares;
        return shares.size() == 2 && shares[0].autoReconnect && shares[1].autoReconnect;
    }

    Share first;
    Share second;
    std::optional<AppDelegate> delegate;
    Connection changes;
    int announced = 0;
};

TEST_F(InstallationHooksTest, AHeldLeaseRefusesTheInstallationAndDeliversNothing) {
    const auto before = graph.model->reconnection->statuses.value();
    ASSERT_FALSE(bothOff());
    const auto lease = graph.model->operationCoordinator->acquire(
        {graph.model->operationKey(first)}, MountOperationKind::manualMount);
    ASSERT_TRUE(lease);
    EXPECT_FALSE(updater().isSafeToInstall());
    // Begin has to refuse by itself; it may not rely on the caller having asked isSafeToInstall()
    // first.
    EXPECT_FALSE(updater().beginInstallation());
    // Gives a wrongly queued status change the time to arrive, so that the comparison below can
    // catch it.
    executor.runUntil([] { return false; }, 0.05);
    EXPECT_FALSE(graph.model->isInstallingUpdate.value());
    EXPECT_EQ(graph.model->reconnection->statuses.value(), before) << "nothing was delivered";
    graph.model->operationCoordinator->release(*lease);
}

TEST_F(InstallationHooksTest, BeginSilencesReconnectionAndCancelBringsItBackOnce) {
    ASSERT_FALSE(bothOff());
    ASSERT_TRUE(updater().beginInstallation());
    EXPECT_TRUE(graph.model->isInstallingUpdate.value());
    // The statuses change through work on the executor, so they are waited for, whereas the
    // installation flag is set by the time begin returns.
    EXPECT_TRUE(waitFor([&] { return bothOff(); }));
    EXPECT_TRUE(documentKeepsUserChoices()) << "the stored library keeps the user's choices";
    EXPECT_FALSE(updater().isSafeToInstall()) << "an installation under way is not safe";

    updater().cancelInstallation();
    EXPECT_FALSE(graph.model->isInstallingUpdate.value());
    // bothOff() is also false for an empty map, so the statuses must be there as well before
    // reconnection counts as back.
    EXPECT_TRUE(
        waitFor([&] { return !graph.model->reconnection->statuses->empty() && !bothOff(); }));
    EXPECT_TRUE(documentKeepsUserChoices());
    EXPECT_TRUE(waitFor([&] { return updater().isSafeToInstall(); }));

    const int announcedBefore = announced;
    const auto statuses = graph.model->reconnection->statuses.value();
    // With no installation under way, this must neither announce a change nor set reconnection
    // going again.
    updater().cancelInstallation();
    executor.runUntil([] { return false; }, 0.05);
    EXPECT_FALSE(graph.model->isInstallingUpdate.value());
    EXPECT_EQ(announced, announcedBefore) << "a second cancel must do nothing";
    EXPECT_EQ(graph.model->reconnection->statuses.value(), statuses);
}

}  // namespace
}  // namespace drivlet
