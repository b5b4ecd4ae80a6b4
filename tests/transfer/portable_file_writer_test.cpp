/*
 * Exercises PortableFileWriter on real temporary folders: most tests set up a target, call write,
 * and then inspect the target's bytes, its mode and any temporary files left beside it. Failures
 * come from a ScriptedFileSyscalls object that is told which step fails and with what errno, and
 * that takes effect while a ScopedFileSyscalls holding it is alive. The script also counts calls
 * and records opened paths, which shows retries and the order of steps. Together the tests fix one
 * contract: data goes to an owner-only temporary file in the target's folder, is synced, and is
 * then renamed over the target, so a failure leaves the target as it was.
 */
#include "transfer/portable_file_writer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>

#include "base/posix_error.hpp"
#include "library/pondrix_error.hpp"
#include "support/scripted_file_syscalls.hpp"
#include "support/temporary_folder.hpp"

namespace drivlet {
namespace {

namespace fs = std::filesystem;
using testing::ScopedUmask;
using testing::ScriptedFileSyscalls;
using testing::TemporaryFolder;
using Step = ScriptedFileSyscalls::Step;

// A file that cannot be opened also reads as an empty string, so a test for an empty file has to
// check separately that the file exists.
std::string contentsOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The mode is set by a separate chmod because the umask trims the mode a stream creates a file
// with. The unnamed stream is closed at the end of its statement, so the bytes are on file before
// the chmod. A failed ASSERT here returns from this helper only; the calling test runs on.
void writeFile(const std::string& path, const std::string& bytes, mode_t mode) {
    std::ofstream(path, std::ios::binary) << bytes;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

using testing::modeOf;

// Names in the folder that start like the writer's temporary files.
int temporaryFilesIn(const fs::path& folder) {
    int count = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with(".pondrix-export-")) ++count;
    }
    return count;
}

// Turns the expected exception into its errno so a test can compare it in one line. If nothing is
// thrown, the failure is recorded and 0 is returned, which also differs from the codes the tests
// expect. Other exception types pass through.
int posixCodeOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const PosixError& error) {
        return error.code();
    }
    ADD_FAILURE() << "no PosixError thrown";
    return 0;
}

TEST(PortableFileWriterTest, ReplacesTargetWithOwnerOnlyFileWhateverTheUmask) {
    // Mask 0 would expose a file created with wide permissions, while 077 and 022 would hide that
    // by stripping bits; the result has to be 0600 under all three.
    for (mode_t mask : {mode_t{0}, mode_t{077}, mode_t{022}}) {
        SCOPED_TRACE(mask);
        TemporaryFolder folder;
        ScopedUmask umask(mask);
        const std::string target = folder / "export.json";
        // The old text is longer than the new one, so writing in place without truncating would
        // leave a visible tail. Its mode 0644 shows that the old permissions are not carried over.
        writeFile(target, "old contents that are longer", 0644);

        PortableFileWriter::write("new", target);

        EXPECT_EQ(contentsOf(target), "new");
        EXPECT_EQ(modeOf(target), 0600u);
        EXPECT_EQ(temporaryFilesIn(folder.path()), 0);
    }
}

TEST(PortableFileWriterTest, EmptyDataGivesEmptyPrivateFile) {
    TemporaryFolder folder;
    ScopedUmask umask(0);
    const std::string target = folder / "empty.json";
    // The path starts with a slash, so the prefix makes a URL with three slashes and an empty
    // host, which write accepts just like a plain path.
    PortableFileWriter::write("", "file://" + target);
    EXPECT_TRUE(fs::is_regular_file(target));
    EXPECT_EQ(fs::file_size(target), 0u);
    EXPECT_EQ(modeOf(target), 0600u);
}

