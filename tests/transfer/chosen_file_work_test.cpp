// The work on a chosen file in a child, on a volume whose server holds the kinds of request the
// test names and answers them when the test lets them go (a network volume that stopped answering
// midway and came back), or ends without answering. A write given up on before its move into
// place never takes that step and leaves nothing behind once the volume answers; one whose move
// was under way at the deadline is not waited for, and what became of it is told for every way
// the volume ends. No child outlives its deadline.

#include "transfer/chosen_file_work.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fuse.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/posix_error.hpp"
#include "base/text.hpp"
#include "base/uuid.hpp"
#include "library/pondrix_error.hpp"
#include "platform/processes/children.hpp"
#include "support/fuse_test_server.hpp"
#include "support/temporary_folder.hpp"

extern char** environ;

namespace drivlet {
namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::chrono::seconds deadline{1};
// The deadline of a write that must reach its move into place before it: the work before the
// move (a child made, the file created, written and synced through the test's server) may take
// more than a second on a loaded machine.
constexpr std::chrono::seconds moveReachedWithin{3};
constexpr std::string_view prefix = ".pondrix-export-";

// Only a fault ever waits this long.
constexpr auto giveUpAfter = 30s;

bool waitUntil(const std::function<bool()>& condition) {
    const Steady::time_point giveUp = Steady::now() + giveUpAfter;
    while (!condition()) {
        if (Steady::now() > giveUp) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

std::string sentenceOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const PondrixError& error) {
        return error.what();
    } catch (const PosixError& error) {
        return "errno " + std::to_string(error.code());
    }
    return "(nothing thrown)";
}

// A program that exports as the application does (the portable file writer, its write in a
// child of its own), started; killed and reaped unless it ended when the test leaves it.
class ExportWriter {
  public:
    ExportWriter(const std::string& target, const std::string& contents) {
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        std::string program = DRIVLET_EXPORT_WRITER;
        std::string targetArgument = target;
        std::string contentsArgument = contents;
        char* arguments[] = {program.data(), targetArgument.data(), contentsArgument.data(),
                             nullptr};
        if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, arguments, environ) != 0)
            pid_ = 0;
        ::posix_spawn_file_actions_destroy(&actions);
    }
    ~ExportWriter() {
        if (pid_ <= 0 || status_) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }
    // Its wait status once it has ended; none when it still runs after `within`.
    std::optional<int> ended(std::chrono::seconds within) {
        const Steady::time_point giveUp = Steady::now() + within;
        while (!status_ && Steady::now() < giveUp) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = status;
            } else {
                std::this_thread::sleep_for(10ms);
            }
        }
        return status_;
    }

  private:
    pid_t pid_ = 0;
    std::optional<int> status_;
};

class ChosenFileWorkTest : public ::testing::Test {
  protected:
    // The mount namespace is made once, while the process has one thread (the children's reaper
    // starts with the first child killed).
    static void SetUpTestSuite() { reason() = drivlet::testing::enterPrivateMountNamespace(); }
    static std::string& reason() {
        static std::string text = "not set up";
        return text;
    }

    void SetUp() override {
        if (!reason().empty()) GTEST_SKIP() << reason();
        fs::create_directory(mounted);
        ASSERT_TRUE(volume->mount(mounted)) << std::strerror(errno);
        volume->putFile("export.json", "old");
    }

