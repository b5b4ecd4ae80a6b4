// Launch at login over real autostart entries in a temporary folder, and a real desktop launch
// of the entry it writes.

#include "platform/desktop/system_login_item_manager.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/manual_executor.hpp"
#include "base/private_file.hpp"
#include "support/scoped_environment.hpp"
#include "support/temporary_folder.hpp"

namespace drivlet::platform {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;

// Runs the task to its end on this thread and returns what it threw, or null when it succeeded, so
// EXPECT_FALSE(runTask(...)) means success. The result is read as soon as the executor is idle, so
// the task must not depend on work elsewhere.
std::exception_ptr runTask(Task<void> task) {
    ManualExecutor executor;
    std::exception_ptr error;
    // The lambda captures nothing and takes all it needs as parameters: those are kept in the
    // coroutine's frame, while captures would stay in the lambda object.
    auto body = [](Task<void> inner, std::exception_ptr* out) -> Task<void> {
        try {
            co_await inner;
        } catch (...) {
            *out = std::current_exception();
        }
    };
    auto started = body(std::move(task), &error);
    spawn(executor, std::move(started));
    executor.runUntilIdle();
    return error;
}

// Makes missing parent folders and replaces what the file held. It writes through a link, so a
// test that wants a link in the entry's place has to remove the old entry first.
void writeFile(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << text;
}

// Tests set the stage by changing `locations` and the files in `folder`, then ask a manager about
// them. The folder is declared before the locations because their initialiser uses it.
class SystemLoginItemManagerTest : public ::testing::Test {
  protected:
    // Each call gives a new manager that asks for the locations through a callback, so a change to
    // them needs no new fixture. Both callbacks hold `this`, so a manager must not outlive the
    // test.
    SystemLoginItemManager manager() {
        return SystemLoginItemManager(
            [this] { return locations; },
            [this](const std::string& shown) { opened.push_back(shown); });
    }
    std::string entry() const { return locations.autostartEntry; }

