// Start, load, the 4-second polling cadence, stop, lifecycle events by generation, and the hooks
// between the model and its services.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "model/model_fixture.hpp"

namespace drivlet::testing {
namespace {

using Kind = MountOperationKind;

class LifecycleTest : public ModelTest {
  protected:
    // Starts with the mount table closed and answers the reconnection controller's first read,
    // which the load waits for; returns once the polling loop's first read is waiting.
    void startUntilFirstPollingRead() {
        mounts->close();
        model->start();
        ASSERT_TRUE(waitFor([&] { return mounts->waiting() == 1; }));
        mounts->answer(0, {});
        ASSERT_TRUE(waitFor([&] { return !model->isLoading.value() && mounts->waiting() == 1; }));
    }
};

TEST_F(LifecycleTest, LoadsThenRefreshesAtOnceAndFourSecondsAfterEachRefreshEnded) {
    const Share share = makeShare("Media");
    writeLibrary({share});
    credentials->passwords[share.id] = "secret";
    startUntilFirstPollingRead();
    EXPECT_EQ(model->lifecycleGeneration, 1u);
    EXPECT_EQ(model->library->shares, std::vector<Share>{share});
    EXPECT_EQ(model->passwordIDs.value(), std::set<Uuid>{share.id});
    EXPECT_FALSE(model->notice->has_value());
    EXPECT_EQ(model->reconnection->statuses->size(), 1u);  // reconnection started
    EXPECT_EQ(lifecycle->starts, 1);
    EXPECT_EQ(model->reconnection->document().shares, std::vector<Share>{share});

    // The first polling refresh takes 3 s of virtual time.
    executor.advance(3.0);
    mounts->answer(1, {recordOf(share)});
    ASSERT_TRUE(waitFor([&] { return model->hasObservedMounts; }));
    EXPECT_EQ(model->mountRecords->size(), 1u);
    EXPECT_TRUE(model->hasMountRecord(share));

    // The next one starts 4 s after that refresh ended, not after it started.
    executor.advance(3.9);
    settle();
    EXPECT_EQ(mounts->waiting(), 0);
    executor.advance(0.1);
    ASSERT_TRUE(waitFor([&] { return mounts->waiting() == 1; }));
    mounts->answer(2, {});
    ASSERT_TRUE(waitFor([&] { return model->mountRecords->empty(); }));

    // Stopped, it polls no more.
    model->stop();
    const int reads = mounts->reads();
    executor.advance(20);
    settle();
    EXPECT_EQ(mounts->reads(), reads);
    EXPECT_FALSE(model->polling);
    EXPECT_EQ(lifecycle->stops, 1);
}

// A library that could not be read is no empty library: the start says why, keeps loading
// without reconnection, and reads the library again a look later; then it goes on as a normal
// start and the notice goes.
TEST_F(LifecycleTest, ALibraryThatCouldNotBeReadIsReadAgainAndTheStartGoesOn) {
    const Share share = makeShare("Media", "nas", "alice", true);
    writeLibrary({share});
    file->failNextRead();
    model->start();
    ASSERT_TRUE(waitFor([&] { return model->notice->has_value(); }));
    EXPECT_NE(model->notice.value()->find("Injected file read failure."), std::string::npos);
    settle();
    EXPECT_TRUE(model->isLoading.value());
    EXPECT_TRUE(model->library->shares.empty());
    EXPECT_EQ(intents->loads(), 0);  // reconnection not started
    EXPECT_TRUE(model->reconnection->statuses->empty());
    EXPECT_EQ(file->reads, 1);

    executor.advance(AppModel::unreadLibraryLookInterval);
    ASSERT_TRUE(waitFor([&] { return !model->isLoading.value() && model->hasObservedMounts; }));
    EXPECT_EQ(model->library->shares, std::vector<Share>{share});
    EXPECT_FALSE(model->notice->has_value()) << *model->notice.value();
    EXPECT_EQ(model->reconnection->statuses->size(), 1u);
    EXPECT_EQ(lifecycle->starts, 1);
    EXPECT_EQ(file->writes, 0);
}

TEST_F(LifecycleTest, PasswordQueryFailureShowsTheNoticeWithLibraryAndReconnectionInPlace) {
    const Share share = makeShare("Media");
    writeLibrary({share});
    credentials->failNext(InMemoryCredentialStore::Call::hasPassword);
    model->start();
    ASSERT_TRUE(waitFor([&] { return !model->isLoading.value(); }));
    ASSERT_TRUE(model->notice->has_value());
    EXPECT_NE(model->notice.value()->find("Injected Keychain failure."), std::string::npos);
    EXPECT_EQ(model->library->shares.size(), 1u);
    EXPECT_EQ(model->reconnection->statuses->size(), 1u);
}

// The keyring answers while reconnection starts (which waits here for its first mount read), and
// the answer is published only after reconnection has started.
TEST_F(LifecycleTest, TheKeyringIsAskedWhileReconnectionStarts) {
    const Share share = makeShare("Media");
    writeLibrary({share});
    credentials->passwords[share.id] = "secret";
    mounts->close();
    model->start();
    ASSERT_TRUE(waitFor([&] { return mounts->waiting() == 1; }));
    const std::vector<std::string> asked = {
        InMemoryCredentialStore::entry("hasPassword", share.id)};
    ASSERT_TRUE(waitFor([&] { return credentials->log()->entries() == asked; }));
    settle();
    EXPECT_TRUE(model->isLoading.value());
    EXPECT_TRUE(model->passwordIDs->empty());
    mounts->answer(0, {});
    ASSERT_TRUE(waitFor([&] { return !model->isLoading.value(); }));
    EXPECT_EQ(model->passwordIDs.value(), std::set<Uuid>{share.id});
    EXPECT_EQ(model->reconnection->statuses->size(), 1u);
    EXPECT_EQ(credentials->log()->entries(), asked);
}

// The keyring is looked at while the library is still being read, and that look answers the
// query: reading the library changes no password, so nothing is asked again share by share.
TEST_F(LifecycleTest, TheKeyringIsLookedAtWhileTheLibraryLoads) {
    const Share share = makeShare("Media");
    writeLibrary({share, makeShare("Music")});
    credentials->passwords[share.id] = "secret";
    credentials->lists = true;
    held->hold();
    model->start();
    ASSERT_TRUE(waitFor([&] { return held->waiting() == 1; }));
    ASSERT_TRUE(waitFor([&] {
        return credentials->log()->entries() == std::vector<std::string>{"savedAccounts"};
    }));
    EXPECT_TRUE(model->isLoading.value());
    held->letGo();
    ASSERT_TRUE(waitFor([&] { return !model->isLoading.value(); }));
    EXPECT_EQ(model->passwordIDs.value(), std::set<Uuid>{share.id});
    EXPECT_EQ(credentials->log()->entries(), std::vector<std::string>{"savedAccounts"});
}

// An empty library has no share to look for, so its start does not wait for the keyring's
// listing, however long the keyring takes.
TEST_F(LifecycleTest, AnEmptyLibraryIsReadyWithoutWaitingForTheKeyring) {
    credentials->lists = true;
    auto gate = std::make_shared<std::promise<void>>();
    credentials->afterLook = [opened = gate->get_future().share()] { opened.wait(); };
    model->start();
    ASSERT_TRUE(waitFor([&] { return !model->isLoading.value(); }));
    EXPECT_TRUE(model->passwordIDs->empty());
    EXPECT_FALSE(model->notice->has_value());
    gate->set_value();
}

// A keyring that does not answer by the deadline holds up the start no longer: the model is
// ready, says once that saved passwords are unchecked, lets no share count as lacking its
// password, and takes the keyring's answer when it comes.
TEST_F(LifecycleTest, AKeyringThatDoesNotAnswerByTheDeadlineIsWaitedForNoLonger) {
    const Share share = makeShare("Media");
    const Share other = makeShare("Music");
    writeLibrary({share, other});
    credentials->passwords[share.id] = "secret";
    credentials->lists = true;
    auto gate = std::make_shared<std::promise<void>>();
    credentials->afterLook = [opened = gate->get_future().share()] { opened.wait(); };
    auto log = std::make_shared<platform::RecordingLogSink>();
    model->keyringLog = platform::UnifiedLog("local.pondrix.Pondrix", "keyring", log);
    model->savedPasswordDeadline = 0.3;
    const auto began = std::chrono::steady_clock::now();
    startAndLoad();
    EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(300));
    EXPECT_TRUE(model->savedPasswordsUnchecked);
    EXPECT_EQ(model->notice.value(),
              "Saved passwords could not be checked yet: the keyring did not answer in time.");
    EXPECT_EQ(log->count(platform::LogLevel::notice,
                         "saved passwords could not be checked yet: no_answer"),
              1u);
    EXPECT_TRUE(model->passwordIDs->empty());
    EXPECT_FALSE(model->needsPassword(share));
    EXPECT_FALSE(model->needsPassword(other));