TEST(PortableFileWriterTest, FailureAtEachStepLeavesTargetAndNoTemporaryFile) {
    struct Case {
        Step step;
        int error;
        int expected;
    };
    // The expected code is the injected one in each row but the third: a write step scripted with
    // error 0 must still be reported as a failure, as EIO.
    const Case cases[] = {
        {Step::fchmod, EPERM, EPERM}, {Step::write, ENOSPC, ENOSPC}, {Step::write, 0, EIO},
        {Step::fsync, EIO, EIO},      {Step::close, EDQUOT, EDQUOT}, {Step::rename, EXDEV, EXDEV},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.step));
        SCOPED_TRACE(c.error);
        TemporaryFolder folder;
        const std::string target = folder / "events.json";
        writeFile(target, "old", 0644);
        ScriptedFileSyscalls calls;
        calls.failNext(c.step, c.error);
        // Declared after the script it is given, so it is destroyed first and the script outlives
        // its use.
        ScopedFileSyscalls installed(calls);

        EXPECT_EQ(posixCodeOf([&] { PortableFileWriter::write("new bytes", target); }), c.expected);

        EXPECT_EQ(contentsOf(target), "old");
        // The original 0644 shows that the permission change went to the temporary file and not to
        // the target.
        EXPECT_EQ(modeOf(target), 0644u);
        EXPECT_EQ(temporaryFilesIn(folder.path()), 0);
    }
}

// A write whose caller withdrew it (its volume answered too late) asks once the file is written
// and synced, and then removes its temporary file and leaves the target as it was.
TEST(PortableFileWriterTest, AWriteToldNotToMoveLeavesTheTargetAndNoTemporaryFile) {
    TemporaryFolder folder;
    const std::string target = folder / "export.json";
    writeFile(target, "old", 0644);
    ScriptedFileSyscalls calls;
    ScopedFileSyscalls installed(calls);
    // Stays at -1 if the callback is not called, so the check for 1 below also proves that the
    // question was asked.
    int synced = -1;

    EXPECT_EQ(posixCodeOf([&] {
                  PortableFileWriter::write("new bytes", target, [&] {
                      // The count is taken inside the callback, because a count read after write
                      // returns could not tell whether the sync came before the question.
                      synced = calls.fsyncCalls;
                      return false;
                  });
              }),
              ECANCELED);

    EXPECT_EQ(synced, 1);
    EXPECT_EQ(contentsOf(target), "old");
    EXPECT_EQ(modeOf(target), 0644u);
    EXPECT_EQ(temporaryFilesIn(folder.path()), 0);
}

TEST(PortableFileWriterTest, PartialAndInterruptedWritesStillWriteEverything) {
    TemporaryFolder folder;
    const std::string target = folder / "big.json";
    // The data is 10003 bytes. With at most 4096 per call that takes 4096 + 4096 + 1811, so three
    // writes, and the interrupted one makes at least four. The distinct ending shows up a lost or
    // repeated last piece.
    std::string data(10000, 'x');
    data += "end";
    ScriptedFileSyscalls calls;
    calls.maximumWriteChunk = 4096;
    calls.interruptFirstWrite = true;
    ScopedFileSyscalls installed(calls);

    PortableFileWriter::write(data, target);

    EXPECT_EQ(contentsOf(target), data);
    EXPECT_GE(calls.writeCalls, 4);
    // One sync covers the whole file; it is not repeated for each partial write.
    EXPECT_EQ(calls.fsyncCalls, 1);
}

