// The composition root: the test-host choice by environment (in child processes, so that the
// environment of this one stays as it is), the inert doubles' texts, the test host's library
// folders, and the live graph over a temporary home and a mount-table file.

#include "model/composition_root.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "base/manual_executor.hpp"
#include "library/mount_failure.hpp"
#include "library/pondrix_error.hpp"
#include "model/test_host_services.hpp"
#include "support/temporary_folder.hpp"

namespace drivlet::testing {
namespace {

// One row of the selection test: the two environment variables as the child process will see them,
// and the answer isRunningUnitTests() must then give. The name becomes the suffix of the generated
// test's name, so it must be unique and hold only characters that gtest accepts there.
struct SelectionCase {
    const char* name;
    const char* unitTests;  // null: unset
    // True sets XCTestConfigurationFilePath in the child, false removes it, so a value inherited
    // from the real test run can't decide a row.
    bool configurationVariable;
    bool expected;
};

// Only the exact text "1" selects the test host; "true" and " 1" don't. The last two rows pin the
// precedence: with the configuration variable set, the answer is true even when PONDRIX_UNIT_TESTS
// is "0".
const SelectionCase kSelectionCases[] = {
    {"One", "1", false, true},
    {"Zero", "0", false, false},
    {"True", "true", false, false},
    {"Empty", "", false, false},
    {"OneWithSpace", " 1", false, false},
    {"Unset", nullptr, false, false},
    {"ConfigurationVariableWinsOverZero", "0", true, true},
    {"ConfigurationVariableAlone", nullptr, true, true},
};

class TestHostSelectionTest : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(TestHostSelectionTest, ChoosesTheTestHostOnlyForOneOrTheFrameworksVariable) {
    const SelectionCase& c = GetParam();
    // The threadsafe style starts the test binary anew for the child instead of only forking, so
    // the child doesn't inherit a copy of a process that may already have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child reports its answer through its exit code: 7 for true, 3 for false. Neither is the
    // usual 0 or 1, so an ordinary exit can't pass for an answer. For the row "Zero",
    // isRunningUnitTests() must return false, the child leaves with 3, and 3 is the code awaited
    // here. std::_Exit skips exit handlers and static destructors.
    EXPECT_EXIT(
        {
            if (c.unitTests) {
                ::setenv("PONDRIX_UNIT_TESTS", c.unitTests, 1);
            } else {
                ::unsetenv("PONDRIX_UNIT_TESTS");
            }
            if (c.configurationVariable) {
                ::setenv("XCTestConfigurationFilePath", "", 1);
            } else {
                ::unsetenv("XCTestConfigurationFilePath");
            }
            std::_Exit(isRunningUnitTests() ? 7 : 3);
        },
        ::testing::ExitedWithCode(c.expected ? 7 : 3), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, TestHostSelectionTest, ::testing::ValuesIn(kSelectionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// AppModel::shared hands out one model per process, so this runs in a child too: the model built
// there can't leak into other tests. The variable is set before the first call so that the choice
// sees it. The checks are folded into one exit code, because failed expectations in the child
// wouldn't reach the parent.
TEST(CompositionRootTest, TheSharedModelOfATestHostIsBuiltOverTheDoublesOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::setenv("PONDRIX_UNIT_TESTS", "1", 1);
            ManualExecutor executor;
            const auto model = AppModel::shared(executor);
            const bool doubles =
                std::dynamic_pointer_cast<TestHostMounts>(model->mounts) &&
                std::dynamic_pointer_cast<DisabledShareDiscovery>(model->discovery) &&
                std::dynamic_pointer_cast<DisabledServerPinger>(model->serverPinger) &&
                std::dynamic_pointer_cast<EmptyEventRecorder>(model->eventRecorder) &&
                !model->controlSocketURL && !model->lifecycle && !model->activity &&
                !model->diagnostics && !model->processInspector &&
                model->mountFolderHelper->state.value() == MountFolderHelperState::unavailable;
            const bool once = AppModel::shared(executor) == model;
            std::_Exit(doubles && once ? 7 : 3);
        },
        ::testing::ExitedWithCode(7), "");
}

TEST(TestHostServicesTest, DoublesAnswerWithTheirOwnSentences) {
    TestHostMounts mounts;
    const Share share(Uuid::random(), "Media", "nas", "Media", "alice", "Media", true);
    // Turns a call into comparable text: the description of the Error it throws, or "(no error)"
    // if it returns. Exceptions of other types pass through and fail the test.
    const auto messageOf = [](const std::function<void()>& call) -> std::string {
        try {
            call();
        } catch (const Error& error) {
            return error.description();
        }
        return "(no error)";
    };
    // The calls run while the array is being built; the loop below only compares. The sentence
    // depends on the interaction: an automatic mount is refused as needing a manual connection, a
    // manual one as unavailable. Preparing directories manually and unmounting succeed silently.
    const std::pair<std::string, std::string> table[] = {
        {messageOf([&] { mounts.mount(share, {}); }), "Unavailable in tests"},
        {messageOf([&] { mounts.mount(share, MountInteraction::manual, {}); }),
         "Unavailable in tests"},
        {messageOf([&] { mounts.mount(share, MountInteraction::automatic, {}); }),
         "This service requires a manual connection."},
        {messageOf([&] { mounts.prepareDirectories({share}, MountInteraction::automatic, {}); }),
         "This service requires a manual connection."},
        {messageOf([&] { mounts.prepareDirectories({share}, MountInteraction::manual, {}); }),
         "(no error)"},
        {messageOf([&] { mounts.unmount(MountRecord{}, true, {}); }), "(no error)"},
        {mounts.testConnection(share, std::nullopt, {}).message, "Unavailable in tests"},
        {messageOf([&] {
             DisabledShareDiscovery().listDiskShares("nas", "alice", std::nullopt, std::nullopt,
                                                     {});
         }),
         "Share browsing is unavailable in this test model."},
        {DisabledServerPinger().ping("nas", {}).message, "Ping is unavailable in this test model."},
        {messageOf([&] {
             TestHostCredentials().password(share.id, CredentialAccessPolicy::noninteractive);
         }),
         "This credential store requires a manual connection."},
    };
    for (const auto& [actual, expected] : table) EXPECT_EQ(actual, expected);

    EXPECT_TRUE(mounts.currentMounts({}).empty());
    // A connection test reports failure in its result and doesn't throw, so outcome and recovery
    // path are read directly.
    const auto test = mounts.testConnection(share, std::nullopt, {});
    EXPECT_EQ(test.outcome, ConnectionTestResult::Outcome::failed);
    EXPECT_FALSE(test.recoveryPath.has_value());
    EXPECT_EQ(DisabledServerPinger().ping("nas", {}).outcome, ServerPingResult::Outcome::failed);
    EXPECT_FALSE(DisabledServerPinger().ping("nas", {}).latencyMilliseconds.has_value());
    // The table above compares only texts. Here the concrete MountFailure is caught to read its
    // reason, and ADD_FAILURE covers the case where nothing is thrown.
    try {
        mounts.mount(share, MountInteraction::automatic, {});
        ADD_FAILURE() << "an automatic mount must fail";
    } catch (const MountFailure& failure) {
        EXPECT_EQ(failure.reason(), ConnectionEventReason::authorizationRequired);
    }
    // The access policy matters: the noninteractive lookup above throws, while the interactive one
    // returns an empty optional.
    TestHostCredentials credentials;
    EXPECT_FALSE(credentials.hasPassword(share.id));
    EXPECT_FALSE(credentials.password(share.id, CredentialAccessPolicy::interactive).has_value());
}

TEST(TestHostServicesTest, MemoryIntentsKeepTheLastSavedSetInMemoryOnly) {
    MemoryReconnectIntents intents;
    EXPECT_TRUE(intents.load().empty());
    const std::set<Uuid> paused = {Uuid::random(), Uuid::random()};
    intents.save(paused);
    EXPECT_EQ(intents.load(), paused);
    // Saving an empty set replaces the earlier two identifiers; a store that merged would still
    // return them.
    intents.save({});
    EXPECT_TRUE(intents.load().empty());
}

TEST(CompositionRootTest, TwoTestHostGraphsUseTwoFoldersAndCreateNothingUntilAWrite) {
    TemporaryFolder temporary("model-test-host");
    ManualExecutor executor;
    // Both graphs get the same base folder, so any difference between their paths comes from the
    // graphs themselves.
    const AppModelGraph first = makeTestHostGraph(executor, temporary.path().string());
    const AppModelGraph second = makeTestHostGraph(executor, temporary.path().string());
    const std::filesystem::path a(first.libraryURL);
    const std::filesystem::path b(second.libraryURL);
    EXPECT_NE(a.parent_path(), b.parent_path());
    for (const auto& path : {a, b}) {
        EXPECT_EQ(path.parent_path().parent_path(), temporary.path());
        EXPECT_EQ(path.filename(), "library.json");
        // rfind with position 0 can match only at the start, so a result of 0 means the folder
        // name begins with this prefix.
        EXPECT_EQ(path.parent_path().filename().string().rfind("Pondrix-TestHost-", 0), 0u);
        // The prefix "Pondrix-TestHost-" has 17 characters, so substr(17) is the rest of the name.
        // Parsing it and printing it back must give the same text, which shows that it is a Uuid
        // in its canonical form.
        EXPECT_EQ(Uuid::parse(path.parent_path().filename().string().substr(17))->text(),
                  path.parent_path().filename().string().substr(17));
    }
    EXPECT_TRUE(std::filesystem::is_empty(temporary.path()));
}

TEST(CompositionRootTest, AStartedTestHostLoadsAnEmptyLibraryAndObservesNoMounts) {
    TemporaryFolder temporary("model-test-host");
    ManualExecutor executor;
    // The aliasing constructor with an empty owner makes a shared_ptr that points at the
    // executor's clock without owning it. The executor must therefore outlive its users; it is
    // declared before the graph and so destroyed after it.
    auto continuous = std::shared_ptr<const Clock>(std::shared_ptr<void>(), &executor.clock());
    const AppModelGraph graph = makeTestHostGraph(executor, temporary.path().string(), continuous);
    graph.model->start();
    // Loading the library and the first look at the mounts are awaited together, since the checks
    // below need both results.
    ASSERT_TRUE(executor.runUntil(
        [&] { return !graph.model->isLoading.value() && graph.model->hasObservedMounts; }));
    EXPECT_FALSE(graph.model->notice->has_value());
    EXPECT_EQ(graph.model->library.value(), LibraryDocument());
    EXPECT_TRUE(graph.model->mountRecords->empty());
    EXPECT_FALSE(graph.model->controlServer);
    graph.model->stop();
    // The condition never holds, so this runs the executor up to the time limit and lets work left
    // over from stop() finish before the graph goes away.
    executor.runUntil([] { return false; }, 0.05);
}

// A cifs entry of the kernel's mount table for a share this account mounted at `path`.
std::string cifsLine(int id, const std::string& path, const std::string& share) {
    // For id 100, path /Volumes/Media and share Media the line starts "100 27 0:100 /
    // /Volumes/Media" and names the source //nas/Media. Parent 27 is the root entry that
    // writeTable puts first, and uid is the current user's, which marks the mount as this
    // account's.
    return std::to_string(id) + " 27 0:" + std::to_string(id) + " / " + path +
           " rw,relatime - cifs //nas/" + share +
           " rw,vers=3.1.1,username=alice,uid=" + std::to_string(::getuid()) + "\n";
}

TEST(CompositionRootTest, LiveGraphOverATemporaryHomePollsEveryFourSecondsAndStopsCleanly) {
    TemporaryFolder root("model-live-graph");
    ManualExecutor executor;
    LiveGraphSettings settings;
    const std::string home = root / "home";
    settings.folders = app_paths::AppFolders::below(home);
    settings.tools = ToolPaths::current();
    settings.mountTablePath = root / "mountinfo";
    // The table's /Volumes paths are only text; nothing is mounted there. This folder lies under
    // the temporary root and is never created by the test.
    settings.volumesRoot = root / "Volumes";
    settings.temporaryDirectory = home + "/tmp";
    settings.continuousClock =
        std::shared_ptr<const Clock>(std::shared_ptr<void>(), &executor.clock());
    std::filesystem::create_directories(settings.temporaryDirectory);
    const auto writeTable = [&](const std::string& text) {
        // Opening the stream truncates the file, and the temporary stream closes at the end of the
        // statement, so the new table is complete before the executor runs again. The root entry
        // stays even for an empty text.
        std::ofstream(settings.mountTablePath) << "27 1 254:0 / / rw - ext4 /dev/vda rw\n" << text;
    };
    writeTable(cifsLine(100, "/Volumes/Media", "Media"));

    const AppModelGraph graph = makeLiveGraph(executor, settings);
    const auto& model = graph.model;
    EXPECT_EQ(graph.libraryURL, home + "/.local/share/drivlet/library.json");
    EXPECT_EQ(model->controlSocketURL, home + "/.local/share/drivlet/control.sock");
    ASSERT_TRUE(model->lifecycle);
    ASSERT_TRUE(model->activity);

    model->start();
    ASSERT_TRUE(
        executor.runUntil([&] { return !model->isLoading.value() && model->hasObservedMounts; }));
    // gtest evaluates the streamed part only when the expectation fails, so the empty optional
    // isn't dereferenced when there is no notice.
    EXPECT_FALSE(model->notice->has_value()) << *model->notice.value();
    EXPECT_FALSE(model->statusError->has_value()) << *model->statusError.value();
    ASSERT_EQ(model->mountRecords->size(), 1u);
    EXPECT_EQ(model->mountRecords.value()[0].path, "/Volumes/Media");

    // The next read comes 4 s later and sees the table as it is then. (The lifecycle source's
    // first network event may make the controller read the table once more before that.)
    executor.runUntil([] { return false; }, 0.2);
    writeTable(cifsLine(100, "/Volumes/Media", "Media") +
               cifsLine(101, "/Volumes/Photos", "Photos"));
    // Moves the manual clock by one polling interval without really waiting; the read it triggers
    // then finishes under runUntil.
    executor.advance(4.0);
    ASSERT_TRUE(executor.runUntil([&] { return model->mountRecords->size() == 2; }));

    model->stop();
    EXPECT_FALSE(model->polling);
    // The table now lists no shares, so one more read would drop the records to zero. Ten seconds
    // span two polling intervals, and the count staying at 2 shows that polling has ended.
    writeTable("");
    executor.advance(10);
    executor.runUntil([] { return false; }, 0.1);
    EXPECT_EQ(model->mountRecords->size(), 2u);

    // Nothing was written outside the home folder: beside it only the mount table remains.
    std::set<std::string> entries;
    // Directory order is unspecified, so the names go into a set before they are compared.
    for (const auto& entry : std::filesystem::directory_iterator(root.path()))
        entries.insert(entry.path().filename().string());
    EXPECT_EQ(entries, (std::set<std::string>{"home", "mountinfo"}));
}

}  // namespace
}  // namespace drivlet::testing
