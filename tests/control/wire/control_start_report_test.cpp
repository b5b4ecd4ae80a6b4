// The pipe through which a start that drivlet-cli launched tells it why it was refused.

#include "control/wire/control_start_report.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

namespace drivlet {
namespace {

// Names `fd` in the environment as drivlet-cli does for the process it launches.
void nameInEnvironment(const std::string& value) {
    ::setenv(std::string(kStartReportVariable).c_str(), value.c_str(), 1);
}

TEST(StartReportTest, ARefusalReachesTheReaderAsOneLineAndAStartThatGoesOnSaysNothing) {
    for (const bool refused : {true, false}) {
        SCOPED_TRACE(refused ? "refused" : "went on");
        StartReportReader reader;
        ASSERT_GE(reader.writingEnd(), 0);
        // The launched process finds the writing end under the name, beyond its standard streams.
        const int inherited = ::fcntl(reader.writingEnd(), F_DUPFD, 10);
        reader.closeWritingEnd();
        nameInEnvironment(std::to_string(inherited));
        StartReportWriter writer = StartReportWriter::fromEnvironment();
        EXPECT_EQ(std::getenv(std::string(kStartReportVariable).c_str()), nullptr);
        EXPECT_EQ(reader.refusal(), std::nullopt);
        if (refused) writer.refused("The data folder /x\nbelongs to user 7.");
        writer.finish();

        const auto before = std::chrono::steady_clock::now();
        reader.wait(5);
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1))
            << "the wait did not end when the report came";
        EXPECT_EQ(reader.refusal(),
                  refused ? std::optional<std::string>("The data folder /x belongs to user 7.")
                          : std::nullopt);
        // Once the pipe is closed, a wait is a plain pause.
        const auto pause = std::chrono::steady_clock::now();
        reader.wait(0.2);
        EXPECT_GE(std::chrono::steady_clock::now() - pause, std::chrono::milliseconds(190));
    }
}

// A start whose report goes to a full pipe that nobody reads goes on at once: the sentence is
// dropped (the terminal and the log still have it), and the pipe's open file, which its owner
// shares, is left as it was.
TEST(StartReportTest, AFullPipeThatNobodyReadsNeverHoldsTheStartUp) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    ASSERT_EQ(::fcntl(ends[1], F_SETFL, O_NONBLOCK), 0);
    const std::string block(4096, 'x');
    while (::write(ends[1], block.data(), block.size()) > 0) {
    }
    ASSERT_EQ(errno, EAGAIN);
    ASSERT_EQ(::fcntl(ends[1], F_SETFL, 0), 0);
    const int inherited = ::fcntl(ends[1], F_DUPFD, 10);
    ::close(ends[1]);
    nameInEnvironment(std::to_string(inherited));

    // The start runs in a child, so that a write that waits for good holds up the child only.
    const pid_t child = ::fork();
    if (child == 0) {
        StartReportWriter writer = StartReportWriter::fromEnvironment();
        writer.refused("The control folder /x is a symbolic link.");
        writer.finish();
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    int status = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            FAIL() << "the start waited for a pipe that nobody reads";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(::fcntl(inherited, F_GETFL) & O_NONBLOCK, 0);
    ::close(inherited);
    ::close(ends[0]);
}

TEST(StartReportTest, ANameThatIsNoPipeBeyondTheStandardStreamsIsIgnored) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    const int file = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    for (const std::string& value : {std::string("2"), std::string("x"),
                                     std::to_string(ends[1]) + " ", std::to_string(file)}) {
        SCOPED_TRACE(value);
        nameInEnvironment(value);
        StartReportWriter writer = StartReportWriter::fromEnvironment();
        writer.refused("not to be written");
        writer.finish();
    }
    // None of the names was taken: the pipe is still open and empty, the file still open.
    EXPECT_EQ(::fcntl(ends[1], F_GETFD), FD_CLOEXEC);
    EXPECT_NE(::fcntl(file, F_GETFD), -1);
    ::close(ends[1]);
    char byte;
    EXPECT_EQ(::read(ends[0], &byte, 1), 0);
    ::close(ends[0]);
    ::close(file);
}

}  // namespace
}  // namespace drivlet
