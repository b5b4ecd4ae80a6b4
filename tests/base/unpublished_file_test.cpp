// A new file takes its name only while that name is free, whole, and leaves nothing behind
// otherwise: neither a file without a name nor a named temporary file.

#include "base/unpublished_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "base/file_syscalls.hpp"
#include "base/posix_error.hpp"
#include "support/temporary_folder.hpp"

namespace drivlet {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;

// Marks the temporary names, so that a test can tell them from the published one.
constexpr std::string_view kUnpublishedPrefix = ".unpublished-test-";

// The two ways to begin a file: without a name where the file system allows, and named.
const struct {
    const char* name;
    // Both functions take the folder's descriptor and the prefix for a temporary name, so one loop
    // can drive either.
    UnpublishedFile (*begin)(int, std::string_view);
} kWaysToBegin[] = {{"in", &UnpublishedFile::in}, {"namedIn", &UnpublishedFile::namedIn}};

// The rename of a named file fails with `error`, as on a file system without it.
class FailingRename : public FileSyscalls {
  public:
    explicit FailingRename(int error) : error_(error) {}
    int renameAt(int, const char*, int, const char*, unsigned int) override {
        // Fails as the system call does, with -1 and the reason in errno, from which the caller
        // builds its error.
        errno = error_;
        return -1;
    }

  private:
    int error_;
};

class UnpublishedFileTest : public ::testing::Test {
  protected:
    // The names in the folder, sorted.
    std::vector<std::string> names() const {
        std::vector<std::string> all;
        for (const auto& entry : fs::directory_iterator(folder.path()))
            all.push_back(entry.path().filename());
        std::sort(all.begin(), all.end());
        return all;
    }
    std::string bytesOf(const std::string& name) const {
        std::ifstream file(folder / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(file), {}};
    }
    // Returns a file that is complete and synchronized but not yet published, so what a test sees
    // afterwards comes from publishAs or from destroying the file.
    UnpublishedFile written(UnpublishedFile (*begin)(int, std::string_view),
                            const std::string& bytes) {
        UnpublishedFile file = begin(descriptor(), kUnpublishedPrefix);
        file.handle().writeAll(bytes);
        file.handle().synchronize();
        return file;
    }
    int descriptor() const { return directory.descriptor(); }
    // Lets each round of a loop start with no names left from the round before.
    void empty() {
        for (const auto& entry : fs::directory_iterator(folder.path())) fs::remove_all(entry);
    }

