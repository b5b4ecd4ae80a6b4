// The work on a chosen file in a child, past its deadline. The child's wait stands in for a
// volume that stops answering: it opens a FIFO, which holds it until the test opens the other
// end (the child keeps nothing of the test's descriptors). A write given up on before its last
// step never takes that step and leaves nothing behind once it can go on; one whose last step was
// under way is waited for, so that what the caller says is what happened.

#include "transfer/chosen_file_work.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "library/pondrix_error.hpp"
#include "support/temporary_folder.hpp"
#include "transfer/portable_file_writer.hpp"

namespace drivlet {
namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto deadline = 1s;

class ChosenFileWorkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        std::ofstream(target) << "old";
    }

    // Holds the child until release().
    void stall() const {
        const int held = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
        if (held >= 0) ::close(held);
    }
    // Lets the held child go on; false when no child waits there (within a few seconds).
    bool release() const {
        const Steady::time_point giveUp = Steady::now() + 5s;
        for (;;) {
            const int end = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (end >= 0) {
                ::close(end);
                return true;
            }
            if (errno != ENXIO || Steady::now() > giveUp) return false;
            std::this_thread::sleep_for(10ms);
        }
    }

    std::string contents() const {
        std::ifstream in(target);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // The folder's entries other than the target and the FIFO.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder.path())) {
            const std::string name = entry.path().filename();
            if (name != "export.json" && name != "stall") names.push_back(name);
        }
        return names;
    }

    testing::TemporaryFolder folder{"drivlet-chosen-file"};
    const std::string fifo = folder / "stall";
    const std::string target = folder / "export.json";
};

std::string sentenceOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const PondrixError& error) {
        return error.what();
    }
    return "(nothing thrown)";
}

TEST_F(ChosenFileWorkTest, AWriteGivenUpBeforeItsLastStepNeverTakesItAndLeavesNothingBehind) {
    const Steady::time_point started = Steady::now();
    const std::string said = sentenceOf([&] {
        runChosenFileCommit(
            [&](const std::function<bool()>& mayCommit) {
                // The volume stops answering while the file is written.
                PortableFileWriter::write("new", target, [&] {
                    stall();
                    return mayCommit();
                });
            },
            "Its volume", std::chrono::duration_cast<std::chrono::seconds>(deadline));
    });
    EXPECT_EQ(said, volumeDidNotAnswerText("Its volume", 1s));
    EXPECT_LT(Steady::now() - started, deadline + 5s);
    // The child is still at it, its temporary file written.
    EXPECT_EQ(leftovers().size(), 1u);

    // The volume answers: the child goes on, is told no, and removes its file.
    ASSERT_TRUE(release()) << "the child is gone";
    const Steady::time_point giveUp = Steady::now() + 10s;
    while (!leftovers().empty() && Steady::now() < giveUp) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(contents(), "old") << "a write told as failed took effect";
}

TEST_F(ChosenFileWorkTest, AWriteWhoseLastStepIsUnderWayAtTheDeadlineIsWaitedFor) {
    std::atomic<bool> answered{false};
    std::thread volume([&] {
        std::this_thread::sleep_for(deadline + 1s);
        answered = true;
        EXPECT_TRUE(release()) << "the child is gone";
    });
    // The volume stops answering while the file is moved into place.
    EXPECT_NO_THROW(runChosenFileCommit(
        [&](const std::function<bool()>& mayCommit) {
            PortableFileWriter::write("new", target, [&] {
                const bool yes = mayCommit();
                stall();
                return yes;
            });
        },
        "Its volume", std::chrono::duration_cast<std::chrono::seconds>(deadline)));
    EXPECT_TRUE(answered) << "the call ended while the move into place still waited";
    volume.join();
    EXPECT_EQ(contents(), "new");
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(ChosenFileWorkTest, FailuresComeBackAsTheChildsAndAReadPastItsDeadlineIsSaidPlainly) {
    EXPECT_EQ(sentenceOf([&] {
                  runChosenFileWork([] { throw PondrixError::message("Not an export."); },
                                    "The import file's volume");
              }),
              "Not an export.");
    const Steady::time_point started = Steady::now();
    EXPECT_EQ(
        sentenceOf([&] { runChosenFileWork([&] { stall(); }, "The import file's volume", 1s); }),
        volumeDidNotAnswerText("The import file's volume", 1s));
    EXPECT_LT(Steady::now() - started, deadline + 5s);
}

}  // namespace
}  // namespace drivlet
