// The sweep of temporary files that atomic writes killed mid-way left behind, against what it
// must leave alone, and against writers in another process that write while it sweeps.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/atomic_write.hpp"
#include "base/file_handle.hpp"
#include "base/text.hpp"
#include "base/uuid.hpp"
#include "support/temporary_folder.hpp"

namespace drivlet {
namespace {

using testing::TemporaryFolder;

constexpr std::string_view kPrefix = ".pondrix-library-";

std::string temporaryName(std::string_view prefix = kPrefix) {
    return std::string(prefix) + Uuid::random().text() + ".tmp";
}

TEST(StaleTemporariesTest, OnlyUnheldTemporariesOfTheGivenWriterAreRemoved) {
    TemporaryFolder folder{"stale-temporaries"};
    // Each file looks left from an earlier run unless a case says otherwise.
    const auto plainFile = [&](const std::string& name) {
        std::ofstream(folder / name) << "x";
        testing::backdate(folder / name);
    };
    const auto dated = [&](std::chrono::seconds age) {
        return [&, age](const std::string& name) {
            std::ofstream(folder / name) << "x";
            testing::backdate(folder / name, age);
        };
    };
    std::vector<FileHandle> writers;
    struct Case {
        std::string name;
        std::function<void(const std::string&)> make;
        bool removed;
    };
    const std::vector<Case> cases = {
        {temporaryName(), plainFile, true},
        {temporaryName(),
         [&](const std::string& name) {  // a write still under way
             plainFile(name);
             writers.emplace_back(::open((folder / name).c_str(), O_RDONLY | O_CLOEXEC));
             ::flock(writers.back().descriptor(), LOCK_EX);
         },
         false},
        // Just created: possibly a write between the creation of its file and its lock.
        {temporaryName(), dated(std::chrono::seconds(0)), false},
        {temporaryName(), dated(std::chrono::seconds(-60)), false},  // the clock was set back
        {temporaryName(), dated(std::chrono::seconds(20)), true},
        {temporaryName(".pondrix-connection-events-"), plainFile, false},
        {std::string(kPrefix) + text::lowercased(Uuid::random().text()) + ".tmp", plainFile, false},
        {std::string(kPrefix) + Uuid::random().text() + ".tmp~", plainFile, false},
        {std::string(kPrefix) + Uuid::random().text().substr(1) + "0.tmp", plainFile, false},
        {"library.json", plainFile, false},
        {temporaryName(),
         [&](const std::string& name) {
             std::filesystem::create_symlink("library.json", folder / name);
         },
         false},
        {temporaryName(),
         [&](const std::string& name) { std::filesystem::create_directory(folder / name); }, false},
    };
    for (const Case& testCase : cases) testCase.make(testCase.name);
    std::string foreign;
    if (::geteuid() == 0) {
        foreign = temporaryName();
        plainFile(foreign);
        ASSERT_EQ(::chown((folder / foreign).c_str(), 65534, 65534), 0);
    }

    AtomicWrite::removeStaleTemporaries(folder.path().string(), kPrefix);
    for (const Case& testCase : cases) {
        EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(folder / testCase.name)),
                  !testCase.removed)
            << testCase.name;
    }
    if (!foreign.empty()) {
        EXPECT_TRUE(std::filesystem::exists(folder / foreign)) << "a file of another user stays";
    }
    EXPECT_TRUE(std::filesystem::exists(folder / "library.json"));
}

TEST(StaleTemporariesTest, AFolderThatCannotBeReadIsLeftAsItIs) {
    AtomicWrite::removeStaleTemporaries("/nonexistent-folder-of-no-one", kPrefix);
    TemporaryFolder folder{"stale-temporaries-file"};
    std::ofstream(folder / "file") << "x";
    AtomicWrite::removeStaleTemporaries(folder / "file", kPrefix);
    EXPECT_TRUE(std::filesystem::exists(folder / "file"));
}

// A write whose writer ended while this process still follows it (its temporary tells what
// became of it) keeps its temporary through a sweep; the leftover beside it goes.
TEST(StaleTemporariesTest, TheTemporariesOfWritesStillFollowedStay) {
    TemporaryFolder folder{"stale-temporaries-kept"};
    const std::vector<std::string> kept = {temporaryName()};
    const std::string leftover = temporaryName();
    for (const std::string& name : {kept.front(), leftover}) {
        std::ofstream(folder / name) << "x";
        testing::backdate(folder / name);
    }
    const int descriptor = ::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(descriptor, 0);
    AtomicWrite::removeStaleTemporariesIn(descriptor, kPrefix, kept);
    ::close(descriptor);
    EXPECT_TRUE(std::filesystem::exists(folder / kept.front()));
    EXPECT_FALSE(std::filesystem::exists(folder / leftover));
}

// A writer in another process replaces the file again and again while this one sweeps: no
// write fails, and the sweep never removes a temporary that a write is still using.
TEST(StaleTemporariesTest, ASweepBesideALiveWriterInAnotherProcessBreaksNoWrite) {
    TemporaryFolder folder{"stale-temporaries-race"};
    const std::string target = folder / "library.json";
    const std::string bytes(64 * 1024, 'x');
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        for (int i = 0; i < 200; ++i) {
            try {
                AtomicWrite::replaceFile(bytes, target, kPrefix);
            } catch (const std::exception& error) {
                // Say why, so that a failure seen once under load explains itself.
                const std::string report =
                    "write " + std::to_string(i + 1) + " failed: " + error.what() + "\n";
                [[maybe_unused]] const auto ignored =
                    ::write(STDERR_FILENO, report.data(), report.size());
                ::_exit(1);
            } catch (...) {
                ::_exit(2);
            }
        }
        ::_exit(0);
    }
    int status = 0;
    pid_t ended = 0;
    int sweeps = 0;
    while ((ended = ::waitpid(writer, &status, WNOHANG)) == 0) {
        AtomicWrite::removeStaleTemporaries(folder.path().string(), kPrefix);
        ++sweeps;
    }
    ASSERT_EQ(ended, writer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a write failed";
    EXPECT_GT(sweeps, 10);
    std::ifstream in(target, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1)
        << "every write cleaned up after itself";
}

}  // namespace
}  // namespace drivlet