    TemporaryFolder folder{"unpublished-file"};
    // Must stay below the folder: members are initialized in order and this opens the folder's
    // path. In reverse, the descriptor goes before the folder does.
    FileHandle directory{::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
};

TEST_F(UnpublishedFileTest, AFreeNameGetsTheWholeFileAndNothingElseStays) {
    // Asks the file system itself whether it can make a file without a name, because the
    // expectations below depend on the answer.
    const int probe = ::openat(descriptor(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    const bool unnamedFiles = probe >= 0;
    if (probe >= 0) ::close(probe);
    for (const auto& way : kWaysToBegin) {
        SCOPED_TRACE(way.name);
        empty();
        UnpublishedFile file = written(way.begin, "the bytes");
        // Where unnamed files are not supported, "in" has to fall back to a named one, so both
        // ways then expect a temporary name.
        const bool named = way.begin == &UnpublishedFile::namedIn || !unnamedFiles;
        EXPECT_EQ(file.isNamed(), named);
        // Until it is published the file has no name, or a temporary one of the caller's.
        const std::vector<std::string> before = names();
        EXPECT_EQ(before.size(), named ? 1u : 0u);
        if (named) {
            EXPECT_TRUE(before.front().starts_with(kUnpublishedPrefix)) << before.front();
        }

        EXPECT_TRUE(file.publishAs("library.json"));
        // Speaks of the temporary name only: the file is now in the folder as library.json, and
        // that does not count.
        EXPECT_FALSE(file.isNamed());
        EXPECT_EQ(names(), std::vector<std::string>{"library.json"});
        EXPECT_EQ(bytesOf("library.json"), "the bytes");
        EXPECT_EQ(testing::modeOf(folder / "library.json"), 0600u);
    }
}

TEST_F(UnpublishedFileTest, ATakenNameKeepsWhatHoldsIt) {
    const struct {
        std::string what;
        std::function<void()> occupy;
        std::function<bool()> intact;
    } occupants[] = {
        {"a file", [&] { std::ofstream(folder / "library.json") << "mine"; },
         [&] { return bytesOf("library.json") == "mine"; }},
        {"a link to nowhere",
         [&] { fs::create_symlink(folder / "nowhere", folder / "library.json"); },
         [&] {
             // The target must still be missing: publishing through the link would have created it
             // and left the link itself looking intact.
             return fs::is_symlink(folder / "library.json") && !fs::exists(folder / "nowhere");
         }},
        {"a folder", [&] { fs::create_directory(folder / "library.json"); },
         [&] { return fs::is_directory(folder / "library.json"); }},
    };
    for (const auto& way : kWaysToBegin) {
        for (const auto& occupant : occupants) {
            SCOPED_TRACE(std::string(way.name) + ", " + occupant.what);
            empty();
            occupant.occupy();
            UnpublishedFile file = written(way.begin, "the bytes");
            // A taken name is an ordinary answer, false, and not an exception.
            EXPECT_FALSE(file.publishAs("library.json"));
            EXPECT_TRUE(occupant.intact());
            // The file object is still alive here, so a temporary name must have been removed by
            // the failed publishAs itself, not by the destructor.
            EXPECT_EQ(names(), std::vector<std::string>{"library.json"});
        }
    }
}

TEST_F(UnpublishedFileTest, AFileNeverPublishedLeavesNothing) {
    for (const auto& way : kWaysToBegin) {
        SCOPED_TRACE(way.name);
        empty();
        { written(way.begin, "the bytes"); }
        // The returned object was destroyed at the end of its statement, so its destructor has
        // already had to clean up.
        EXPECT_EQ(names(), std::vector<std::string>{});
    }
}

// Where the file system has no exclusive rename, a link publishes the named file; any other
// failure is the rename's own, and the temporary file goes.
TEST_F(UnpublishedFileTest, ANamedFileFallsBackToALinkAndSaysTheRenamesFailure) {
    const struct {
        // EINVAL is how the rename reports that it does not support the exclusive flag, and it
        // leads to the link. EIO and ENOSPC are failures in their own right and must come out
        // unchanged as a PosixError.
        int renameError;
        bool occupied;
        std::string outcome;  // "published", "taken" or the error thrown
    } cases[] = {
        {EINVAL, false, "published"},
        {EINVAL, true, "taken"},
        {EIO, false, PosixError(EIO).description()},
        {ENOSPC, false, PosixError(ENOSPC).description()},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(std::to_string(each.renameError) + (each.occupied ? " occupied" : ""));
        empty();
        if (each.occupied) std::ofstream(folder / "library.json") << "mine";
        UnpublishedFile file = written(&UnpublishedFile::namedIn, "the bytes");
        FailingRename failing(each.renameError);
        std::string outcome;
        {
            // Installed only around publishAs, so the file is created and written with the usual
            // calls and just the rename fails.
            ScopedFileSyscalls installed(failing);
            try {
                outcome = file.publishAs("library.json") ? "published" : "taken";
            } catch (const PosixError& error) {
                outcome = error.description();
            }
        }
        EXPECT_EQ(outcome, each.outcome);
        // The name exists if it was occupied from the start or has just been published. For EINVAL
        // with an occupant the outcome is "taken" and the old content stays; for EIO the folder
        // must be empty, even of the temporary file.
        const bool present = each.occupied || outcome == "published";
        EXPECT_EQ(names(),
                  present ? std::vector<std::string>{"library.json"} : std::vector<std::string>{});
        if (present) {
            EXPECT_EQ(bytesOf("library.json"), each.occupied ? "mine" : "the bytes");
        }
    }
}

}  // namespace
}  // namespace drivlet
