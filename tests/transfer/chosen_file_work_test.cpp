// The work on a chosen file in a child, on a volume whose server holds the kinds of request the
// test names and answers them when the test lets them go (a network volume that stopped answering
// midway and came back). A write given up on before its move into place never takes that step and
// leaves nothing behind once the volume answers; one whose move was under way at the deadline is
// not waited for, and what became of it is told once the volume answers. No child outlives its
// deadline.

#include "transfer/chosen_file_work.hpp"

#include <gtest/gtest.h>
#include <linux/fuse.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "base/posix_error.hpp"
#include "library/pondrix_error.hpp"
#include "platform/processes/children.hpp"
#include "support/holding_fuse_server.hpp"
#include "support/temporary_folder.hpp"

namespace drivlet {
namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::chrono::seconds deadline{1};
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
        ASSERT_TRUE(volume.mount(mounted)) << std::strerror(errno);
        volume.putFile("export.json", "old");
    }

    // Writes "new" to the target with the test's deadline; `told` is set later.
    ChosenFileWritten write() {
        return writeChosenFile(
            "new", target, prefix, "Its volume", [this](bool yes) { told = yes ? 1 : 0; },
            deadline);
    }
    // How far past the deadline the call that began at `started` returned.
    static Steady::duration pastDeadline(Steady::time_point started) {
        return Steady::now() - started - deadline;
    }
    static bool noChildLeft() {
        return waitUntil([] { return platform::childrenAwaitingReaping() == 0; });
    }

    drivlet::testing::TemporaryFolder folder{"drivlet-chosen-file"};
    const std::string mounted = folder / "Volume";
    const std::string target = mounted + "/export.json";
    drivlet::testing::HoldingFuseServer volume;
    // What `known` told: nothing yet (-1), not in place (0), in place (1).
    std::atomic<int> told{-1};
};

TEST_F(ChosenFileWorkTest, AWriteThatAnswersInTimeIsInPlace) {
    EXPECT_EQ(write(), ChosenFileWritten::yes);
    EXPECT_EQ(volume.files(), (std::map<std::string, std::string>{{"export.json", "new"}}));
}

TEST_F(ChosenFileWorkTest, AWriteGivenUpBeforeItsMoveNeverTakesItAndLeavesNothingBehind) {
    // The volume stops answering while the file is synced.
    volume.hold(FUSE_FSYNC);
    const Steady::time_point started = Steady::now();
    EXPECT_EQ(sentenceOf([&] { write(); }), volumeDidNotAnswerText("Its volume", deadline));
    EXPECT_GE(Steady::now() - started, deadline);
    EXPECT_GE(volume.requestsHeld(), 1);
    // The child, killed, waits in the kernel for the volume with its temporary file written.
    EXPECT_EQ(volume.files().size(), 2u);

    // The volume answers: the killed child ends, and its temporary file goes.
    volume.answerHeld();
    EXPECT_TRUE(noChildLeft());
    EXPECT_TRUE(waitUntil([&] { return volume.files().size() == 1; }));
    EXPECT_EQ(volume.files(), (std::map<std::string, std::string>{{"export.json", "old"}}))
        << "a write told as failed took effect";
    EXPECT_EQ(told, -1) << "a failure told is told once";
}

// The move into place is under way when the deadline passes: the call returns then, and whether
// the file went into place is told once the volume answers the move, as it answers it.
TEST_F(ChosenFileWorkTest, AWriteWhoseMoveIsUnderWayAtTheDeadlineIsToldOnceTheVolumeAnswers) {
    struct Case {
        int moveError;
        int told;
        std::string contents;
    };
    for (const Case& c : {Case{0, 1, "new"}, Case{EIO, 0, "old"}}) {
        SCOPED_TRACE(c.moveError);
        volume.putFile("export.json", "old");
        told = -1;
        volume.hold(FUSE_RENAME, c.moveError);
        volume.hold(FUSE_RENAME2, c.moveError);
        const Steady::time_point started = Steady::now();
        EXPECT_EQ(write(), ChosenFileWritten::notKnownYet);
        EXPECT_GE(Steady::now() - started, deadline);
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(told, -1) << "told before the volume answered";

        volume.answerHeld();
        EXPECT_TRUE(waitUntil([&] { return told != -1; })) << "never told";
        EXPECT_EQ(told, c.told);
        EXPECT_EQ(volume.files(),
                  (std::map<std::string, std::string>{{"export.json", c.contents}}));
        EXPECT_TRUE(noChildLeft());
    }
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

    volume.hold(FUSE_OPEN);
    const Steady::time_point started = Steady::now();
    EXPECT_EQ(sentenceOf([&] { readChosenFile(target, 10, "The import file's volume", deadline); }),
              volumeDidNotAnswerText("The import file's volume", deadline));
    EXPECT_GE(Steady::now() - started, deadline);
    EXPECT_GE(volume.requestsHeld(), 1);
    volume.answerHeld();
    EXPECT_TRUE(noChildLeft());
}

}  // namespace
}  // namespace drivlet