TEST(PortableFileWriterTest, NameCollisionsTakeFreshNamesAndEightInARowFail) {
    TemporaryFolder folder;
    const std::string target = folder / "a.json";
    {
        ScriptedFileSyscalls calls;
        // Seven collisions leave the eighth attempt to succeed, the last one the writer makes. The
        // second block scripts eight, and the collision error then reaches the caller without a
        // ninth open.
        calls.failNext(Step::open, EEXIST, 7);
        ScopedFileSyscalls installed(calls);
        PortableFileWriter::write("ok", target);
        ASSERT_EQ(calls.openedPaths.size(), 8u);
        for (std::size_t i = 0; i < calls.openedPaths.size(); ++i) {
            const std::string name = fs::path(calls.openedPaths[i]).filename();
            EXPECT_TRUE(name.starts_with(".pondrix-export-") && name.ends_with(".tmp")) << name;
            // The prefix has 16 characters and the suffix 4, so with the 36 between them a name is
            // 56 characters long.
            EXPECT_EQ(name.size(), std::string(".pondrix-export-").size() + 36 + 4);
            // The temporary file has to share the target's folder, since a rename cannot cross
            // file systems.
            EXPECT_EQ(fs::path(calls.openedPaths[i]).parent_path(), folder.path());
            for (std::size_t j = 0; j < i; ++j)
                EXPECT_NE(calls.openedPaths[i], calls.openedPaths[j]);
        }
        EXPECT_EQ(contentsOf(target), "ok");
    }
    {
        ScriptedFileSyscalls calls;
        calls.failNext(Step::open, EEXIST, 8);
        ScopedFileSyscalls installed(calls);
        EXPECT_EQ(posixCodeOf([&] { PortableFileWriter::write("new", target); }), EEXIST);
        EXPECT_EQ(calls.openedPaths.size(), 8u);
        // Relies on the first block having written this text; the failed second write must not
        // disturb it.
        EXPECT_EQ(contentsOf(target), "ok");
    }
}

TEST(PortableFileWriterTest, OpenFailuresOtherThanCollisionStopAtOnce) {
    TemporaryFolder folder;
    // Runs before any script is installed, so the error is the system's own for a missing parent
    // folder, which the writer does not create.
    EXPECT_EQ(posixCodeOf([&] { PortableFileWriter::write("x", folder / "missing/a.json"); }),
              ENOENT);
    EXPECT_FALSE(fs::exists(folder / "missing"));

    ScriptedFileSyscalls calls;
    // Eight failures are armed but only one is used up, which shows that just a name collision is
    // worth another attempt.
    calls.failNext(Step::open, EACCES, 8);
    ScopedFileSyscalls installed(calls);
    EXPECT_EQ(posixCodeOf([&] { PortableFileWriter::write("x", folder / "a.json"); }), EACCES);
    EXPECT_EQ(calls.openedPaths.size(), 1u);
    EXPECT_TRUE(fs::is_empty(folder.path()));
}

TEST(PortableFileWriterTest, SymbolicLinkAtTargetIsReplacedAndItsFileKept) {
    TemporaryFolder folder;
    const std::string pointee = folder / "pointee.json";
    const std::string target = folder / "link.json";
    writeFile(pointee, "pointee", 0644);
    fs::create_symlink(pointee, target);

    // The rename acts on the link's own name and not on the file it points to, so the link becomes
    // a regular file and the pointee keeps its bytes.
    PortableFileWriter::write("new", target);

    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(contentsOf(target), "new");
    EXPECT_EQ(contentsOf(pointee), "pointee");
}

TEST(PortableFileWriterTest, FolderAtTargetFailsAtRenameWithoutLeftovers) {
    TemporaryFolder folder;
    const std::string target = folder / "folder";
    fs::create_directory(target);
    fs::create_directory(target + "/inside");  // a non-empty folder cannot be replaced

    const int code = posixCodeOf([&] { PortableFileWriter::write("x", target); });

    // Systems differ in the errno for renaming a file over a non-empty folder, so three are
    // accepted.
    EXPECT_TRUE(code == EISDIR || code == ENOTEMPTY || code == EEXIST) << code;
    EXPECT_TRUE(fs::is_directory(target));
    EXPECT_EQ(temporaryFilesIn(folder.path()), 0);
}

