/*
 * Exercises no-follow reading, write-and-sync and private folder creation on real files in a
 * temporary folder, with scripted system calls where a failure is hard to provoke. The outcomes
 * differ by cause: a missing file reads as nullopt, a wrong file type or an excessive size has its
 * own exception, and other system failures arrive as PosixError. A script has to be prepared
 * before ScopedFileSyscalls installs it, and it stays in force to the end of its test.
 */
#include "base/private_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "base/file_handle.hpp"
#include "base/posix_error.hpp"
#include "support/scripted_file_syscalls.hpp"
#include "support/temporary_folder.hpp"

namespace drivlet {
namespace {

namespace fs = std::filesystem;
using testing::ScopedUmask;
using testing::ScriptedFileSyscalls;
using testing::TemporaryFolder;

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

using testing::modeOf;

TEST(PrivateFileTest, ReadsRegularFilesAndReportsMissingOnes) {
    TemporaryFolder folder;
    // The explicit length of 8 keeps the bytes after the NUL. Built from the bare literal, the
    // string would end after "with" and no longer test binary content.
    writeFile(folder / "a.json", std::string("with\0nul", 8));
    writeFile(folder / "empty", "");
    EXPECT_EQ(readFileNoFollow(folder / "a.json"), std::string("with\0nul", 8));
    EXPECT_EQ(readFileNoFollow(folder / "empty"), "");
    EXPECT_EQ(readFileNoFollow(folder / "missing"), std::nullopt);
    // A missing parent gives ENOENT just as a missing file does, so both read as nullopt. A parent
    // that is a regular file gives ENOTDIR instead, and that throws (see the "file/child" case).
    EXPECT_EQ(readFileNoFollow(folder / "missing/deeper"), std::nullopt);
}

TEST(PrivateFileTest, RefusesEverythingThatIsNotARegularFile) {
    TemporaryFolder folder;
    writeFile(folder / "real.json", "{}");
    fs::create_symlink(folder / "real.json", folder / "link.json");
    // Following this link would find nothing and look like a missing file. Expecting
    // NotRegularFileError shows that the link itself is judged.
    fs::create_symlink(folder / "nowhere", folder / "dangling");
    fs::create_directory(folder / "folder");
    // Nobody writes to this fifo, so a plain blocking open for reading would hang the test instead
    // of failing it.
    ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0600), 0);
    const std::string socketPath = folder / "socket";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The copy stops one byte short of the array, so the zero from the initialisation above still
    // ends the path.
    socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    for (const char* name : {"link.json", "dangling", "folder", "fifo", "socket"}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(readFileNoFollow(folder / name), NotRegularFileError);
    }
    ::close(listener);
    EXPECT_EQ(readFileNoFollow(folder / "real.json"), "{}");
}

TEST(PrivateFileTest, ByteCapRefusesLargerFiles) {
    TemporaryFolder folder;
    writeFile(folder / "ten", "0123456789");
    // The cap is inclusive: ten bytes pass a cap of 10 and fail one of 9. A cap of 0 is a real
    // limit too, not a way to say "unlimited".
    EXPECT_EQ(readFileNoFollow(folder / "ten", 10), "0123456789");
    EXPECT_THROW(readFileNoFollow(folder / "ten", 9), FileTooLargeError);
    EXPECT_THROW(readFileNoFollow(folder / "ten", 0), FileTooLargeError);
}

TEST(PrivateFileTest, SystemFailuresBecomePosixErrors) {
    TemporaryFolder folder;
    writeFile(folder / "file", "x");
    try {
        readFileNoFollow(folder / "file/child");
        ADD_FAILURE() << "no error";
    } catch (const PosixError& error) {
        EXPECT_EQ(error.code(), ENOTDIR);
    }

    ScriptedFileSyscalls calls;
    // The file exists and holds a byte, so the error expected below stems from the scripted EIO
    // and not from the folder's state.
    calls.failNext(ScriptedFileSyscalls::Step::read, EIO);
    ScopedFileSyscalls installed(calls);
    EXPECT_THROW(readFileNoFollow(folder / "file"), PosixError);
}

TEST(PrivateFileTest, PosixErrorCodesOutsideTheKnownSetBecomeEIO) {
    EXPECT_EQ(PosixError(ENOENT).code(), ENOENT);
    EXPECT_EQ(PosixError(ENOENT).description(), "No such file or directory.");
    // Zero would look like success, and neither a negative number nor 99999 names an error, so all
    // three fall back to EIO.
    EXPECT_EQ(PosixError(0).code(), EIO);
    EXPECT_EQ(PosixError(-3).code(), EIO);
    EXPECT_EQ(PosixError(99999).code(), EIO);
}

TEST(PrivateFileTest, WriteAllAndSyncReportsAZeroByteWriteAsEIO) {
    TemporaryFolder folder;
    FileHandle file(::open((folder / "f").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(file.isOpen());
    ScriptedFileSyscalls calls;
    // A write that takes no bytes makes no progress, and a loop that simply tried again might
    // never end, so it has to surface as an error.
    calls.failNext(ScriptedFileSyscalls::Step::write, 0);
    ScopedFileSyscalls installed(calls);
    try {
        writeAllAndSync(file.descriptor(), "abc");
        ADD_FAILURE() << "no error";
    } catch (const PosixError& error) {
        EXPECT_EQ(error.code(), EIO);
    }
    // The failed write ends the call before its sync, so incomplete data is never reported as
    // flushed.
    EXPECT_EQ(calls.fsyncCalls, 0);
    writeAllAndSync(file.descriptor(), "");  // nothing to write: only the sync
    EXPECT_EQ(calls.fsyncCalls, 1);
}

TEST(PrivateFileTest, CreatesTheAppFolderOwnerOnlyWhateverTheUmask) {
    for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0777}}) {
        SCOPED_TRACE(mask);
        TemporaryFolder folder;
        // Declared after the temporary folder, so that folder is created before the mask applies
        // and is removed after the mask has been lifted.
        ScopedUmask umask(mask);
        const std::string app = folder / ".local/share/drivlet";
        createPrivateFolder(app + "/");
        EXPECT_TRUE(fs::is_directory(app));
        EXPECT_EQ(modeOf(app), 0700u);
        // Parents follow the umask while the last folder does not: with 022, ".local" gets 0777 &
        // ~022 = 0755 and the app folder still gets 0700.
        EXPECT_EQ(modeOf(folder / ".local"), 0777u & ~mask);
        createPrivateFolder(app);  // existing: fine
    }
}

TEST(PrivateFileTest, ExistingFolderIsLeftAloneAndAFileInTheWayFails) {
    TemporaryFolder folder;
    fs::create_directory(folder / "open");
    ::chmod((folder / "open").c_str(), 0755);
    createPrivateFolder(folder / "open");
    EXPECT_EQ(modeOf(folder / "open"), 0755u);

    writeFile(folder / "file", "x");
    // A plain mkdir on an existing file says EEXIST; callers are to see ENOTDIR both for the file
    // itself and for a path below it.
    for (const std::string& path : {folder / "file", folder / "file/below"}) {
        try {
            createPrivateFolder(path);
            ADD_FAILURE() << path;
        } catch (const PosixError& error) {
            EXPECT_EQ(error.code(), ENOTDIR) << path;
        }
    }
}

}  // namespace
}  // namespace drivlet
