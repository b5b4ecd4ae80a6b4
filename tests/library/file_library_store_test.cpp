/*
 * Exercises the library store on real files in a temporary home: private modes, backups on
 * upgrade, stamps, refusals and the lock. Most tests put an old file in place, write through the
 * store, then compare the bytes on disk and count what is left in the folder. Failing or
 * interrupted system calls are simulated by installing another syscall object for a scope. The
 * recurring rule is that a write which fails leaves the old library as it was.
 */
#include "library/file_library_store.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <vector>

#include "base/json.hpp"
#include "base/posix_error.hpp"
#include "library/library_document_codec.hpp"
#include "library/pondrix_error.hpp"
#include "support/reporting_child.hpp"
#include "support/scripted_file_syscalls.hpp"
#include "support/temporary_folder.hpp"

namespace drivlet {
namespace {

namespace fs = std::filesystem;
using testing::ScopedUmask;
using testing::ScriptedFileSyscalls;
using testing::TemporaryFolder;

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string contentsOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The temporary stream closes at the end of its statement, so the bytes are written before the
// mode is set. The chmod makes the mode exact whatever the umask, and also for a file that existed
// already.
void writeFile(const std::string& path, const std::string& bytes, mode_t mode = 0600) {
    std::ofstream(path, std::ios::binary) << bytes;
    ::chmod(path.c_str(), mode);
}

using testing::modeOf;

// Gives the description of an Error, or a fixed marker when nothing was thrown. Exceptions of
// other types pass through and fail the test.
std::string errorOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const Error& error) {
        return error.description();
    }
    return "(no error)";
}

// A valid library file of the given version with one share.
std::string libraryOfVersion(int version) {
    json::Json share = {{"id", "0F8F2A4E-2B1C-4E0B-9C55-1D2E3F405162"},
                        {"name", "Media"},
                        {"server", "nas"},
                        {"shareName", "media"},
                        {"username", "ann"},
                        {"mountFolderName", "media"},
                        {"autoReconnect", true}};
    // The tests rely on this text: the 1.0 case searches for "version": 1 with its space, and
    // versions of one digit give files of equal size.
    return json::dump({{"version", version}, {"shares", {share}}, {"groups", json::Json::array()}},
                      true);
}

const std::string version4 = libraryOfVersion(4);

// The folder is not created here, because the first-write test needs it missing; the others make
// it themselves.
class FileLibraryStoreTest : public ::testing::Test {
  protected:
    TemporaryFolder home;
    // Each of these members is built from the ones above it, so their order matters.
    std::string folder = home / ".local/share/drivlet";
    std::string path = folder + "/library.json";
    FileLibraryStore store{path};

    std::string backup(int version) const { return FileLibraryStore::backupPath(path, version); }
    // Counts every entry, hidden ones included, so a forgotten temporary file shows up as well as
    // a backup.
    int filesInFolder() const {
        return static_cast<int>(std::distance(fs::directory_iterator(folder), {}));
    }
};

TEST_F(FileLibraryStoreTest, FirstWriteCreatesPrivateFolderAndFile) {
    // With this umask, ordinary default modes would come out as 0755 and 0644, so the private
    // modes below must be the store's own doing.
    ScopedUmask umask(022);
    EXPECT_EQ(store.read(), std::nullopt);
    // Reading a library that is not there must not create its folder.
    EXPECT_FALSE(fs::exists(folder));

    store.write(version4);

    EXPECT_EQ(store.read(), version4);
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(filesInFolder(), 1);  // no backup, no temporary file
}

TEST_F(FileLibraryStoreTest, UpgradeKeepsAPrivateBackupOfTheOldBytesOnce) {
    // A umask of 0 takes no bits away, and the old file is open to all readers. Neither may show
    // in the modes of the new file or the backup.
    ScopedUmask umask(0);
    fs::create_directories(folder);
    const std::string old = libraryOfVersion(2);
    writeFile(path, old, 0644);

    store.write(version4);

    EXPECT_EQ(contentsOf(path), version4);
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(contentsOf(backup(2)), old);
    EXPECT_EQ(modeOf(backup(2)), 0600u);
    EXPECT_EQ(backup(2), folder + "/library.json.v2-backup");

    // Replacing version 4 by version 4 keeps no further backup and leaves this one alone.
    store.write(version4);
    // The library and the one backup.
    EXPECT_EQ(filesInFolder(), 2);
    EXPECT_EQ(contentsOf(backup(2)), old);
}