TEST(PortableFileWriterTest, RefusesTargetsThatAreNotLocalFiles) {
    TemporaryFolder folder;
    for (const std::string& target :
         {std::string("https://example.com/export.json"), std::string("relative/export.json"),
          std::string("file://server/share/export.json"), std::string(""),
          "file://" + (folder / "a.json") + "?query"}) {
        SCOPED_TRACE(target);
        try {
            PortableFileWriter::write("x", target);
            ADD_FAILURE() << "accepted";
        } catch (const PondrixError& error) {
            EXPECT_EQ(error.description(), "Choose a local file for export.");
        }
    }
    // Refusal comes before any temporary file is opened. The URL with a query is the one that
    // names a path in this folder, so it would leave a trace here if it were accepted.
    EXPECT_TRUE(fs::is_empty(folder.path()));
}

TEST(PortableFileWriterTest, LocalPathOfFileURLs) {
    EXPECT_EQ(PortableFileWriter::localPath("/tmp/a.json"), "/tmp/a.json");
    EXPECT_EQ(PortableFileWriter::localPath("file:///tmp/a%20b.json"), "/tmp/a b.json");
    EXPECT_EQ(PortableFileWriter::localPath("FILE://localhost/tmp/x"), "/tmp/x");
    EXPECT_EQ(PortableFileWriter::localPath("file:///tmp/a%00b"), std::nullopt);
    EXPECT_EQ(PortableFileWriter::localPath("file:///tmp/a%2"), std::nullopt);
    // The length is passed because a string_view made from the bare literal would end at the zero
    // byte and look like the valid path "/tmp/a".
    EXPECT_EQ(PortableFileWriter::localPath(std::string_view("/tmp/a\0b", 8)), std::nullopt);
}

// These calls report failure by -1 and errno instead of throwing, so errno is read straight after
// each failed call. The first block leaves the temporary name free again by moving the file away,
// and the second block reuses that name.
TEST(PortableFileWriterTest, LowerLevelOperations) {
    TemporaryFolder folder;
    const std::string temporary = folder / ".pondrix-reconnection-X.tmp";
    const std::string target = folder / "reconnection.json";
    {
        // With no umask bits to help, the 0600 below must come from the open itself.
        ScopedUmask umask(0);
        const int descriptor = PortableFileWriter::openTemporaryFile(temporary);
        ASSERT_GE(descriptor, 0);
        EXPECT_EQ(modeOf(temporary), 0600u);
        EXPECT_EQ(fcntl(descriptor, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
        FileHandle handle(descriptor);
        handle.writeAll("abc");
        handle.close();
        // The exclusive open refuses an existing name, and a link is never followed.
        EXPECT_EQ(PortableFileWriter::openTemporaryFile(temporary), -1);
        EXPECT_EQ(errno, EEXIST);
        fs::create_symlink(folder / "nowhere", folder / "dangling");
        EXPECT_EQ(PortableFileWriter::openTemporaryFile(folder / "dangling"), -1);
        // An open that followed the dangling link would have created the file it names.
        EXPECT_FALSE(fs::exists(folder / "nowhere"));

        EXPECT_EQ(PortableFileWriter::moveIntoPlace(temporary, target), 0);
        EXPECT_EQ(contentsOf(target), "abc");
        // The first move took the temporary name away, so a repeat finds no source and the target
        // keeps its contents.
        EXPECT_EQ(PortableFileWriter::moveIntoPlace(temporary, target), -1);
        EXPECT_EQ(errno, ENOENT);
    }
    {
        FileHandle handle(PortableFileWriter::openTemporaryFile(temporary));
        ASSERT_TRUE(handle.isOpen());
        // Closes the handle and removes the file in one call, so an error path needs no other
        // cleanup.
        PortableFileWriter::discardTemporaryFile(handle, temporary);
        EXPECT_FALSE(handle.isOpen());
        EXPECT_FALSE(fs::exists(temporary));
        PortableFileWriter::discardTemporaryFile(handle, temporary);  // harmless again
    }
}

}  // namespace
}  // namespace drivlet