    gate->set_value();
    ASSERT_TRUE(waitFor([&] { return !model->savedPasswordsUnchecked; }));
    EXPECT_EQ(model->passwordIDs.value(), std::set<Uuid>{share.id});
    EXPECT_FALSE(model->notice->has_value());
    EXPECT_FALSE(model->needsPassword(share));
    EXPECT_TRUE(model->needsPassword(other));
    EXPECT_EQ(log->count(platform::LogLevel::notice, "saved passwords checked"), 1u);
    EXPECT_EQ(credentials->log()->entries(), std::vector<std::string>{"savedAccounts"});
}

// A listing that failed at start is asked again by the first mount that needs a password, which
// goes ahead instead of being refused for want of one; a second failure says nothing new.
TEST_F(LifecycleTest, AFailedListingIsAskedAgainByTheNextMountThatNeedsAPassword) {
    const Share share = makeShare("Media");
    writeLibrary({share});
    credentials->passwords[share.id] = "secret";
    credentials->lists = true;
    credentials->afterLook = [] { throw InjectedFailure("Injected Keychain failure."); };
    auto log = std::make_shared<platform::RecordingLogSink>();
    model->keyringLog = platform::UnifiedLog("local.pondrix.Pondrix", "keyring", log);
    startAndLoad();
    EXPECT_TRUE(model->savedPasswordsUnchecked);
    EXPECT_EQ(model->notice.value(),
              "Saved passwords could not be checked yet: Injected Keychain failure.");
    EXPECT_TRUE(model->passwordIDs->empty());

    // Asked again and failing again: still unchecked, said once.
    credentials->afterLook = [] { throw InjectedFailure("Injected Keychain failure."); };
    EXPECT_TRUE(model->shouldAttemptMount(share));
    ASSERT_TRUE(waitFor([&] { return !model->isAskingForSavedPasswords(); }));
    EXPECT_EQ(credentials->log()->entries().size(), 2u);
    EXPECT_TRUE(model->savedPasswordsUnchecked);
    EXPECT_FALSE(model->operationErrors->contains(share.id));
    EXPECT_EQ(log->lines().size(), 1u);

    // The keyring answers again: the next mount's question is answered.
    EXPECT_TRUE(model->shouldAttemptMount(share));
    ASSERT_TRUE(waitFor([&] { return !model->savedPasswordsUnchecked; }));
    EXPECT_EQ(model->passwordIDs.value(), std::set<Uuid>{share.id});
    EXPECT_FALSE(model->notice->has_value());
    EXPECT_EQ(credentials->log()->entries(),
              (std::vector<std::string>{"savedAccounts", "savedAccounts", "savedAccounts"}));
}

TEST_F(LifecycleTest, LoadCancelledAfterTheLibraryReadPublishesNothing) {
    writeLibrary({makeShare("Media")});
    held->hold();
    model->start();
    ASSERT_TRUE(waitFor([&] { return held->waiting() == 1; }));
    model->stop();
    held->letGo();
    settle();
    EXPECT_TRUE(model->isLoading.value());
    EXPECT_TRUE(model->library->shares.empty());
    EXPECT_EQ(intents->loads(), 0);
    EXPECT_EQ(lifecycle->starts, 0);
    EXPECT_EQ(mounts->reads(), 0);
}

TEST_F(LifecycleTest, StartAndStopTwice) {
    startAndLoad();
    const TaskHandle polling = model->polling;
    model->start();
    EXPECT_EQ(model->polling, polling);
    EXPECT_EQ(model->lifecycleGeneration, 1u);

    model->stop();
    const auto refresh = model->refreshGeneration;
    model->stop();
    EXPECT_EQ(model->lifecycleGeneration, 3u);
    EXPECT_EQ(model->refreshGeneration, refresh + 1);
    EXPECT_EQ(model->discardedRefreshGeneration, model->refreshGeneration);
    EXPECT_FALSE(model->polling);
    settle();
    EXPECT_TRUE(polling.done());

    // A later start runs a new polling loop of a new generation.
    model->start();
    EXPECT_EQ(model->lifecycleGeneration, 4u);
    ASSERT_TRUE(waitFor([&] { return lifecycle->starts == 2; }));
}

TEST_F(LifecycleTest, LifecycleEventsOfAnOldGenerationAreDropped) {
    writeLibrary({makeShare("Media", "nas", "alice", true)});
    startAndLoad();
    ASSERT_TRUE(lifecycle->handler);
    const auto oldHandler = lifecycle->handler;
    settle();

    // An event of the current generation reaches the controller, which reads the table again.
    int reads = mounts->reads();
    oldHandler(ReconnectLifecycleEvent::wake());
    ASSERT_TRUE(waitFor([&] { return mounts->reads() > reads; }));

    model->stop();
    model->start();
    ASSERT_TRUE(waitFor([&] { return lifecycle->starts == 2 && model->hasObservedMounts; }));
    settle();
    reads = mounts->reads();
    oldHandler(ReconnectLifecycleEvent::network(true));
    model->handleLifecycleEvent(ReconnectLifecycleEvent::wake(), 1);
    settle();
    EXPECT_EQ(mounts->reads(), reads);

    lifecycle->handler(ReconnectLifecycleEvent::network(true));
    ASSERT_TRUE(waitFor([&] { return mounts->reads() > reads; }));
}

TEST_F(ModelTest, OperationsOnTheCoordinatorShowAsActiveIdentities) {
    const Share media = makeShare("Media", "NAS", "Office\\Alice");
    const Share photos = makeShare("Photos");
    model->library.set(LibraryDocument({media, photos}, {}));
    int announcements = 0;
    Connection connection = model->objectWillChange.connect([&] { ++announcements; });

    const auto lease =
        model->operationCoordinator->acquire({MountOperationKey(media)}, Kind::manualMount);
    ASSERT_TRUE(lease);
    const std::string key = std::string("nas") + '\0' + "media" + '\0' + "office;alice";
    EXPECT_EQ(model->activeIdentities.value(), std::set<std::string>{key});
    EXPECT_GE(announcements, 2);  // the field, then once more
    EXPECT_EQ(model->menuBarSymbolName(), "externaldrive.badge.timemachine");

    model->operationCoordinator->release(*lease);
    EXPECT_TRUE(model->activeIdentities->empty());
    EXPECT_EQ(model->menuBarSymbolName(), "externaldrive");

    const auto barrier = model->operationCoordinator->placeBarrier({MountOperationKey(photos)});
    ASSERT_TRUE(barrier);
    EXPECT_EQ(model->activeIdentities->size(), 1u);
    model->operationCoordinator->removeBarrier(*barrier);
    EXPECT_TRUE(model->activeIdentities->empty());
}

TEST_F(ModelTest, ClearingTheForceRequestReleasesTheRetainedLeases) {
    const Share media = makeShare("Media");
    const auto lease =
        model->operationCoordinator->acquire({MountOperationKey(media)}, Kind::forceUnmount);
    ASSERT_TRUE(lease);
    model->forceLeases.push_back(*lease);

    model->forceRequest.set(ForceUnmountRequest{Uuid::random(), {recordOf(media)}});
    EXPECT_EQ(model->forceLeases.size(), 1u);
    EXPECT_TRUE(model->operationCoordinator->isBusy(MountOperationKey(media)));

    model->forceRequest.set(std::nullopt);
    EXPECT_TRUE(model->forceLeases.empty());
    EXPECT_FALSE(model->operationCoordinator->isBusy(MountOperationKey(media)));
}

TEST_F(ModelTest, TheControllerMayMountOnlyWhileNoUpdateInstallsAndTheModelLives) {
    const Share media = makeShare("Media");
    EXPECT_TRUE(model->reconnection->canMountShare(media));
    model->isInstallingUpdate.set(true);
    EXPECT_FALSE(model->reconnection->canMountShare(media));
    EXPECT_FALSE(model->canMountShare(media));
    model->isInstallingUpdate.set(false);

    auto gate = model->reconnection->canMountShare;
    auto controller = model->reconnection;
    model->stop();
    model.reset();
    EXPECT_FALSE(gate(media));
    model = AppModel::make(executor, services());  // for the fixture's teardown
}

TEST_F(ModelTest, CancelOperationsCancelsEveryRunningOperationWhichThenRemovesItself) {
    auto waitForever = [](std::shared_ptr<const Clock> clock) -> Task<> {
        auto pause = sleep(*clock, 1000);
        co_await pause;
    };
    model->isLoading.set(false);
    EXPECT_TRUE(model->isSafeToInstallUpdate());
    model->runOperation(waitForever(model->continuousClock()));
    model->runOperation(waitForever(model->continuousClock()));
    EXPECT_EQ(model->operationTasks.size(), 2u);
    EXPECT_FALSE(model->isSafeToInstallUpdate());
    executor.runUntilIdle();
    EXPECT_EQ(model->operationTasks.size(), 2u);
    model->cancelOperations();
    executor.runUntilIdle();
    EXPECT_TRUE(model->operationTasks.empty());
}

}  // namespace
}  // namespace drivlet::testing