TEST_F(FileLibraryStoreTest, NoBackupUnlessTheVersionRisesFromOneToThree) {
    fs::create_directories(folder);
    struct Case {
        std::string existing;
        std::string replacement;
    };
    // A backup needs a whole-number version from 1 to 3 in the old file and a higher one, up to 4,
    // in the new. So 3 to 3 does not rise, "2" and 2.5 are no versions, and a replacement marked 5
    // leaves version 2 without a backup.
    const Case cases[] = {
        {libraryOfVersion(4), version4},
        {libraryOfVersion(3), libraryOfVersion(3)},
        {R"({"version": 0})", version4},
        {R"({"version": 5})", version4},
        {R"({"version": "2"})", version4},
        {R"({"version": 2.5})", version4},
        {R"({"shares": []})", version4},
        {libraryOfVersion(2), R"({"version": "4"})"},
        {libraryOfVersion(2), R"({"version": 5})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.existing + " -> " + c.replacement);
        writeFile(path, c.existing);
        store.write(c.replacement);
        EXPECT_EQ(contentsOf(path), c.replacement);
        // Counting the files rules out a backup under any name, not just the one expected for the
        // old version.
        EXPECT_EQ(filesInFolder(), 1);
    }
    // 1.0 is version 1: backed up as such.
    std::string one = libraryOfVersion(1);
    // The 12 characters replaced are exactly "version": 1, with the quotes, the colon and the
    // space.
    one.replace(one.find("\"version\": 1"), 12, "\"version\": 1.0");
    writeFile(path, one);
    store.write(version4);
    // The backup holds the old bytes as they stood, still with 1.0, and not a re-encoded copy.
    EXPECT_EQ(contentsOf(backup(1)), one);
}

TEST_F(FileLibraryStoreTest, UnreadableOrBrokenOldFilesStopTheWrite) {
    fs::create_directories(folder);
    // The first is no JSON at all. The second has a version that calls for a backup, but its
    // shares are not a list.
    for (const std::string& existing :
         {std::string("not json"), std::string(R"({"version": 2, "shares": 3})")}) {
        writeFile(path, existing);
        EXPECT_THROW(store.write(version4), Error);
        EXPECT_EQ(contentsOf(path), existing);
        EXPECT_EQ(filesInFolder(), 1);
    }
    // Now the old file is sound and the new text is broken; it is parsed because the old file has
    // a version to compare with.
    writeFile(path, version4);
    EXPECT_THROW(store.write("{"), Error);
    // New bytes are looked into only when the old file has a version.
    writeFile(path, R"({"no": "version"})");
    store.write("[1]");
    EXPECT_EQ(contentsOf(path), "[1]");
}

// A version the caller gives, or one the store remembers from its own last write, decides as a
// parsed one would, and never stands in for a file that changed on disk since.
TEST_F(FileLibraryStoreTest, GivenAndRememberedVersionsNeverHideTheFileOnDisk) {
    fs::create_directories(folder);
    const std::string old = libraryOfVersion(2);
    struct Case {
        int given;
        bool backedUp;
    };
    // The bytes are version 4 in every round; what varies is the version the caller claims.
    // Against the old version 2, claims of 4 and 3 lead to a backup, while 2 does not rise and 5
    // is beyond the range.
    for (const Case& c : {Case{4, true}, Case{3, true}, Case{2, false}, Case{5, false}}) {
        SCOPED_TRACE(c.given);
        // A backup left from the round before would make the check below pass or fail for the
        // wrong reason.
        fs::remove_all(backup(2));
        writeFile(path, old);
        store.writeEncoded(version4, c.given);
        EXPECT_EQ(contentsOf(path), version4);
        EXPECT_EQ(fs::exists(backup(2)), c.backedUp);
    }

    // The store wrote version 4 itself; another program then puts a version-2 file of the same
    // size there at once: it is backed up before it is replaced.
    fs::remove_all(backup(2));
    store.writeEncoded(version4, 4);
    // Equal sizes matter here: the size alone cannot reveal that the file was exchanged. A store
    // that trusted its remembered version 4 would overwrite the version-2 file without a backup.
    ASSERT_EQ(old.size(), version4.size());
    writeFile(path, old);
    store.writeEncoded(version4, 4);
    EXPECT_EQ(contentsOf(backup(2)), old);
    EXPECT_EQ(contentsOf(path), version4);

    // A broken file put there stops the write, as it does for write.
    writeFile(path, "not json");
    EXPECT_THROW(store.writeEncoded(version4, 4), Error);
    EXPECT_EQ(contentsOf(path), "not json");
}

// The file's stamp: none without a regular file, unsettled right after a write, settled once the
// file has aged, and different after any write, even one of the same size.
TEST_F(FileLibraryStoreTest, StampTellsEveryWriteAndSettlesWithAge) {
    EXPECT_FALSE(store.stamp());
    store.write(version4);
    const auto fresh = store.stamp();
    ASSERT_TRUE(fresh);
    EXPECT_FALSE(fresh->settled);
    EXPECT_EQ(fresh->size, static_cast<std::int64_t>(version4.size()));

    // Access and modification time both go back 60 seconds, which is enough for the stamp to count
    // as settled.
    const timespec minuteAgo[2] = {{::time(nullptr) - 60, 0}, {::time(nullptr) - 60, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), minuteAgo, 0), 0);
    const auto aged = store.stamp();
    ASSERT_TRUE(aged);
    EXPECT_TRUE(aged->settled);
    EXPECT_TRUE(store.stamp()->sameFileState(*aged));

    // One byte rewritten in place, then the times put back: the change time still tells.
    {
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        // The file begins with this same character, so neither its bytes nor its size change, only
        // its times.
        file.put('{');
    }
    EXPECT_FALSE(store.stamp()->sameFileState(*aged));
    // Puts the modification time back to what the aged stamp saw. The system sets the change time
    // itself on such a call, and that is what still differs.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), minuteAgo, 0), 0);
    EXPECT_FALSE(store.stamp()->sameFileState(*aged));

    fs::rename(path, home / "moved.json");
    // The link leads to a regular file, yet there is no stamp, because the path itself is what has
    // to be regular.
    fs::create_symlink(home / "moved.json", path);
    EXPECT_FALSE(store.stamp());
}