    TemporaryFolder folder{"drivlet-login"};
    // Without a caches folder no copy counts as a temporary build, so the tests start from an
    // ordinary installed copy.
    SystemLoginItemManager::Locations locations{
        folder / "config/autostart/local.pondrix.Pondrix.desktop", std::nullopt,
        "/opt/Drivlet.app/Contents/MacOS/Drivlet", "/opt/Drivlet.app"};
    std::vector<std::string> opened;  // the folders shown in the file manager
};

// Each row puts something in the entry's place and states what the manager must make of it. A
// state alone does not settle the message, so both are checked.
TEST_F(SystemLoginItemManagerTest, StatusOfTheEntryOnDisk) {
    // clang-format off
    const std::string notFound = "The system has no usable launch-at-login record for this copy yet. Turn this on to register Drivlet; if it fails, open the installed copy at /Applications/Drivlet.app.";
    const std::string unknown = "The system returned an unknown launch-at-login status for this copy of Drivlet.";
    // clang-format on
    const std::string ours = *SystemLoginItemManager::entryText(*locations.executablePath);
    struct Case {
        const char* what;
        std::function<void(const std::string&)> make;
        LoginItemState state;
        std::optional<std::string> message;
    };
    const Case cases[] = {
        {"no entry", [](const std::string&) {}, LoginItemState::disabled, std::nullopt},
        {"our entry", [&](const std::string& p) { writeFile(p, ours); }, LoginItemState::enabled,
         std::nullopt},
        {"our program unquoted, other keys and groups",
         [&](const std::string& p) {
             // Only the [Desktop Entry] group counts: the Exec and Hidden lines of the action
             // group below it must not change the result. Spaces around the equals sign and
             // arguments after the program are accepted.
             writeFile(p,
                       "# made by hand\n[Desktop Entry]\nName=Drivlet\nExec = "
                       "/opt/Drivlet.app/Contents/MacOS/Drivlet --flag\n[Desktop Action x]\n"
                       "Exec=/elsewhere\nHidden=true\n");
         },
         LoginItemState::enabled, std::nullopt},
        {"switched off by Hidden",
         [&](const std::string& p) { writeFile(p, ours + "Hidden=true\n"); },
         LoginItemState::disabled, std::nullopt},
        {"switched off by the desktop",
         [&](const std::string& p) {
             // The program is ours, so the entry is recognised, but this key switches it off just
             // as Hidden does.
             writeFile(p,
                       "[Desktop Entry]\nExec=\"/opt/Drivlet.app/Contents/MacOS/Drivlet\"\n"
                       "X-GNOME-Autostart-enabled=false\n");
         },
         LoginItemState::disabled, std::nullopt},
        {"another copy",
         [&](const std::string& p) {
             // A well-formed entry that starts a different copy does not count as this one being
             // enabled.
             writeFile(p, *SystemLoginItemManager::entryText("/home/a/Old/Drivlet.app/Contents/"
                                                             "MacOS/Drivlet"));
         },
         LoginItemState::notFound, notFound},
        {"no Exec line", [&](const std::string& p) { writeFile(p, "[Desktop Entry]\nName=x\n"); },
         LoginItemState::notFound, notFound},
        {"a link to our entry",
         [&](const std::string& p) {
             // The link's target would count as enabled if it were the entry itself, so the result
             // shows that the link is not followed.
             writeFile(folder / "real.desktop", ours);
             fs::create_directories(fs::path(p).parent_path());
             fs::create_symlink(folder / "real.desktop", p);
         },
         LoginItemState::unavailable, unknown},
        {"a folder", [&](const std::string& p) { fs::create_directories(p); },
         LoginItemState::unavailable, unknown},
        {"a pipe",
         [&](const std::string& p) {
             fs::create_directories(fs::path(p).parent_path());
             // Opening a pipe for reading normally blocks until a writer comes, so a status that
             // simply opened the entry would hang here. A failed ASSERT leaves only this lambda,
             // not the test.
             ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
         },
         LoginItemState::unavailable, unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the previous row's entry, whatever kind it was; a link is removed itself and its
        // target stays.
        fs::remove_all(folder / "config");
        c.make(entry());
        EXPECT_EQ(manager().status(), c.state);
        EXPECT_EQ(manager().statusMessage(), c.message);
    }
}

// Both the bundle and the caches folder may be reached through links, so the answer has to depend
// on where they really lie, not on how their paths are spelled.
TEST_F(SystemLoginItemManagerTest, TemporaryBuildIsAnyCopyInsideTheCachesPondrixFolder) {
    const std::string caches = folder / "cache";
    fs::create_directories(caches + "/Pondrix/build-1/Drivlet.app");
    fs::create_directories(caches + "/PondrixOld/Drivlet.app");
    fs::create_directories(folder / "elsewhere");
    fs::create_symlink(caches + "/Pondrix/build-1", folder / "link");
    fs::create_symlink(caches, folder / "cache-link");
    struct Case {
        const char* what;
        std::optional<std::string> caches;
        std::string bundle;
        bool temporary;
    };
    // The sibling row guards against comparing text alone, as ".../PondrixOld" begins with
    // ".../Pondrix". In the third row "link/Drivlet.app" resolves to
    // "cache/Pondrix/build-1/Drivlet.app" and counts as inside. The Pondrix folder itself does
    // not: only what lies below it does.
    const Case cases[] = {
        {"inside Pondrix", caches, caches + "/Pondrix/build-1/Drivlet.app", true},
        {"a sibling whose name begins alike", caches, caches + "/PondrixOld/Drivlet.app", false},
        {"through a link into the folder", caches, folder / "link/Drivlet.app", true},
        {"caches reached through a link", folder / "cache-link",
         caches + "/Pondrix/build-1/Drivlet.app", true},
        {"elsewhere", caches, folder / "elsewhere", false},
        {"the folder itself", caches, caches + "/Pondrix", false},
        {"no caches folder", std::nullopt, caches + "/Pondrix/build-1/Drivlet.app", false},
        {"no Pondrix in the caches", folder / "elsewhere", caches + "/Pondrix/build-1/Drivlet.app",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        locations.cachesFolder = c.caches;
        locations.bundlePath = c.bundle;
        EXPECT_EQ(manager().isTemporaryBuild(), c.temporary);
    }
}

TEST_F(SystemLoginItemManagerTest, TemporaryBuildIsUnavailableAndRefusesChanges) {
    const std::string caches = folder / "cache";
    fs::create_directories(caches + "/Pondrix/x/Drivlet.app");
    locations.cachesFolder = caches;
    locations.bundlePath = caches + "/Pondrix/x/Drivlet.app";
    // On its own this entry would read as enabled, so the state below can only come from where the
    // copy lies.
    writeFile(entry(), *SystemLoginItemManager::entryText(*locations.executablePath));

    EXPECT_EQ(manager().status(), LoginItemState::unavailable);
    EXPECT_EQ(manager().statusMessage(), std::string(kTemporaryBuildLoginItemMessage));
    auto refused = manager();
    // Turning off is refused as well as turning on. The refusal arrives as the task's exception.
    const std::exception_ptr error = runTask(refused.setEnabled(false));
    // Rethrowing a null exception pointer is undefined, so the test must stop here if there is
    // none.
    ASSERT_TRUE(error);
    EXPECT_THROW(std::rethrow_exception(error), LoginItemRegistrationError);
    EXPECT_TRUE(fs::exists(entry()));  // nothing was touched
}

TEST_F(SystemLoginItemManagerTest, RegisterWritesAPrivateEntryAndUnregisterRemovesIt) {
    // One manager serves the whole test while files change behind its back, so its status has to
    // follow the disk at each step.
    auto login = manager();
    EXPECT_FALSE(runTask(login.setEnabled(true)));
    EXPECT_EQ(login.status(), LoginItemState::enabled);
    EXPECT_EQ(testing::modeOf(entry()) & 0777, 0600u);
    // The folders made on the way to the entry are closed to others too, not just the entry.
    EXPECT_EQ(testing::modeOf(folder / "config") & 0777, 0700u);
    EXPECT_EQ(testing::modeOf(folder / "config/autostart") & 0777, 0700u);

    // An entry the desktop switched off is written again when turned on.
    writeFile(entry(),
              *SystemLoginItemManager::entryText(*locations.executablePath) + "Hidden=true\n");
    EXPECT_EQ(login.status(), LoginItemState::disabled);
    EXPECT_FALSE(runTask(login.setEnabled(true)));
    EXPECT_EQ(login.status(), LoginItemState::enabled);

    // A link in the entry's place is replaced, never followed.
    fs::remove(entry());
    // The link points to a file with known content: a write that followed it would overwrite
    // "keep".
    writeFile(folder / "target", "keep");
    fs::create_symlink(folder / "target", entry());
    EXPECT_FALSE(runTask(login.setEnabled(true)));
    EXPECT_EQ(login.status(), LoginItemState::enabled);
    EXPECT_EQ(readFileNoFollow(folder / "target"), "keep");

    EXPECT_FALSE(runTask(login.setEnabled(false)));
    // symlink_status looks at the entry itself. A plain exists() follows links and would also
    // report a dangling link as absent.
    EXPECT_FALSE(fs::exists(fs::symlink_status(entry())));
    EXPECT_EQ(login.status(), LoginItemState::disabled);
    EXPECT_FALSE(runTask(login.setEnabled(false)));  // absent is fine

    // What the desktop offers for login items: the autostart folder, shown as it is.
    login.openSystemSettings();
    EXPECT_EQ(opened, std::vector<std::string>{folder / "config/autostart"});
}

TEST_F(SystemLoginItemManagerTest, TheLoginItemsShownAreTheAutostartFolderMadeWhenMissing) {
    // Neither "fresh" nor the folder below it exists yet, so opening the settings has to make
    // both.
    locations.autostartEntry = folder / "fresh/autostart/local.pondrix.Pondrix.desktop";
    manager().openSystemSettings();
    EXPECT_EQ(opened, std::vector<std::string>{folder / "fresh/autostart"});
    for (const char* made : {"fresh", "fresh/autostart"}) {
        // The comparison is exact: a permission for the group or others fails it just as a missing
        // one for the owner does.
        EXPECT_EQ(fs::status(folder / made).permissions() & fs::perms::all, fs::perms::owner_all)
            << made;
    }
}

// An Exec value is decoded in two passes: first the entry's string escapes, then the quoting of
// the argument.
TEST_F(SystemLoginItemManagerTest, ExecProgramReadsTheQuotedFirstArgument) {
    struct Case {
        std::string exec;
        std::optional<std::string> program;
    };
    // In the third row the first pass turns four backslashes into two and each other pair into
    // one; the second pass then drops the backslash before each quoted character, leaving
    // /a\b"c$d`e. In the row with "qescape" a single backslash before q remains, which the quoting
    // rules do not allow, so there is no program.
    const Case cases[] = {
        {"/usr/bin/drivlet %u", "/usr/bin/drivlet"},
        {R"("/a b/c" --x)", "/a b/c"},
        {R"("/a\\\\b\\"c\\$d\\`e")", "/a\\b\"c$d`e"},
        {R"(/a\sb)", "/a"},  // an escaped space still ends an unquoted argument
        {R"("/unterminated)", std::nullopt},
        {R"("/bad\\qescape")", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exec);
        EXPECT_EQ(SystemLoginItemManager::execProgram(c.exec), c.program);
    }
    // Every path our entry can hold reads back as itself.
    for (const std::string path :
         {"/plain/Drivlet", "/with space/it's \"quoted\" $HOME `x`/back\\slash/Drivlet"}) {
        const auto text = SystemLoginItemManager::entryText(path);
        ASSERT_TRUE(text);
        // Skips the five characters of "Exec=". The value runs to the end of its line and is still
        // quoted and escaped, as execProgram expects.
        const auto line = text->substr(text->find("Exec=") + 5);
        EXPECT_EQ(SystemLoginItemManager::execProgram(line.substr(0, line.find('\n'))), path);
    }
    // A percent sign starts a field code in an Exec value, so such a path gets no entry.
    EXPECT_FALSE(SystemLoginItemManager::entryText("/odd/100%/Drivlet"));
    EXPECT_FALSE(SystemLoginItemManager::entryText("/odd/\xff/Drivlet"));  // not UTF-8
    // A line break would end the value and turn the rest of the path into a line of its own.
    EXPECT_FALSE(SystemLoginItemManager::entryText("/new\nline"));
}

TEST_F(SystemLoginItemManagerTest, TheDesktopStartsTheRegisteredEntry) {
    // A program at a path with spaces, quotes and a dollar sign, which leaves a mark when run.
    const std::string programFolder = folder / "My Apps/Dr \"iv\" 'let' $HOME";
    fs::create_directories(programFolder);
    const std::string program = programFolder + "/Drivlet";
    const std::string mark = folder / "started";
    // The script records the path it was started by, so the mark shows whether the desktop read
    // the quoted path back correctly. The mark's own path stands in single quotes and must not
    // contain one.
    writeFile(program, "#!/bin/sh\necho \"$0\" > '" + mark + "'\n");
    fs::permissions(program, fs::perms::owner_all);
    // Set before the manager registers anything, because the entry is written for this path and
    // the status is compared with it.
    locations.executablePath = program;
    locations.bundlePath = programFolder;

    auto login = manager();
    ASSERT_FALSE(runTask(login.setEnabled(true)));
    ASSERT_EQ(login.status(), LoginItemState::enabled);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child becomes gio; the exit code 127 is reached only if gio could not be run, and then
    // fails the check on the status below.
    if (child == 0) {
        ::execlp("gio", "gio", "launch", entry().c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The launch may return before the program has written its mark, so the mark is polled for up
    // to ten seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::optional<std::string> started;
    while (std::chrono::steady_clock::now() < deadline) {
        started = readFileNoFollow(mark);
        // The shell creates the file before echo writes to it, so an empty mark means that the
        // program is still at work.
        if (started && !started->empty()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(started);
    // The line break comes from echo; all before it must be the whole path, with its spaces,
    // quotes and dollar sign intact.
    EXPECT_EQ(*started, program + "\n");
}

// The entry's place comes from the session's places: a relative $HOME or $XDG_CONFIG_HOME never
// puts it below the folder the program happened to start in.
TEST(SystemLoginItemLocationsTest, TheEntryIsAlwaysAnAbsolutePath) {
    const passwd* entry = ::getpwuid(::getuid());
    if (entry == nullptr || entry->pw_dir == nullptr || entry->pw_dir[0] != '/')
        GTEST_SKIP() << "no password database entry";
    // getpwuid returns storage that a later call may overwrite, so the folder is copied before the
    // code under test can look it up again.
    const std::optional<std::string> recorded = std::string(entry->pw_dir);
    const std::string name = "/autostart/" + std::string(kAutostartEntryName);
    struct Row {
        std::optional<std::string> home;
        std::optional<std::string> config;
        std::string expected;
    };
    // A relative value counts as unset: with HOME "u" the recorded home folder is used, and with
    // "./config" the entry goes below /home/ann/.config. An absolute XDG_CONFIG_HOME takes the
    // place of the home folder's .config.
    const Row rows[] = {
        {"u", std::nullopt, *recorded + "/.config" + name},
        {"u", "relative/config", *recorded + "/.config" + name},
        {"/home/ann", "./config", "/home/ann/.config" + name},
        {"/home/ann", "/srv/config", "/srv/config" + name},
        {std::nullopt, std::nullopt, *recorded + "/.config" + name},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.home.value_or("(unset)") + " " + row.config.value_or("(unset)"));
        const auto set = [](const char* name, const std::optional<std::string>& value) {
            return value ? std::make_unique<testing::ScopedEnvironment>(name, *value)
                         : std::make_unique<testing::ScopedEnvironment>(name, std::nullopt);
        };
        // The settings are held in named locals so that they last through the check below and end
        // with the row.
        const auto home = set("HOME", row.home);
        const auto config = set("XDG_CONFIG_HOME", row.config);
        EXPECT_EQ(SystemLoginItemManager::Locations::current().autostartEntry, row.expected);
    }
}

}  // namespace
}  // namespace drivlet::platform