    // Writes "new" to the target with the test's deadline (or `within`); what it tells later is
    // kept.
    ChosenFileWritten write(std::chrono::seconds within = deadline) {
        return writeChosenFile(
            "new", target, prefix, "Its volume",
            [this](LateWrite outcome, int error) {
                const std::lock_guard lock(mutex);
                told.push_back({outcome, error});
            },
            within);
    }
    // The dead volume's mount goes, and the files its server kept are mounted there again.
    void mountAgain(const std::map<std::string, std::string>& files) {
        ASSERT_EQ(::umount2(mounted.c_str(), MNT_DETACH), 0) << std::strerror(errno);
        ASSERT_NO_FATAL_FAILURE(mountFiles(files));
    }
    void mountFiles(const std::map<std::string, std::string>& files) {
        volume = std::make_unique<drivlet::testing::FuseTestServer>(
            drivlet::testing::FuseTestServer::Policy::answer);
        for (const auto& [name, contents] : files) volume->putFile(name, contents);
        ASSERT_TRUE(volume->mount(mounted)) << std::strerror(errno);
    }
    struct Told {
        LateWrite outcome;
        int error;
    };
    std::vector<Told> toldSoFar() {
        const std::lock_guard lock(mutex);
        return told;
    }
    // Waits for the `count`th thing told.
    bool toldAtLeast(std::size_t count) {
        return waitUntil([&] { return toldSoFar().size() >= count; });
    }
    static bool noChildLeft() {
        return waitUntil([] { return platform::childrenAwaitingReaping() == 0; });
    }
    // The volume's files without the temporaries of the write.
    static std::map<std::string, std::string> withoutTemporaries(
        std::map<std::string, std::string> files) {
        std::erase_if(files, [](const auto& file) { return file.first.starts_with(prefix); });
        return files;
    }
    // The write's move into place, held past the deadline.
    void writeWithItsMoveHeld() {
        volume->hold(FUSE_RENAME);
        volume->hold(FUSE_RENAME2);
        std::optional<ChosenFileWritten> written;
        EXPECT_EQ(sentenceOf([&] { written = write(moveReachedWithin); }), "(nothing thrown)");
        EXPECT_EQ(written, ChosenFileWritten::notKnownYet);
        EXPECT_GE(volume->requestsHeld(), 1);
        std::this_thread::sleep_for(200ms);
        EXPECT_TRUE(toldSoFar().empty()) << "told before the volume answered";
    }

    drivlet::testing::TemporaryFolder folder{"drivlet-chosen-file"};
    const std::string mounted = folder / "Volume";
    const std::string target = mounted + "/export.json";
    std::unique_ptr<drivlet::testing::FuseTestServer> volume =
        std::make_unique<drivlet::testing::FuseTestServer>(
            drivlet::testing::FuseTestServer::Policy::answer);
    std::mutex mutex;
    std::vector<Told> told;
};

TEST_F(ChosenFileWorkTest, AWriteInPlaceTakesAwayWhatEarlierWritesLeftThereAndNothingElse) {
    const std::string leftover = std::string(prefix) + Uuid::random().text() + ".tmp";
    const std::map<std::string, std::string> others = {
        {".pondrix-library-" + Uuid::random().text() + ".tmp", "library"},
        {std::string(prefix) + text::lowercased(Uuid::random().text()) + ".tmp", "not ours"},
        {"notes.txt", "notes"},
    };
    volume->putFile(leftover, "an export killed mid-way");
    for (const auto& [name, contents] : others) volume->putFile(name, contents);

    EXPECT_EQ(write(), ChosenFileWritten::yes);
    std::map<std::string, std::string> expected = others;
    expected["export.json"] = "new";
    EXPECT_EQ(volume->files(), expected);
}

TEST_F(ChosenFileWorkTest, AWriteGivenUpBeforeItsMoveNeverTakesItAndLeavesNothingBehind) {
    // The volume stops answering while the file is synced.
    volume->hold(FUSE_FSYNC);
    const Steady::time_point started = Steady::now();
    EXPECT_EQ(sentenceOf([&] { write(); }), volumeDidNotAnswerText("Its volume", deadline));
    EXPECT_GE(Steady::now() - started, deadline);
    EXPECT_GE(volume->requestsHeld(), 1);
    // The child, killed, waits in the kernel for the volume with its temporary file written.
    EXPECT_EQ(volume->files().size(), 2u);

    // The volume answers: the killed child ends, and its temporary file goes.
    volume->answerHeld();
    EXPECT_TRUE(noChildLeft());
    EXPECT_TRUE(waitUntil([&] { return volume->files().size() == 1; }));
    EXPECT_EQ(volume->files(), (std::map<std::string, std::string>{{"export.json", "old"}}))
        << "a write told as failed took effect";
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(toldSoFar().empty()) << "a failure told is told once";
}