TEST_F(FileLibraryStoreTest, ExistingBackupIsAcceptedOnlyWhenItIsExactlyTheOldFile) {
    fs::create_directories(folder);
    const std::string old = libraryOfVersion(2);
    // Every refused backup gives this same message, whatever is wrong with it.
    const std::string message =
        "The version-2 library backup could not be safely retained. Library was not changed.";
    struct Case {
        std::string name;
        std::function<void()> makeBackup;
        bool accepted;
    };
    // Each refused row spoils one property of an otherwise acceptable backup: its bytes, its mode,
    // its type or its owner.
    const Case cases[] = {
        {"identical", [&] { writeFile(backup(2), old, 0600); }, true},
        {"other bytes", [&] { writeFile(backup(2), old + " ", 0600); }, false},
        {"mode 0644", [&] { writeFile(backup(2), old, 0644); }, false},
        {"symbolic link",
         [&] {
             // The target has the right bytes and mode, so the link is the only thing left to
             // object to.
             writeFile(home / "elsewhere", old, 0600);
             fs::create_symlink(home / "elsewhere", backup(2));
         },
         false},
        {"folder", [&] { fs::create_directory(backup(2)); }, false},
        {"other owner",
         [&] {
             writeFile(backup(2), old, 0600);
             // The group argument of -1 leaves the group as it is; just the owner changes.
             ASSERT_EQ(::lchown(backup(2).c_str(), getuid() + 1, static_cast<gid_t>(-1)), 0);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.name == "other owner" && getuid() != 0) continue;  // needs root to give away
        fs::remove_all(backup(2));
        // Written anew in each round, since the accepted case replaces it with version 4.
        writeFile(path, old, 0600);
        c.makeBackup();
        if (c.accepted) {
            store.write(version4);
            EXPECT_EQ(contentsOf(path), version4);
        } else {
            EXPECT_EQ(errorOf([&] { store.write(version4); }), message);
            EXPECT_EQ(contentsOf(path), old);
        }
    }
}

TEST_F(FileLibraryStoreTest, FailedBackupIsRemovedAndTheLibraryKept) {
    fs::create_directories(folder);
    const std::string old = libraryOfVersion(3);
    writeFile(path, old);
    using Step = ScriptedFileSyscalls::Step;
    // Each round makes one system call fail while there is no backup yet. A partly written backup
    // must not stay behind, because the next upgrade would refuse it for not matching the old
    // file.
    for (const auto& [step, error] : {std::pair{Step::write, 0}, std::pair{Step::write, ENOSPC},
                                      std::pair{Step::fsync, EIO}, std::pair{Step::open, EACCES}}) {
        ScriptedFileSyscalls calls;
        calls.failNext(step, error);
        // Declared after calls and so destroyed before it, which keeps the installed object alive
        // for as long as it can be used.
        ScopedFileSyscalls installed(calls);
        EXPECT_THROW(store.write(version4), PosixError);
        EXPECT_FALSE(fs::exists(backup(3)));
        EXPECT_EQ(contentsOf(path), old);
    }
    // A failure after the backup leaves it, and the next attempt accepts it.
    {
        ScriptedFileSyscalls calls;
        calls.failNext(Step::rename, EIO);
        ScopedFileSyscalls installed(calls);
        EXPECT_THROW(store.write(version4), PosixError);
    }
    EXPECT_EQ(contentsOf(backup(3)), old);
    EXPECT_EQ(contentsOf(path), old);
    store.write(version4);
    EXPECT_EQ(contentsOf(path), version4);
}

// Ends the process in the middle of the first write it makes, as a kill would.
class DyingWrite : public FileSyscalls {
  public:
    ssize_t write(int fd, const void* bytes, std::size_t count) override {
        // Half of the bytes really reach the file. The _exit that follows runs no destructors, so
        // no cleanup code of the store gets a chance.
        FileSyscalls::write(fd, bytes, count / 2);
        ::_exit(0);
    }
};

// A backup whose write was killed half-way leaves nothing that a later upgrade would refuse.
TEST_F(FileLibraryStoreTest, ABackupKilledHalfWayLeavesNoneBehind) {
    fs::create_directories(folder);
    const std::string old = libraryOfVersion(3);
    writeFile(path, old);
    // The write dies in a child process, so the test program survives to look at what was left on
    // disk.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        DyingWrite dying;
        ScopedFileSyscalls installed(dying);
        // Whatever becomes of the write, the child has to end in _exit and must not run on into
        // the remaining tests. Exit status 3 tells the parent that the dying write was never
        // reached.
        try {
            store.write(version4);
        } catch (...) {
        }
        ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "no write was made";
    // Asks about the name itself without following a link, so even a dangling link would count as
    // a leftover.
    EXPECT_FALSE(fs::exists(fs::symlink_status(backup(3))));
    EXPECT_EQ(contentsOf(path), old);

    // With nothing in the way, the same upgrade now goes through and makes its backup.
    store.write(version4);
    EXPECT_EQ(contentsOf(backup(3)), old);
    EXPECT_EQ(contentsOf(path), version4);
}

// A temporary file that could not be cleaned up says whose write it was.
TEST_F(FileLibraryStoreTest, WritesThroughATemporaryFileOfItsOwn) {
    fs::create_directories(folder);
    writeFile(path, version4);
    using Step = ScriptedFileSyscalls::Step;
    ScriptedFileSyscalls calls;
    // The failed rename makes the write fail, and the failed unlink keeps the temporary file in
    // the folder, where its name can be read.
    calls.failNext(Step::rename, EIO);
    calls.failNext(Step::unlink, EPERM);
    {
        ScopedFileSyscalls installed(calls);
        // The extra space makes the new bytes differ from the old, so the comparison below can
        // tell that the library was not replaced.
        EXPECT_THROW(store.write(libraryOfVersion(4) + " "), PosixError);
    }
    EXPECT_EQ(contentsOf(path), version4);
    std::vector<std::string> leftovers;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename() != "library.json") {
            leftovers.push_back(entry.path().filename());
        }
    }
    ASSERT_EQ(leftovers.size(), 1u);
    EXPECT_TRUE(leftovers[0].starts_with(".pondrix-library-")) << leftovers[0];
    EXPECT_TRUE(leftovers[0].ends_with(".tmp")) << leftovers[0];
}

