// The application's files over an empty scratch home (with_scratch_home.sh, inside a private
// keyring of with_keyring.sh): the shell and the model the application builds, on the offscreen
// platform, save a share with its password, change a setting and an SMB client setting, and
// every file lands where the README says, nothing under ~/Library, and the keyring item is named
// for the share.

#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <QCoreApplication>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "app/shell/qt/pondrix_app.hpp"
#include "app/smb/smb_preferences_store.hpp"
#include "base/json.hpp"
#include "base/manual_executor.hpp"
#include "library/keychain_credential_store.hpp"
#include "model/composition_root.hpp"
#include "platform/places/app_paths.hpp"

namespace drivlet {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a missing nsmb.conf shows up below as
// a failed comparison.
std::string contentsOf(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), {});
}

// Runs a coroutine to its end from plain test code: a wrapper task stores the value or the
// exception, the executor turns until one of them is there, and the result is returned or thrown
// again here. It gives up after 30 s.
template <class T>
T finish(ManualExecutor& executor, Task<T> task) {
    struct Outcome {
        // An optional cannot hold void, so for a Task<void> a bool marks that the task has ended.
        std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
        std::exception_ptr error;
    };
    // Shared with the wrapper, since a task that outlasts the 30 s may still write its outcome
    // after this function has thrown.
    auto outcome = std::make_shared<Outcome>();
    // The lambda captures nothing and takes the task and the outcome as parameters: a coroutine
    // keeps its parameters in its own frame, while captures would go with the temporary lambda at
    // the end of this statement.
    spawn(executor, [](Task<T> inner, std::shared_ptr<Outcome> out) -> Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(inner);
                out->value = true;
            } else {
                out->value = co_await std::move(inner);
            }
        } catch (...) {
            out->error = std::current_exception();
        }
    }(std::move(task), outcome));
    if (!executor.runUntil([&] { return outcome->value || outcome->error; }, 30.0))
        throw std::runtime_error("the task did not finish");
    if (outcome->error) std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<T>) return std::move(*outcome->value);
}

// Every path below `root`, relative to it; folders end with "/".
std::set<std::string> tree(const fs::path& root) {
    std::set<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        std::string relative = fs::relative(entry.path(), root).string();
        // is_directory follows links, so without the second test a link to a folder would be
        // listed as a folder, although the walk does not go down into it.
        if (entry.is_directory() && !entry.is_symlink()) relative += "/";
        paths.insert(relative);
    }
    return paths;
}

