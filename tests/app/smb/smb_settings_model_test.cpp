#include "app/smb/smb_settings_model.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "app/smb/printing.hpp"
#include "app/smb/smb_preferences_error.hpp"
#include "base/manual_executor.hpp"

namespace drivlet {
namespace {

using Choice = SMBPreferenceChoice;
using Source = SMBPreferenceSource;
using Case = SMBPreferencesError::Case;

SMBPreferencesSnapshot snapshotWith(SMBPreferences account,
                                    Source multichannel = Source::accountDefault,
                                    Source preferWired = Source::accountDefault) {
    SMBPreferencesSnapshot snapshot;
    snapshot.account = account;
    snapshot.fingerprint = "absent:absent";
    snapshot.multichannel = {account.multichannel, multichannel};
    snapshot.preferWired = {account.preferWired, preferWired};
    return snapshot;
}

// Answers each operation with the next scripted outcome; an operation may be held until the
// test lets it go.
class ScriptedStore : public SMBPreferencesStore {
  public:
    using Outcome = std::variant<SMBPreferencesSnapshot, Case>;

    ScriptedStore() : SMBPreferencesStore("/nonexistent/u", "/nonexistent/g", "/nonexistent/b") {}

    void script(Outcome outcome) {
        std::lock_guard lock(mutex_);
        outcomes_.push_back(std::move(outcome));
    }
    // The next operation waits until the returned promise is fulfilled.
    std::shared_ptr<std::promise<void>> holdNext() {
        std::lock_guard lock(mutex_);
        gate_ = std::make_shared<std::promise<void>>();
        return gate_;
    }

    std::atomic<int> loads{0}, applies{0}, restores{0};
    std::optional<SMBPreferences> lastApplied;

  protected:
    SMBPreferencesSnapshot loadNow(const std::optional<std::string>&) override {
        ++loads;
        return next();
    }
    SMBPreferencesSnapshot applyNow(const SMBPreferences& preferences,
                                    const SMBPreferencesSnapshot&) override {
        ++applies;
        lastApplied = preferences;
        return next();
    }
    SMBPreferencesSnapshot restorePreviousNow(const SMBPreferencesSnapshot&) override {
        ++restores;
        return next();
    }

  private:
    SMBPreferencesSnapshot next() {
        std::shared_ptr<std::promise<void>> gate;
        Outcome outcome;
        {
            std::lock_guard lock(mutex_);
            gate.swap(gate_);
            if (outcomes_.empty()) throw SMBPreferencesError(Case::writeFailed);
            outcome = outcomes_.front();
            outcomes_.pop_front();
        }
        if (gate) gate->get_future().wait();
        if (auto* errorCase = std::get_if<Case>(&outcome)) throw SMBPreferencesError(*errorCase);
        return std::get<SMBPreferencesSnapshot>(outcome);
    }

    std::mutex mutex_;
    std::deque<Outcome> outcomes_;
    std::shared_ptr<std::promise<void>> gate_;
};

class SMBSettingsModelTest : public ::testing::Test {
  protected:
    void run(Task<void> task) {
        auto handle = spawn(executor, std::move(task));
        ASSERT_TRUE(executor.runUntil([&] { return handle.done(); }));
    }