TEST_F(FileLibraryStoreTest, LibraryPathMustBeARegularFile) {
    fs::create_directories(folder);
    writeFile(home / "real.json", version4);
    fs::create_symlink(home / "real.json", path);
    // The first round meets a link to a valid library, the second a folder.
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(errorOf([&] { store.read(); }), "The library path is not a regular file.");
        EXPECT_EQ(errorOf([&] { store.write(version4); }),
                  "The library path is not a regular file.");
        // Removes the link and not the file it points to, then puts a folder in its place for the
        // second round.
        fs::remove(path);
        fs::create_directory(path);
    }
    // Writing through the link would have changed this file.
    EXPECT_EQ(contentsOf(home / "real.json"), version4);
    EXPECT_TRUE(fs::is_directory(path));
}

TEST_F(FileLibraryStoreTest, AFileLargerThanTheLimitIsRefusedWithAClearError) {
    fs::create_directories(folder);
    writeFile(path, version4);
    fs::resize_file(path, kLibraryFileLimit + 1);  // sparse: nothing is written
    const std::string message =
        "The library file is larger than 64 MiB, more than any library needs; it was not read.";
    EXPECT_EQ(errorOf([&] { store.read(); }), message);
    // Writing has to look at the old file first, so it is refused as well, and the size shows that
    // nothing was replaced.
    EXPECT_EQ(errorOf([&] { store.write(version4); }), message);
    EXPECT_EQ(fs::file_size(path), kLibraryFileLimit + 1);
    // Growing the file only added zeros at its end, so cutting it to the old length brings back
    // the original bytes.
    fs::resize_file(path, version4.size());
    EXPECT_EQ(store.read(), version4);
}

