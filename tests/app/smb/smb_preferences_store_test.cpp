/*
 * Tests the store that loads, applies and restores the SMB settings on real files in a temporary
 * home; some cases change file owners and so need root. A load gives a snapshot with the values
 * and a fingerprint of both settings files, and apply and restore refuse with a conflict when the
 * files no longer match it. An apply writes a pending record, commits the user file by a rename
 * and then moves the record to its final name. Tests break into this sequence with failing system
 * calls or with files laid out as an interruption would leave them.
 */
#include "app/smb/smb_preferences_store.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/smb/await_task.hpp"
#include "app/smb/printing.hpp"
#include "app/smb/smb_preferences_error.hpp"
#include "base/file_syscalls.hpp"
#include "base/json.hpp"
#include "base/manual_executor.hpp"
#include "base/sha256.hpp"
#include "support/scoped_environment.hpp"
#include "support/temporary_folder.hpp"

namespace drivlet {
namespace {

namespace fs = std::filesystem;
using Case = SMBPreferencesError::Case;
using Choice = SMBPreferenceChoice;
using Source = SMBPreferenceSource;
using Bytes = std::optional<std::string>;
using testing::awaitTask;
using testing::modeOf;
using testing::TemporaryFolder;

// Serves both as the foreign owner of files and as the identity of the forked child.
constexpr uid_t kNobody = 65534;

Bytes readFile(const std::string& path) {
    // symlink_status does not follow links, so a dangling link counts as present and reads as an
    // empty string, not as nullopt.
    if (!fs::exists(fs::symlink_status(path))) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream closes at the semicolon, so the next call sees the bytes. An existing file
// keeps its owner and mode.
void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Fails chosen link(2) and rename(2) calls; everything else is the live system.
class FailingLinksAndRenames : public FileSyscalls {
  public:
    // Zero lets link calls through; any other value becomes the errno of each call, and nothing is
    // linked.
    int linkError = 0;
    // Called with the destination of every rename; true fails it with EIO.
    std::function<bool(const std::string&)> renameFails;

    // link(2) fails with EEXIST when the destination exists, where a rename would replace it. The
    // failure table uses that error for a pending record that turns up in the middle of an apply.
    int link(const char* from, const char* to) override {
        if (linkError != 0) {
            errno = linkError;
            return -1;
        }
        return FileSyscalls::link(from, to);
    }
    int rename(const char* from, const char* to) override {
        // The empty check comes first because calling an empty std::function throws. The predicate
        // runs before the real rename, so it can also change files at exactly this point of an
        // operation.
        if (renameFails && renameFails(to)) {
            errno = EIO;
            return -1;
        }
        return FileSyscalls::rename(from, to);
    }
};

class SMBPreferencesStoreTest : public ::testing::Test {
  protected:
    // The backup folder is left out on purpose of the tests: the first apply has to create it, and
    // a restore without it has an error of its own.
    SMBPreferencesStoreTest() {
        fs::create_directories(preferences);
        fs::create_directories(globalFolder);
    }

    void TearDown() override {
        // No temporary file outlives an operation, whatever its outcome.
        for (const auto& folder : {preferences, backupFolder, globalFolder}) {
            // The backup folder may not exist, and directory_iterator would throw on it.
            if (!fs::is_directory(folder)) continue;
            for (const auto& entry : fs::directory_iterator(folder)) {
                // With position 0, rfind can match only at the start of the name, so a result of 0
                // means that it has the prefix. "nsmb.conf.previous.pending" gives npos and
                // passes.
                EXPECT_NE(entry.path().filename().string().rfind(".nsmb-", 0), 0u) << entry.path();
            }
        }
    }

    // Like apply and restore below, pumps the task to its end, so that a test can call the store
    // as if it were synchronous and store errors arrive as exceptions.
    SMBPreferencesSnapshot load(std::optional<std::string> server = std::nullopt) {
        return awaitTask(executor, store->load(std::move(server)));
    }
    SMBPreferencesSnapshot apply(Choice multichannel, Choice preferWired,
                                 const SMBPreferencesSnapshot& expected) {
        return awaitTask(executor, store->apply({multichannel, preferWired}, expected));
    }
    SMBPreferencesSnapshot restore(const SMBPreferencesSnapshot& expected) {
        return awaitTask(executor, store->restorePrevious(expected));
    }

    // Only SMBPreferencesError becomes a case. Anything else, such as a JsonError or the timeout
    // of awaitTask, escapes and fails the test.
    template <class F>
    std::optional<Case> errorOf(F operation) {
        try {
            operation();
            return std::nullopt;
        } catch (const SMBPreferencesError& e) {
            return e.errorCase();
        }
    }

    // Has the form of a snapshot's fingerprint, the user file's part, a colon and the all-users
    // file's part; with neither file it is "absent:absent".
    std::string fileFingerprint() {
        return SMBPreferencesStore::fingerprint(readFile(userFile)) + ":" +
               SMBPreferencesStore::fingerprint(readFile(globalFile));
    }

    void writePending(const SMBPreferencesStore::BackupRecord& record) {
        fs::create_directories(backupFolder);
        writeFile(pendingFile, SMBPreferencesStore::encodeBackupRecord(record));
    }

    // Each path below builds on earlier ones and the store takes three of them, so the order of
    // these members matters. They are destroyed in reverse, the store before the executor and the
    // folder last.
    TemporaryFolder home{"drivlet-smb-store"};
    const std::string preferences = home / ".config/drivlet";
    const std::string userFile = preferences + "/nsmb.conf";
    const std::string globalFolder = home / "etc";
    const std::string globalFile = globalFolder + "/nsmb.conf";
    const std::string backupFolder = home / ".local/share/drivlet";
    const std::string backupFile = backupFolder + "/nsmb.conf.previous";
    // Must be the name the store itself uses for its pending record, since tests both place and
    // look for the file here.
    const std::string pendingFile = backupFile + ".pending";
    ManualExecutor executor;
    std::shared_ptr<SMBPreferencesStore> store =
        std::make_shared<SMBPreferencesStore>(userFile, globalFile, backupFile);
};

TEST_F(SMBPreferencesStoreTest, LiveStoreKeepsTheFileInTheSettingsFolderAndItsBackupWithTheData) {
    {
        // The trailing slash must not show up doubled in the paths.
        const testing::ScopedEnvironment homeVariable("HOME", "/home/ann/");
        const testing::ScopedEnvironment config("XDG_CONFIG_HOME", std::nullopt);
        // A relative path does not count and gives the same result as an unset variable: the
        // folder below HOME.
        const testing::ScopedEnvironment data("XDG_DATA_HOME", "relative");
        SMBPreferencesStore live;
        EXPECT_EQ(live.globalURL(), "/etc/nsmb.conf");
        EXPECT_EQ(live.userURL(), "/home/ann/.config/drivlet/nsmb.conf");
        EXPECT_EQ(live.backupURL(), "/home/ann/.local/share/drivlet/nsmb.conf.previous");
    }
    const testing::ScopedEnvironment config("XDG_CONFIG_HOME", "/srv/config");
    const testing::ScopedEnvironment data("XDG_DATA_HOME", "/srv/data");
    SMBPreferencesStore live;
    EXPECT_EQ(live.userURL(), "/srv/config/drivlet/nsmb.conf");
    EXPECT_EQ(live.backupURL(), "/srv/data/drivlet/nsmb.conf.previous");
}

TEST_F(SMBPreferencesStoreTest, LoadResolvesEffectiveValuesAndWhereTheyComeFrom) {
    struct Row {
        const char* why;
        Bytes user, global;
        // nullopt and the empty string both mean no server, so the "[]" section is not looked up,
        // yet the snapshot hands back the name as it was passed. Names match without regard to
        // case, as "files" does with [Files].
        std::optional<std::string> server;
        // Holds only what the user file's default section says, even where another source wins for
        // the effective value.
        SMBPreferences account;
        // From strongest to weakest the sources are all-users server section, account server
        // section, all-users default and account default. Each key is resolved on its own: in the
        // row with both server sections, multichannel comes from the all-users file and the wired
        // value from the account default.
        SMBResolvedPreference multichannel, preferWired;
    };
    const Row rows[] = {
        {"no files", std::nullopt, std::nullopt, std::nullopt, {}, {}, {}},
        {"account defaults",
         "[default]\nmc_on=yes\nmc_prefer_wired=no\n",
         std::nullopt,
         std::nullopt,
         {Choice::enabled, Choice::disabled},
         {Choice::enabled, Source::accountDefault},
         {Choice::disabled, Source::accountDefault}},
        {"all-users default beats the account",
         "[default]\nmc_on=yes\n",
         "[default]\nmc_on=no\n",
         std::nullopt,
         {Choice::enabled, Choice::system},
         {Choice::disabled, Source::globalDefault},
         {}},
        {"account server section beats all-users default",
         "[Files]\nmc_on=yes\n",
         "[default]\nmc_on=no\n",
         "files",
         {},
         {Choice::enabled, Source::accountServer},
         {}},
        {"all-users server section beats everything",
         "[files]\nmc_on=yes\n[default]\nmc_prefer_wired=yes\n",
         "[FILES]\nmc_on=no\n",
         "Files",
         {Choice::system, Choice::enabled},
         {Choice::disabled, Source::globalServer},
         {Choice::enabled, Source::accountDefault}},
        {"an empty server name is no server", "[]\nmc_on=yes\n", std::nullopt, "", {}, {}, {}},
    };
    for (const auto& row : rows) {
        // Clears what the previous row wrote, since a row with nullopt needs the file to be
        // missing.
        fs::remove(userFile);
        fs::remove(globalFile);
        if (row.user) writeFile(userFile, *row.user);
        if (row.global) writeFile(globalFile, *row.global);
        const SMBPreferencesSnapshot snapshot = load(row.server);
        EXPECT_EQ(snapshot.account, row.account) << row.why;
        EXPECT_EQ(snapshot.multichannel, row.multichannel) << row.why;
        EXPECT_EQ(snapshot.preferWired, row.preferWired) << row.why;
        EXPECT_EQ(snapshot.originalBytes, row.user) << row.why;
        EXPECT_EQ(snapshot.server, row.server) << row.why;
        EXPECT_EQ(snapshot.fingerprint, (row.user ? sha256HexText(*row.user) : "absent") + ":" +
                                            (row.global ? sha256HexText(*row.global) : "absent"))
            << row.why;
    }
    // An empty file is not an absent one: its part is the hash of the empty string.
    writeFile(userFile, "");
    EXPECT_EQ(load().fingerprint, sha256HexText("") + ":absent");
}

TEST_F(SMBPreferencesStoreTest, RefusesFilesItMustNotRead) {
    struct Row {
        const char* why;
        std::function<void()> arrange;
        Case error;
    };
    const std::string elsewhere = home / "elsewhere";
    const Row rows[] = {
        {"user file is a link",
         [&] {
             writeFile(elsewhere, "[default]\n");
             fs::create_symlink(elsewhere, userFile);
         },
         Case::unsafeFile},
        {"user file is a FIFO", [&] { ASSERT_EQ(::mkfifo(userFile.c_str(), 0600), 0); },
         Case::unsafeFile},
        {"user file of another owner",
         [&] {
             writeFile(userFile, "");
             // Giving a file to another user takes root on Linux.
             ASSERT_EQ(::chown(userFile.c_str(), kNobody, kNobody), 0);
         },
         Case::unsafeFile},
        {"user file over 2,000,000 bytes",
         [&] { writeFile(userFile, std::string(2'000'001, '#')); }, Case::unsafeFile},
        {"user file is a folder", [&] { fs::create_directory(userFile); }, Case::unsafeFile},
        {"the settings folder is a link",
         [&] {
             fs::rename(preferences, elsewhere);
             // The path still leads to a real folder with the right owner, but the link in its
             // place is enough for a refusal.
             fs::create_directory_symlink(elsewhere, preferences);
         },
         Case::unsafeFile},
        {"the settings folder is missing", [&] { fs::remove(preferences); }, Case::unsafeFile},
        {"all-users file is a link",
         [&] {
             writeFile(elsewhere, "");
             fs::create_symlink(elsewhere, globalFile);
         },
         Case::unsafeFile},
        {"all-users file of another owner",
         [&] {
             writeFile(globalFile, "");
             ASSERT_EQ(::chown(globalFile.c_str(), kNobody, kNobody), 0);
         },
         Case::unsafeFile},
        {"user document malformed", [&] { writeFile(userFile, "[default]\nmc_on=1\n"); },
         Case::malformed},
        {"all-users document repeats default",
         [&] { writeFile(globalFile, "[default]\n[Default]\n"); }, Case::duplicateSection},
    };
    for (const auto& row : rows) {
        // The order matters: the files go first so that a real settings folder is empty, because
        // fs::remove throws on a full one. If the folder is a link, fs::remove takes away only the
        // link, so its target is removed separately before a fresh folder is made.
        fs::remove_all(userFile);
        fs::remove_all(globalFile);
        fs::remove(preferences);  // only when it is a link or empty
        fs::remove_all(elsewhere);
        fs::create_directories(preferences);
        row.arrange();
        EXPECT_EQ(errorOf([&] { load(); }), row.error) << row.why;
    }
    fs::remove_all(globalFile);
    writeFile(userFile, std::string(2'000'000, '#'));
    EXPECT_EQ(errorOf([&] { load(); }), std::nullopt) << "exactly 2,000,000 bytes are allowed";
}

// Runs `body` in a child with the unprivileged uid and gid 65534; its exit status comes back.
int asNobody(const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
        // The group ids change first, because after giving up the root uid the child could no
        // longer change them. Setting the real, effective and saved ids together leaves no way
        // back to root.
        if (::setresgid(kNobody, kNobody, kNobody) != 0 ||
            ::setresuid(kNobody, kNobody, kNobody) != 0) {
            ::_exit(100);
        }
        // Stays in place when the body throws, while 100 above means that the ids could not be
        // changed.
        int code = 101;
        // Nothing may unwind out of the child into the copied test frames. _exit then also skips
        // destructors and exit handlers, which belong to the parent.
        try {
            code = body();
        } catch (...) {
        }
        ::_exit(code);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child that was killed by a signal gives -1, which is none of the codes a test expects.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(SMBPreferencesStoreTest, ForAnOrdinaryUserRootMayOwnOnlyTheAllUsersFile) {
    ASSERT_EQ(::geteuid(), 0u) << "needs root to hand the home to another user";
    // Fork only once this process is single-threaded again: a queue worker still starting up
    // may hold a runtime lock that the child's own worker would then wait on forever.
    store.reset();
    ::chmod(home.path().c_str(), 0755);
    ::chmod((home / ".config").c_str(), 0755);
    // The settings folder must belong to the user who loads. The folders above it stay with root
    // and are only opened for passage.
    ASSERT_EQ(::chown(preferences.c_str(), kNobody, kNobody), 0);
    writeFile(globalFile, "[default]\nmc_on=yes\n");
    ::chmod(globalFile.c_str(), 0644);

    // Each child reports: 0 loaded with the all-users value, 1 + the error case otherwise.
    auto loadAsNobody = [&] {
        return asNobody([&] {
            // Executor and store are made inside the child, because only the forking thread exists
            // there.
            ManualExecutor childExecutor;
            auto childStore =
                std::make_shared<SMBPreferencesStore>(userFile, globalFile, backupFile);
            try {
                auto snapshot = awaitTask(childExecutor, childStore->load());
                // 50 stands for a load that worked but gave another value or source.
                return snapshot.multichannel ==
                               SMBResolvedPreference{Choice::enabled, Source::globalDefault}
                           ? 0
                           : 50;
            } catch (const SMBPreferencesError& e) {
                return 1 + static_cast<int>(e.errorCase());
            }
        });
    };
    EXPECT_EQ(loadAsNobody(), 0) << "root-owned all-users file";

    writeFile(userFile, "");  // owned by root, in the user's own folder
    EXPECT_EQ(loadAsNobody(), 1 + static_cast<int>(Case::unsafeFile)) << "root-owned user file";
    // Only the owner changes here, so the load that now succeeds shows that the owner was the
    // reason for the refusal.
    ASSERT_EQ(::chown(userFile.c_str(), kNobody, kNobody), 0);
    EXPECT_EQ(loadAsNobody(), 0);

    ::chmod(globalFile.c_str(), 0600);
    // Mode 0600 with root as owner shuts the child out. This has its own error case, apart from a
    // file that can be read but must not be used.
    EXPECT_EQ(loadAsNobody(), 1 + static_cast<int>(Case::unreadableGlobal))
        << "unreadable all-users file";
}

TEST_F(SMBPreferencesStoreTest, ApplyWritesPrivateFilesAndRestoreEditsValuesBack) {
    // With a umask of zero nothing is masked off, so the private modes checked below must come
    // from the store itself.
    testing::ScopedUmask umask(0);
    const SMBPreferencesSnapshot first = load();
    const SMBPreferencesSnapshot applied = apply(Choice::enabled, Choice::system, first);

    EXPECT_EQ(readFile(userFile), "[default]\nmc_on=yes\n");
    EXPECT_EQ(modeOf(userFile), 0600u);
    EXPECT_EQ(modeOf(backupFile), 0600u);
    EXPECT_EQ(modeOf(backupFolder), 0700u);
    EXPECT_EQ(modeOf(home / ".local/share"), 0700u);
    // There is no "original" key because no user file existed before the apply. The
    // resultFingerprint is the hash of the user file alone, not the pair that a snapshot carries.
    EXPECT_EQ(readFile(backupFile),
              "{\"before\":{\"multichannel\":\"system\",\"preferWired\":\"system\"},"
              "\"applied\":{\"multichannel\":\"enabled\",\"preferWired\":\"system\"},"
              "\"resultFingerprint\":\"" +
                  sha256HexText("[default]\nmc_on=yes\n") + "\"}");
    EXPECT_FALSE(fs::exists(pendingFile));
    EXPECT_EQ(applied.account, (SMBPreferences{Choice::enabled, Choice::system}));
    EXPECT_EQ(applied.fingerprint, fileFingerprint());

    // There was no file before: the restore edits the value away instead of deleting it.
    const SMBPreferencesSnapshot restored = restore(applied);
    EXPECT_EQ(readFile(userFile), "[default]\n");
    EXPECT_EQ(restored.account, SMBPreferences{});
    // The record still says that enabled was applied, but the file no longer has the value, so a
    // second restore is a conflict. With no record left the error would be noPreviousSettings.
    EXPECT_EQ(errorOf([&] { restore(restored); }), Case::conflict);
}

TEST_F(SMBPreferencesStoreTest, RestoreUndoesOnlyTheLastApply) {
    writeFile(userFile, "# mine\n[default]\nmc_on=no\n");
    const auto second = apply(Choice::enabled, Choice::system, load());
    // Replaces the record of the first apply. The restore below therefore goes back to mc_on=yes,
    // not to the "no" the file began with.
    const auto third = apply(Choice::enabled, Choice::enabled, second);
    EXPECT_EQ(readFile(userFile), "# mine\n[default]\nmc_on=yes\nmc_prefer_wired=yes\n");

    const auto backup = json::parse(*readFile(backupFile));
    // The stored bytes are those from just before the second apply.
    EXPECT_EQ(SMBPreferencesStore::decodeBackupRecord(*readFile(backupFile)).original,
              "# mine\n[default]\nmc_on=yes\n");
    EXPECT_TRUE(backup.contains("original"));

    const auto restored = restore(third);
    EXPECT_EQ(readFile(userFile), "# mine\n[default]\nmc_on=yes\n");
    EXPECT_EQ(restored.account, (SMBPreferences{Choice::enabled, Choice::system}));
    EXPECT_EQ(errorOf([&] { restore(restored); }), Case::conflict);
}

TEST_F(SMBPreferencesStoreTest, RestoreRefusesValuesChangedByHandSinceTheApply) {
    writeFile(userFile, "[default]\nmc_on=no\n");
    apply(Choice::enabled, Choice::system, load());

    // A value the change left alone may change by hand; it stays as the hand set it.
    writeFile(userFile, "[default]\nmc_on=yes\nmc_prefer_wired=no\n");
    // The record says multichannel went from disabled to enabled and the wired value was system on
    // both sides. Only multichannel is compared and put back, so the wired "no" set by hand stays.
    restore(load());
    EXPECT_EQ(readFile(userFile), "[default]\nmc_on=no\nmc_prefer_wired=no\n");

    // Both keys are "no" at this point, and the apply changes multichannel to "yes". The hand edit
    // then puts "no" back, which is not the applied value, so the restore is refused even with a
    // fresh snapshot.
    apply(Choice::enabled, Choice::disabled, load());
    writeFile(userFile, "[default]\nmc_on=no\nmc_prefer_wired=no\n");
    const auto reloaded = load();
    EXPECT_EQ(errorOf([&] { restore(reloaded); }), Case::conflict);
    EXPECT_EQ(readFile(userFile), "[default]\nmc_on=no\nmc_prefer_wired=no\n");
}

TEST_F(SMBPreferencesStoreTest, ApplyAndRestoreRefuseAStaleSnapshot) {
    writeFile(userFile, "[default]\n");
    const auto stale = load();
    // Leaves a record behind, so the restores below have something to undo and fail because of the
    // snapshot alone.
    apply(Choice::enabled, Choice::system, stale);

    struct Row {
        const char* why;
        std::function<void()> change;
    };
    // In the second row even an empty all-users file counts, since its part of the fingerprint
    // goes from "absent" to a hash.
    const Row rows[] = {
        {"user file edited", [&] { writeFile(userFile, "[default]\nmc_on=no\n"); }},
        {"all-users file appeared", [&] { writeFile(globalFile, ""); }},
    };
    for (const auto& row : rows) {
        const auto snapshot = load();
        row.change();
        // Taken after the change, so the comparison shows that the refused calls wrote nothing
        // themselves.
        const Bytes before = readFile(userFile);
        const Bytes backupBefore = readFile(backupFile);
        EXPECT_EQ(errorOf([&] { apply(Choice::disabled, Choice::enabled, snapshot); }),
                  Case::conflict)
            << row.why;
        EXPECT_EQ(errorOf([&] { restore(snapshot); }), Case::conflict) << row.why;
        EXPECT_EQ(readFile(userFile), before) << row.why;
        EXPECT_EQ(readFile(backupFile), backupBefore) << row.why;
    }
}

TEST_F(SMBPreferencesStoreTest, ApplyWithoutChangeWritesNothing) {
    writeFile(userFile, "[default]\nmc_on = yes ; kept\n");
    apply(Choice::disabled, Choice::system, load());
    // The record of the change from enabled to disabled; an apply that changes nothing must not
    // replace it, or that change could no longer be undone.
    const Bytes record = readFile(backupFile);
    struct stat before {};
    ::stat(userFile.c_str(), &before);

    const auto snapshot = apply(Choice::disabled, Choice::system, load());
    struct stat after {};
    ::stat(userFile.c_str(), &after);
    // A commit renames a new file over the old one and would give another inode, so equal numbers
    // show that the file was not replaced.
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(readFile(backupFile), record);
    EXPECT_EQ(snapshot.account.multichannel, Choice::disabled);

    // Without a file, even "nothing" is written: an empty file.
    fs::remove(userFile);
    apply(Choice::system, Choice::system, load());
    EXPECT_EQ(readFile(userFile), "");
}

TEST_F(SMBPreferencesStoreTest, EveryFailingApplyStepLeavesTheFilesAsDocumented) {
    const std::string previous = "[default]\nmc_on=no\n";
    const std::string changed = "[default]\nmc_on=yes\n";
    // Describes an earlier, finished change from system to disabled whose result is the present
    // user file.
    const SMBPreferencesStore::BackupRecord oldRecord{
        std::nullopt, {}, {Choice::disabled, Choice::system}, sha256HexText(previous)};

    struct Row {
        const char* why;
        std::function<void(FailingLinksAndRenames&)> arrange;
        std::optional<Case> error;
        Bytes userAfter;
        bool pendingAfter;
        // False only for the row whose setup removes the backup folder itself.
        bool oldRecordKept;
    };
    // Before the commit rename succeeds, a failure leaves the old user file. After it, a failed
    // move of the record calls for a rollback to the previous bytes. The pending record remains
    // only where it lay there beforehand or the rollback could not be carried out. The first row
    // changes the owner of the settings folder, not of the file.
    const Row rows[] = {
        {"unsafe user file",
         [&](auto&) {
             ::chmod(preferences.c_str(), 0700), ::chown(preferences.c_str(), kNobody, 0);
         },
         Case::unsafeFile, previous, false, true},
        {"stale pending record from another file",
         [&](auto&) {
             // Its original bytes are not those of the user file, so it belongs to some other
             // change; the apply refuses and leaves it in place.
             writePending({"other", {}, {}, std::nullopt});
         },
         Case::conflict, previous, true, true},
        {"unreadable pending record", [&](auto&) { writeFile(pendingFile, "{"); },
         Case::backupFailed, previous, true, true},
        {"backup folder cannot be made",
         [&](auto&) {
             fs::remove_all(backupFolder);
             writeFile(backupFolder, "");  // a file where the folder should be
         },
         Case::backupFailed, previous, false, false},
        {"pending record appears meanwhile", [&](auto& seam) { seam.linkError = EEXIST; },
         Case::conflict, previous, false, true},
        {"no hard links on this file system", [&](auto& seam) { seam.linkError = EPERM; },
         Case::backupFailed, previous, false, true},
        {"commit rename fails",
         [&](auto& seam) {
             seam.renameFails = [&](const std::string& to) { return to == userFile; };
         },
         Case::writeFailed, previous, false, true},
        {"record rename fails, rollback succeeds",
         [&](auto& seam) {
             // The user file already has its new content when this rename fails. The rollback's
             // own rename goes to userFile and passes.
             seam.renameFails = [&](const std::string& to) { return to == backupFile; };
         },
         Case::backupFailed, previous, false, true},
        {"record rename fails, file changed meanwhile",
         [&](auto& seam) {
             // The hand edit lands after the commit and before the rollback. The rollback finds
             // bytes the apply did not write, so it keeps them, reports a conflict and leaves the
             // pending record.
             seam.renameFails = [&](const std::string& to) {
                 if (to != backupFile) return false;
                 writeFile(userFile, "[default]\n# by hand\n");
                 return true;
             };
         },
         Case::conflict, "[default]\n# by hand\n", true, true},
        {"record rename fails, rollback cannot write",
         [&](auto& seam) {
             // The first rename onto the user file is the commit: the count becomes 1 and it
             // passes. The second is the rollback: the count becomes 2 and it fails, so the
             // changed bytes stay with the pending record beside them. The counter lives in the
             // capture, hence mutable.
             seam.renameFails = [&, renamesToUser = 0](const std::string& to) mutable {
                 if (to == userFile) return ++renamesToUser > 1;
                 return to == backupFile;
             };
         },
         Case::backupFailed, changed, true, true},
    };
    for (const auto& row : rows) {
        fs::remove_all(home.path() / ".config");
        fs::remove_all(home.path() / ".local");
        fs::create_directories(preferences);
        fs::create_directories(backupFolder);
        writeFile(userFile, previous);
        writeFile(backupFile, SMBPreferencesStore::encodeBackupRecord(oldRecord));
        SMBPreferencesSnapshot snapshot;
        // The snapshot is put together by hand and gets past the stale check only because this
        // fingerprint matches the files as they are now.
        snapshot.fingerprint = fileFingerprint();
        snapshot.account.multichannel = Choice::disabled;

        FailingLinksAndRenames seam;
        // Comes after the fingerprint is taken, so the apply itself meets the fault, not an
        // earlier load.
        row.arrange(seam);
        {
            // The failing calls are in force only for this block, and seam is declared outside it
            // so that it outlives the installation.
            ScopedFileSyscalls installed(seam);
            EXPECT_EQ(errorOf([&] { apply(Choice::enabled, Choice::system, snapshot); }), row.error)
                << row.why;
        }
        ::chown(preferences.c_str(), 0, 0);
        EXPECT_EQ(readFile(userFile), row.userAfter) << row.why;
        EXPECT_EQ(fs::exists(pendingFile), row.pendingAfter) << row.why;
        if (row.oldRecordKept) {
            EXPECT_EQ(readFile(backupFile), SMBPreferencesStore::encodeBackupRecord(oldRecord))
                << row.why;
        }
    }
}

TEST_F(SMBPreferencesStoreTest, RollbackRemovesAFileThatDidNotExistBefore) {
    FailingLinksAndRenames seam;
    seam.renameFails = [&](const std::string& to) { return to == backupFile; };
    const auto snapshot = load();
    ScopedFileSyscalls installed(seam);
    EXPECT_EQ(errorOf([&] { apply(Choice::enabled, Choice::system, snapshot); }),
              Case::backupFailed);
    // The rollback deletes the file, since the state before was no file. A restore in the same
    // situation edits the value away and keeps the file.
    EXPECT_FALSE(fs::exists(userFile));
    EXPECT_FALSE(fs::exists(pendingFile));
}

TEST_F(SMBPreferencesStoreTest, PendingRecordsAreUsedOrClearedByTheStateOnDisk) {
    const std::string base = "[default]\nmc_on=no\n";
    const std::string interrupted = "[default]\nmc_on=yes\n";
    // The last finished change, from system to disabled, with base as its result.
    const SMBPreferencesStore::BackupRecord completed{
        std::nullopt, {}, {Choice::disabled, Choice::system}, sha256HexText(base)};
    // The next change, from base to interrupted, whose record was not yet moved to its final name.
    const SMBPreferencesStore::BackupRecord pendingChange{base,
                                                          {Choice::disabled, Choice::system},
                                                          {Choice::enabled, Choice::system},
                                                          sha256HexText(interrupted)};

    struct Row {
        const char* why;
        std::string userFileNow;
        std::optional<Case> applyError;
        bool pendingAfterApply;
        std::optional<Case> restoreError;
        Bytes userAfterRestore;
        bool pendingAfterRestore;
    };
    // In the first row the file still equals the pending record's original, so that change never
    // happened: apply clears the record and goes on, and restore turns to the completed record and
    // edits mc_on away. In the second row the file equals the pending result, so the commit went
    // through: apply refuses, and restore undoes it from the pending record, back to base.
    const Row rows[] = {
        {"interrupted before its commit", base, std::nullopt, false, std::nullopt, "[default]\n",
         false},
        {"committed, record not moved", interrupted, Case::conflict, true, std::nullopt, base,
         false},
        {"file changed after the interruption", "[default]\nmc_on=no\n# edit\n", Case::conflict,
         true, std::nullopt, "[default]\n# edit\n", true},
    };
    // In the third row the file matches neither state of the pending record, which stays where it
    // is. Apply refuses, while restore uses the completed record: mc_on is still the "no" it
    // applied, so the key goes and the "# edit" line stays.
    for (const auto& row : rows) {
        for (const bool restoring : {false, true}) {
            // Apply and restore both change the disk, so each gets the whole starting state anew.
            fs::remove_all(backupFolder);
            fs::create_directories(backupFolder);
            writeFile(userFile, row.userFileNow);
            writeFile(backupFile, SMBPreferencesStore::encodeBackupRecord(completed));
            writePending(pendingChange);
            // The load succeeds in all three rows; a pending record matters only to apply and
            // restore.
            const auto snapshot = load();
            if (!restoring) {
                EXPECT_EQ(errorOf([&] { apply(Choice::enabled, Choice::enabled, snapshot); }),
                          row.applyError)
                    << row.why;
                EXPECT_EQ(fs::exists(pendingFile), row.pendingAfterApply) << row.why;
            } else {
                EXPECT_EQ(errorOf([&] { restore(snapshot); }), row.restoreError) << row.why;
                EXPECT_EQ(readFile(userFile), row.userAfterRestore) << row.why;
                EXPECT_EQ(fs::exists(pendingFile), row.pendingAfterRestore) << row.why;
            }
        }
    }
}

TEST_F(SMBPreferencesStoreTest, RestoreWithoutARecord) {
    writeFile(userFile, "[default]\n");
    const auto snapshot = load();
    // The snapshot stays current throughout, so the errors come from the state of the record
    // alone.
    EXPECT_EQ(errorOf([&] { restore(snapshot); }), Case::unsafeFile) << "no backup folder";
    fs::create_directories(backupFolder);
    EXPECT_EQ(errorOf([&] { restore(snapshot); }), Case::noPreviousSettings);
    writeFile(backupFile, "{\"before\":1}");
    // The text is valid JSON with the wrong shape. The error is a JsonError, which errorOf would
    // not turn into a case, whereas an unreadable pending record makes an apply fail with
    // backupFailed.
    EXPECT_THROW(restore(snapshot), json::JsonError);
    writeFile(backupFile, "not json");
    EXPECT_THROW(restore(snapshot), json::JsonError);
}

TEST(SMBPreferencesBackupRecordTest, ReadsKeysInAnyOrderAndRefusesBadValues) {
    // The keys "extra" and "x" are unknown and skipped. The "original" value carries the file's
    // bytes in encoded form; the expected record below shows them plain.
    const auto record = SMBPreferencesStore::decodeBackupRecord(
        "{\"extra\":[1],\"resultFingerprint\":\"ab\",\"applied\":{\"preferWired\":\"enabled\","
        "\"multichannel\":\"system\"},\"before\":{\"multichannel\":\"disabled\","
        "\"preferWired\":\"system\",\"x\":0},\"original\":\"W2RlZmF1bHRdCg==\"}");
    EXPECT_EQ(record, (SMBPreferencesStore::BackupRecord{"[default]\n",
                                                         {Choice::disabled, Choice::system},
                                                         {Choice::system, Choice::enabled},
                                                         "ab"}));
    // Compares records, not texts, because the unknown keys are not part of the record and the key
    // order may differ.
    EXPECT_EQ(
        SMBPreferencesStore::decodeBackupRecord(SMBPreferencesStore::encodeBackupRecord(record)),
        record);

    // In turn: no "before", a word that is no choice, a "before" without preferWired, and an
    // "original" that lacks the two closing "=" of the accepted one. The missing resultFingerprint
    // is not the cause, since a record may go without it.
    const char* refused[] = {
        "{\"applied\":{\"multichannel\":\"system\",\"preferWired\":\"system\"}}",
        "{\"before\":{\"multichannel\":\"on\",\"preferWired\":\"system\"},"
        "\"applied\":{\"multichannel\":\"system\",\"preferWired\":\"system\"}}",
        "{\"before\":{\"multichannel\":\"system\"},"
        "\"applied\":{\"multichannel\":\"system\",\"preferWired\":\"system\"}}",
        "{\"original\":\"W2RlZmF1bHRdCg\",\"before\":{\"multichannel\":\"system\","
        "\"preferWired\":\"system\"},\"applied\":{\"multichannel\":\"system\","
        "\"preferWired\":\"system\"}}",
    };
    for (const char* bytes : refused) {
        EXPECT_THROW(SMBPreferencesStore::decodeBackupRecord(bytes), json::JsonError) << bytes;
    }
}

}  // namespace
}  // namespace drivlet