TEST(AppFilesTest, ASavedShareASettingAndAnSMBClientSettingLandWhereTheReadmeSays) {
    const char* scratch = std::getenv("DRIVLET_SCRATCH_HOME");
    struct statfs status {};
    // The test writes into the home folder, so it runs only where that folder is the scratch one
    // and lies in memory (tmpfs). The null test comes first because the other two use the pointer.
    if (scratch == nullptr || app_paths::homeFolder() != scratch ||
        ::statfs(scratch, &status) != 0 || status.f_type != TMPFS_MAGIC)
        GTEST_SKIP() << "needs the scratch home of with_scratch_home.sh";
    // Fails instead of skipping, and before anything is saved: the share's password goes into
    // whatever keyring the session offers.
    ASSERT_NE(std::getenv("DRIVLET_TEST_KEYRING_PID"), nullptr)
        << "run this test through tests/platform/with_keyring.sh";
    const fs::path home = scratch;
    // Starting from nothing, whatever the walk at the end finds was made by this run.
    ASSERT_TRUE(tree(home).empty());

    // As the application builds itself (main.cpp), on a manual main thread.
    ManualExecutor executor;
    LiveGraphSettings settings = LiveGraphSettings::system();
    // model->preferences below is the store made here, the one that writes nsmb.conf under the
    // scratch home.
    settings.makePreferences = [] { return std::make_shared<SMBPreferencesStore>(); };
    // Keeps the mount folders inside the scratch home as well, hence "Volumes/" among the expected
    // paths.
    settings.volumesRoot = (home / "Volumes").string();
    AppModelGraph graph = makeLiveGraph(executor, settings);
    std::shared_ptr<AppModel> model = graph.model;
    UpdateController updater{json::Json::object()};
    AppDelegate::Collaborators collaborators;
    collaborators.model = [&] { return model; };
    collaborators.updater = [&]() -> UpdateController& { return updater; };
    collaborators.makeStandardUpdater = [](UpdateController&) { return nullptr; };
    collaborators.handleControlURL = [](AppModel&, const std::string&) {};
    collaborators.isRunningUnitTests = [] { return false; };
    auto app = std::make_unique<PondrixApp>(executor, std::move(collaborators),
                                            PondrixApp::Options{false});
    app->finishLaunching();
    ASSERT_TRUE(executor.runUntil([&] { return app->mainWindow() != nullptr; }, 30.0));

    const Share share(Uuid::random(), "Media", "nas.local", "media", "alice", "Media", false);
    finish(executor, model->saveShare(share, SecretString("secret"), std::nullopt));
    model->mountFolderHelper->defaults().setString("appearance", "dark");
    // apply takes the snapshot the choice was made from beside the changed copy, so the load has
    // to come first. Only multichannel is changed, which is why the file checked below holds the
    // single setting mc_on=yes.
    const SMBPreferencesSnapshot loaded = finish(executor, model->preferences->load());
    SMBPreferences chosen = loaded.account;
    chosen.multichannel = SMBPreferenceChoice::enabled;
    finish(executor, model->preferences->apply(chosen, loaded));
    const std::string controlFolder = app_paths::controlFolder();
    // Asked while the model still runs, since the stop below comes before the checks.
    const bool socketServed = fs::is_socket(controlFolder + "/control.sock");

    // The application goes before the model it uses. No Qt event loop runs here, so objects left
    // to deleteLater are destroyed by hand; then the model stops and its last tasks get 0.2 s, so
    // that the files are read once the application is done with them.
    app.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    model->stop();
    executor.runUntil([] { return false; }, 0.2);

    EXPECT_TRUE(socketServed) << controlFolder;
    EXPECT_FALSE(fs::exists(home / "Library"));
    const fs::path data = home / ".local/share/drivlet";
    const fs::path config = home / ".config/drivlet";
    const json::Json library = json::parse(contentsOf(data / "library.json"));
    ASSERT_EQ(library.at("shares").size(), 1u);
    EXPECT_EQ(library.at("shares")[0].at("name"), "Media");
    EXPECT_EQ(json::parse(contentsOf(config / "settings.json")).at("appearance"), "dark");
    EXPECT_EQ(contentsOf(config / "nsmb.conf"), "[default]\nmc_on=yes\n");
    EXPECT_TRUE(fs::is_regular_file(data / "nsmb.conf.previous"));
    for (const fs::path& folder : {data, config}) {
        struct stat info {};
        ASSERT_EQ(::stat(folder.c_str(), &info), 0);
        // The mask drops the file type bits and leaves the permissions: the folders must be open
        // to their owner alone.
        EXPECT_EQ(info.st_mode & 0777, 0700u) << folder;
    }
    // Only these, besides the desktop's own files that the shell registers.
    std::set<std::string> unexpected;
    // This looks one way only: a path outside the list fails the test, but a listed path that is
    // absent, such as a lock file, does not. The files that must exist are read or tested above.
    for (const std::string& path : tree(home)) {
        if (path.starts_with(".local/share/applications/") || path == ".config/mimeapps.list")
            continue;
        static const std::set<std::string> expected = {
            ".config/",
            ".config/drivlet/",
            ".config/drivlet/settings.json",
            ".config/drivlet/nsmb.conf",
            ".local/",
            ".local/share/",
            ".local/share/drivlet/",
            ".local/share/drivlet/library.json",
            ".local/share/drivlet/library.json.lock",
            ".local/share/drivlet/connection-events.json.lock",
            ".local/share/drivlet/nsmb.conf.previous",
            ".local/share/drivlet/connection-events.json",
            ".local/share/drivlet/reconnection.json",
            ".local/share/applications/",
            "Volumes/"};
        // Strays are gathered first, so that one failure names them all.
        if (!expected.contains(path)) unexpected.insert(path);
    }
    EXPECT_EQ(unexpected, std::set<std::string>{});

    // The keyring item is named for the share and still found by its identity.
    KeychainCredentialStore keychain{std::string(applicationKeychainService)};
    // A fresh store, not the model's, so the password must come from the keyring and not from
    // anything the model holds.
    EXPECT_EQ(keychain.password(share.id)->reveal(), "secret");
    std::string listed;
    // Both output streams are read, so the two lines are found whichever one they come on. If the
    // search cannot be started, the text stays empty and both checks fail.
    if (FILE* search =
            ::popen("secret-tool search --all service local.pondrix.Pondrix 2>&1", "r")) {
        char buffer[4096];
        while (const std::size_t read = std::fread(buffer, 1, sizeof buffer, search))
            listed.append(buffer, read);
        ::pclose(search);
    }
    EXPECT_NE(listed.find("label = Drivlet: Media (alice on nas.local)\n"), std::string::npos)
        << listed;
    // The label is for people; the account attribute holds the share's identifier.
    EXPECT_NE(listed.find("attribute.account = " + share.id.text() + "\n"), std::string::npos)
        << listed;
}

}  // namespace
}  // namespace drivlet