    ManualExecutor executor;
    std::shared_ptr<ScriptedStore> store = std::make_shared<ScriptedStore>();
    std::shared_ptr<SMBSettingsModel> model = SMBSettingsModel::create(store);
};

TEST_F(SMBSettingsModelTest, CanApplyOnlyAChangedDraftOfACleanIdleReading) {
    struct Row {
        const char* why;
        bool hasSnapshot;
        SMBPreferences draft;
        bool working;
        bool failed;
        bool canApply, canRestore;
    };
    const SMBPreferences account{Choice::enabled, Choice::system};
    const SMBPreferences changed{Choice::enabled, Choice::enabled};
    const Row rows[] = {
        {"before the first load", false, changed, false, false, false, false},
        {"draft equals the account", true, account, false, false, false, true},
        {"draft changed", true, changed, false, false, true, true},
        {"operation running", true, changed, true, false, false, false},
        {"after a failure", true, changed, false, true, false, false},
    };
    for (const auto& row : rows) {
        model->snapshot.set(row.hasSnapshot ? std::optional(snapshotWith(account)) : std::nullopt);
        model->draft.set(row.draft);
        model->isWorking.set(row.working);
        model->error.set(row.failed ? std::optional<std::string>("x") : std::nullopt);
        EXPECT_EQ(model->canApply(), row.canApply) << row.why;
        EXPECT_EQ(model->presentation().applyEnabled, row.canApply) << row.why;
        EXPECT_EQ(model->presentation().restoreEnabled, row.canRestore) << row.why;
    }
}

TEST_F(SMBSettingsModelTest, PresentsSourcesAndTheOverrideNote) {
    struct Row {
        Source multichannel, preferWired;
        std::string line;
        bool note;
    };
    const Row rows[] = {
        {Source::systemDefault, Source::systemDefault,
         "Current Multichannel source: system default. Network preference source: system default.",
         true},
        {Source::accountDefault, Source::accountDefault,
         "Current Multichannel source: account default. Network preference source: account "
         "default.",
         false},
        {Source::accountServer, Source::accountDefault,
         "Current Multichannel source: account server setting. Network preference source: "
         "account default.",
         true},
        {Source::globalDefault, Source::globalServer,
         "Current Multichannel source: all-users default. Network preference source: all-users "
         "server setting.",
         true},
    };
    EXPECT_EQ(model->presentation(), SMBSettingsPresentation{});
    for (const auto& row : rows) {
        model->snapshot.set(snapshotWith({}, row.multichannel, row.preferWired));
        EXPECT_EQ(model->presentation().sourceLine, row.line);
        EXPECT_EQ(model->presentation().showsOverrideNote, row.note) << row.line;
    }
}

TEST_F(SMBSettingsModelTest, LoadReplacesTheDraftAndAFailedLoadKeepsIt) {
    store->script(snapshotWith({Choice::enabled, Choice::disabled}));
    run(model->load());
    EXPECT_EQ(*model->draft, (SMBPreferences{Choice::enabled, Choice::disabled}));
    EXPECT_TRUE(model->snapshot->has_value());
    EXPECT_FALSE(*model->isWorking);

    model->draft.set({Choice::disabled, Choice::disabled});
    store->script(Case::malformed);
    run(model->load());
    EXPECT_FALSE(model->snapshot->has_value());
    EXPECT_FALSE(model->presentation().sourceLine);
    EXPECT_EQ(*model->error, "The SMB configuration has a malformed setting.");
    EXPECT_EQ(*model->draft, (SMBPreferences{Choice::disabled, Choice::disabled}));
    EXPECT_FALSE(*model->isWorking);

    store->script(snapshotWith({}));
    run(model->load());
    EXPECT_EQ(*model->error, std::nullopt);
    EXPECT_EQ(*model->draft, SMBPreferences{});
}

TEST_F(SMBSettingsModelTest, AFailedWriteKeepsSnapshotAndDraftUntilAReload) {
    const auto reading = snapshotWith({});
    store->script(reading);
    run(model->load());
    model->draft.set({Choice::enabled, Choice::system});

    store->script(Case::conflict);
    run(model->apply());
    EXPECT_EQ(store->lastApplied, (SMBPreferences{Choice::enabled, Choice::system}));
    EXPECT_EQ(*model->error, "The SMB configuration changed. Reload before applying.");
    EXPECT_EQ(*model->snapshot, reading);
    EXPECT_EQ(*model->draft, (SMBPreferences{Choice::enabled, Choice::system}));
    EXPECT_FALSE(model->presentation().applyEnabled);
    EXPECT_FALSE(model->presentation().restoreEnabled);

    // The restore guard does not look at the error; the view's button does.
    store->script(Case::noPreviousSettings);
    run(model->restorePrevious());
    EXPECT_EQ(store->restores, 1);
    EXPECT_EQ(*model->error, "There are no previous SMB settings to restore.");

    store->script(snapshotWith({Choice::disabled, Choice::system}));
    run(model->load());
    EXPECT_EQ(*model->error, std::nullopt);
    EXPECT_EQ(*model->draft, (SMBPreferences{Choice::disabled, Choice::system}));
}

TEST_F(SMBSettingsModelTest, ApplyPressedTwiceQuicklyWritesOnce) {
    store->script(snapshotWith({}));
    run(model->load());
    model->draft.set({Choice::system, Choice::enabled});
    store->script(snapshotWith({Choice::system, Choice::enabled}));

    auto first = spawn(executor, model->apply());
    auto second = spawn(executor, model->apply());
    auto restore = spawn(executor, model->restorePrevious());
    ASSERT_TRUE(executor.runUntil([&] { return first.done() && second.done() && restore.done(); }));
    EXPECT_EQ(store->applies, 1);
    EXPECT_EQ(store->restores, 0);
    EXPECT_FALSE(model->canApply()) << "the draft equals the new account values";
}

TEST_F(SMBSettingsModelTest, ALoadDuringAWriteRunsAndTheLastToFinishDecides) {
    store->script(snapshotWith({}));
    run(model->load());
    model->draft.set({Choice::enabled, Choice::system});

    store->script(snapshotWith({Choice::enabled, Choice::system}));
    auto applyHeld = store->holdNext();
    auto apply = spawn(executor, model->apply());
    ASSERT_TRUE(executor.runUntil([&] { return *model->isWorking && store->applies == 1; }));
    EXPECT_FALSE(model->presentation().restoreEnabled);

    store->script(snapshotWith({Choice::disabled, Choice::disabled}));
    auto load = spawn(executor, model->load());
    applyHeld->set_value();
    ASSERT_TRUE(executor.runUntil([&] { return apply.done() && load.done(); }));
    EXPECT_EQ(store->loads, 2);
    EXPECT_FALSE(*model->isWorking);
    EXPECT_EQ(*model->draft, (SMBPreferences{Choice::disabled, Choice::disabled}));
}

TEST(SMBSettingsModelWithoutStoreTest, ShowsTheUnavailableTextAndNeverWorks) {
    ManualExecutor executor;
    auto model = SMBSettingsModel::create(nullptr);
    int workingChanges = 0;
    auto subscription = model->isWorking.subscribe([&](bool) { ++workingChanges; });
    for (int press = 0; press < 2; ++press) {
        auto handle = spawn(executor, model->load());
        ASSERT_TRUE(executor.runUntil([&] { return handle.done(); }));
        EXPECT_EQ(*model->error, "SMB settings are unavailable in this session.");
    }
    model->draft.set({Choice::enabled, Choice::enabled});
    spawn(executor, model->apply());
    spawn(executor, model->restorePrevious());
    executor.runUntilIdle();
    EXPECT_EQ(workingChanges, 0);
    EXPECT_FALSE(model->presentation().applyEnabled);
    EXPECT_FALSE(model->presentation().restoreEnabled);
}

TEST(SMBSettingsLocationTextTest, TheHomeFolderIsWrittenAsATilde) {
    struct Row {
        const char* userFile;
        std::optional<std::string> home;
        const char* shown;
    };
    const Row rows[] = {
        {"/home/ann/.config/drivlet/nsmb.conf", "/home/ann", "~/.config/drivlet/nsmb.conf"},
        {"/home/ann/.config/drivlet/nsmb.conf", "/home/ann/", "~/.config/drivlet/nsmb.conf"},
        {"/home/annex/.config/drivlet/nsmb.conf", "/home/ann",
         "/home/annex/.config/drivlet/nsmb.conf"},
        {"/srv/config/drivlet/nsmb.conf", "/home/ann", "/srv/config/drivlet/nsmb.conf"},
        {"/home/ann/.config/drivlet/nsmb.conf", std::nullopt,
         "/home/ann/.config/drivlet/nsmb.conf"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(smbSettingsLocationText(row.userFile, row.home),
                  std::string("These settings are saved for this account in ") + row.shown + ".")
            << row.userFile;
    }
}

}  // namespace
}  // namespace drivlet