TEST_F(FileLibraryStoreTest, OtherLstatFailuresArePosixErrors) {
    // The parent of the library path is a regular file, so looking it up fails with ENOTDIR. A
    // missing file may read as no library, but this must not.
    writeFile(home / "file", "x");
    FileLibraryStore below(home / "file/library.json");
    try {
        below.read();
        // Without this the test would pass when nothing is thrown.
        ADD_FAILURE() << "no error";
    } catch (const PosixError& error) {
        EXPECT_EQ(error.code(), ENOTDIR);
    }
}

// Another process that keeps the library's lock is waited for only so long; the refusal says
// which process holds the lock and that nothing was read or changed.
TEST_F(FileLibraryStoreTest, AHolderOfTheLockIsWaitedForOnlySoLongAndNamed) {
    fs::create_directories(folder);
    const std::string lockFile = FileLibraryStore::lockPath(path);
    testing::ReportingChild holder(testing::holdingTheLockOf(lockFile), true);
    // The child reports 'y' once it has the lock. Without waiting for that, the store below could
    // get the lock first.
    ASSERT_EQ(holder.reported, 'y');
    // The second argument is the longest wait in seconds, kept short here; the same number appears
    // in the message.
    FileLibraryStore waiting(path, 0.25);
    std::string name;  // a forked child keeps the test program's name
    std::getline(std::ifstream("/proc/self/comm"), name);
    const std::string said = errorOf([&] { waiting.lockForUpdate(); });
    EXPECT_EQ(said, "The lock " + lockFile + " is held by process " + std::to_string(holder.pid()) +
                        " (" + name +
                        "). It kept the library locked for more than 0.25 seconds, so Drivlet "
                        "neither read nor changed the library.")
        << said;
    holder.end();
    // Once the holder has ended the same store gets the lock, so the earlier refusal left nothing
    // behind that blocks it.
    EXPECT_TRUE(waiting.lockForUpdate().has_value());
}

}  // namespace
}  // namespace drivlet