// The move into place is under way when the deadline passes: the call returns then, and what
// became of the file is told once the volume answers, by whether the file the write made is
// still there, whatever stands at the name by then.
TEST_F(ChosenFileWorkTest, AWriteWhoseMoveIsUnderWayAtTheDeadlineIsToldOnceTheVolumeAnswers) {
    struct Case {
        std::string name;
        std::function<void(drivlet::testing::FuseTestServer&)> answer;
        LateWrite told;
        std::string contents;
    };
    const std::vector<Case> cases = {
        {"the move is answered", [](auto& volume) { volume.answerHeld(); }, LateWrite::saved,
         "new"},
        {"the move fails",
         [](auto& volume) {
             volume.hold(FUSE_RENAME, EIO);
             volume.hold(FUSE_RENAME2, EIO);
             volume.answerHeld();
         },
         LateWrite::notSaved, "old"},
        {"another writer replaces the file at once",
         [](auto& volume) { volume.answerHeldThenPut("export.json", "theirs"); }, LateWrite::saved,
         "theirs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        volume->putFile("export.json", "old");
        told.clear();
        writeWithItsMoveHeld();
        c.answer(*volume);
        ASSERT_TRUE(toldAtLeast(1)) << "never told";
        EXPECT_EQ(toldSoFar().front().outcome, c.told);
        EXPECT_EQ(volume->files(),
                  (std::map<std::string, std::string>{{"export.json", c.contents}}));
        EXPECT_TRUE(noChildLeft());
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(toldSoFar().size(), 1u) << "told more than once";
    }
}

// The server ends while it holds the move: the kernel fails the move, and only the volume knows
// whether the server carried it out before. That the volume went is told at once; what became
// of the file is told once the same volume is mounted at its place again, looked at there
// alone: never in the folder beneath an emptied mount point.
TEST_F(ChosenFileWorkTest, AMoveWhoseServerEndsIsToldOnceTheSameVolumeIsBack) {
    struct Case {
        std::string name;
        bool carriedOut;  // whether the server moved the file before it ended
        LateWrite told;
        std::string contents;
    };
    for (const Case& c : {Case{"the server moved the file", true, LateWrite::saved, "new"},
                          Case{"the server did not", false, LateWrite::notSaved, "old"}}) {
        SCOPED_TRACE(c.name);
        told.clear();
        volume->putFile("export.json", "old");
        writeWithItsMoveHeld();
        if (c.carriedOut) volume->carryOutHeldUnanswered();
        const std::map<std::string, std::string> files = volume->files();
        const Steady::time_point ended = Steady::now();
        volume->stop();
        ASSERT_TRUE(toldAtLeast(1)) << "the volume's end was never told";
        EXPECT_LT(Steady::now() - ended, 2s);
        EXPECT_EQ(toldSoFar().front().outcome, LateWrite::volumeAway);
        EXPECT_NE(toldSoFar().front().error, 0);
        EXPECT_TRUE(noChildLeft());

        // The dead mount goes: the folder beneath holds neither file, and says nothing.
        ASSERT_EQ(::umount2(mounted.c_str(), MNT_DETACH), 0) << std::strerror(errno);
        std::this_thread::sleep_for(1500ms);
        EXPECT_EQ(toldSoFar().size(), 1u) << "told from the folder beneath the mount point";

        // The same files mounted there again.
        ASSERT_NO_FATAL_FAILURE(mountFiles(files));
        ASSERT_TRUE(toldAtLeast(2)) << "never told once the volume was back";
        EXPECT_EQ(toldSoFar().size(), 2u);
        EXPECT_EQ(toldSoFar().back().outcome, c.told);
        EXPECT_EQ(volume->files(),
                  (std::map<std::string, std::string>{{"export.json", c.contents}}))
            << "the temporary file stays";
        EXPECT_TRUE(noChildLeft());
    }
}

// The volume's server ends while the file is synced: the write fails at once, and its temporary
// file, which the dead volume keeps, goes once the same volume is back at its place.
TEST_F(ChosenFileWorkTest, AWriteWhoseVolumeFailsMidwayLeavesNothingOnceTheVolumeIsBack) {
    volume->hold(FUSE_FSYNC);
    std::string failure;
    std::thread writing([&] { failure = sentenceOf([&] { write(30s); }); });
    EXPECT_TRUE(waitUntil([&] { return volume->requestsHeld() > 0; }));
    const std::map<std::string, std::string> files = volume->files();
    volume->stop();
    writing.join();
    EXPECT_TRUE(failure.starts_with("errno ")) << failure;
    EXPECT_EQ(withoutTemporaries(files).size() + 1, files.size()) << "no temporary file was made";

    ASSERT_NO_FATAL_FAILURE(mountAgain(files));
    EXPECT_TRUE(waitUntil([&] { return volume->files().size() == 1; }))
        << "the temporary file stays";
    EXPECT_EQ(volume->files(), (std::map<std::string, std::string>{{"export.json", "old"}}));
    EXPECT_TRUE(toldSoFar().empty());
    EXPECT_TRUE(noChildLeft());
}

// The program that exports ends by SIGTERM, as an application does at a logout, while the volume
// holds the write of the temporary file: it ends at once, and its write child, killed with it,
// ends once the volume answers, with the temporary file written and never moved into place. The
// next export into that folder takes that file away.
TEST_F(ChosenFileWorkTest, TheNextExportTakesAwayWhatAnExportEndedMidwayLeft) {
    volume->hold(FUSE_WRITE);
    {
        ExportWriter writer(target, "the first export");
        ASSERT_GT(writer.pid(), 0);
        ASSERT_TRUE(waitUntil([&] { return volume->requestsHeld() > 0; }))
            << "the write never reached the volume";
        ::kill(writer.pid(), SIGTERM);
        const std::optional<int> status = writer.ended(3s);
        ASSERT_TRUE(status) << "SIGTERM did not end the writer within 3 seconds";
        EXPECT_TRUE(WIFSIGNALED(*status)) << *status;
    }

    // The volume answers: the killed write child ends with the temporary file written, and lets
    // go of its lock.
    volume->answerHeld();
    const auto leftoverLetGo = [&] {
        const std::map<std::string, std::string> files = volume->files();
        if (withoutTemporaries(files).size() + 1 != files.size()) return false;
        const int file =
            ::open((mounted + "/" + files.begin()->first).c_str(), O_RDONLY | O_CLOEXEC);
        const bool free = file >= 0 && ::flock(file, LOCK_EX | LOCK_NB) == 0;
        if (file >= 0) ::close(file);
        return free;
    };
    ASSERT_TRUE(waitUntil(leftoverLetGo)) << "the ended export left nothing to take away";
    EXPECT_EQ(volume->files().at("export.json"), "old");

    ExportWriter next(target, "the next export");
    const std::optional<int> status = next.ended(30s);
    ASSERT_TRUE(status) << "the next export never ended";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    EXPECT_EQ(volume->files(),
              (std::map<std::string, std::string>{{"export.json", "the next export"}}))
        << "a temporary file of the export that ended stays";
}

TEST_F(ChosenFileWorkTest, ReadsComeBackWithTheirFailuresAndTheDeadlineIsSaidPlainly) {
    const ChosenFileBytes read = readChosenFile(target, 3, "The import file's volume");
    EXPECT_EQ(read.bytes, "old");
    EXPECT_FALSE(read.tooLarge);
    EXPECT_TRUE(readChosenFile(target, 2, "The import file's volume").tooLarge);
    EXPECT_EQ(sentenceOf([&] { readChosenFile(mounted + "/missing.json", 10, "Its volume"); }),
              "errno " + std::to_string(ENOENT));
    EXPECT_EQ(sentenceOf([&] { readChosenFile(mounted, 10, "Its volume"); }),
              "errno " + std::to_string(EISDIR));

    volume->hold(FUSE_OPEN);
    const Steady::time_point started = Steady::now();
    EXPECT_EQ(sentenceOf([&] { readChosenFile(target, 10, "The import file's volume", deadline); }),
              volumeDidNotAnswerText("The import file's volume", deadline));
    EXPECT_GE(Steady::now() - started, deadline);
    EXPECT_GE(volume->requestsHeld(), 1);
    volume->answerHeld();
    EXPECT_TRUE(noChildLeft());
}

}  // namespace
}  // namespace drivlet
