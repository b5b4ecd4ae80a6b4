#include "platform/mounts/volume_question.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/mounts/fuse_mount_probe.hpp"

extern char** environ;

namespace drivlet::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The two ways of asking: the bundle's asking program, and a copy of this process.
const std::optional<std::string> askers[] = {std::string(DRIVLET_VOLUME_QUESTION_PROGRAM),
                                             std::nullopt};

std::size_t threadsOfThisProcess() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& task : fs::directory_iterator("/proc/self/task")) ++count;
    return count;
}

bool processEnded(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    return text.empty();
}

// A user-space SMB volume whose server never answers: mounted on a FUSE device that nobody
// reads, in a mount namespace of this test's own. Closing the device makes it a volume whose
// server died.
class HungVolumeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "mounting a volume needs root";
        if (::unshare(CLONE_NEWNS) != 0) GTEST_SKIP() << "no mount namespace of its own";
        ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
        folder = fs::temp_directory_path() / ("drivlet-hung-" + std::to_string(::getpid()));
        fs::create_directories(folder);
        device = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (device < 0) GTEST_SKIP() << "no /dev/fuse";
        const std::string options =
            "fd=" + std::to_string(device) + ",rootmode=40000,user_id=0,group_id=0";
        ASSERT_EQ(::mount("//alice@fileserver/Media", folder.c_str(), "fuse.rclone",
                          MS_NOSUID | MS_NODEV, options.c_str()),
                  0)
            << std::strerror(errno);
        mounted = true;
    }
    void TearDown() override {
        if (device >= 0) ::close(device);
        if (mounted) ::umount2(folder.c_str(), MNT_DETACH);
        std::error_code ignored;
        if (!folder.empty()) fs::remove(folder, ignored);
    }

    fs::path folder;
    int device = -1;
    bool mounted = false;
};

TEST_F(HungVolumeTest, AHungVolumeHoldsAChildNeverAThreadAndADeadOneAnswersENOTCONN) {
    const std::size_t threads = threadsOfThisProcess();
    pid_t asker = 0;
    {
        const auto question = VolumeQuestion::ask(folder, VolumeQuestionKind::attributes);
        ASSERT_TRUE(question);
        asker = question->child();
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(question->answerBy(started + 200ms), std::nullopt);
        EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms);
        EXPECT_EQ(question->answerBy({}), std::nullopt);
        // The child waiting in the volume holds nothing of this process's.
        std::size_t descriptors = 0;
        for ([[maybe_unused]] const auto& fd :
             fs::directory_iterator("/proc/" + std::to_string(asker) + "/fd"))
            ++descriptors;
        EXPECT_LE(descriptors, 3u);
    }
    // Every way of asking gives up at its deadline, and leaves no thread behind: the one that
    // reaps the children ends once none is left.
    for (int round = 0; round < 5; ++round) {
        EXPECT_EQ(attributesWithin(folder, 0.05), ETIMEDOUT);
        EXPECT_EQ(readFolderWithin(folder, 0.05), ETIMEDOUT);
        EXPECT_EQ(probeFuseMount(folder, 0.05), FuseMountState::noAnswer);
    }
    const auto settled = std::chrono::steady_clock::now() + 5s;
    while (threadsOfThisProcess() > threads && std::chrono::steady_clock::now() < settled)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(threadsOfThisProcess(), threads);
    // A child let go is killed, and reaped once it has ended, with no question put after it.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!processEnded(asker) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(processEnded(asker));

    // The asking program waits in the hung volume as a copy does, holding nothing of this
    // process's.
    const auto question = VolumeQuestion::ask(folder, VolumeQuestionKind::listing, askers[0]);
    ASSERT_TRUE(question);
    EXPECT_EQ(question->answerBy(std::chrono::steady_clock::now() + 100ms), std::nullopt);
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(question->child()) + "/exe"),
              fs::path(*askers[0]));

    // The server goes away: the volume answers ENOTCONN at once, to every way of asking.
    ::close(device);
    device = -1;
    EXPECT_EQ(question->answerBy(std::chrono::steady_clock::now() + 5s), ENOTCONN);
    for (const auto& asker : askers)
        for (const auto kind : {VolumeQuestionKind::attributes, VolumeQuestionKind::listing})
            EXPECT_EQ(VolumeQuestion::ask(folder, kind, asker)
                          ->answerBy(std::chrono::steady_clock::now() + 5s),
                      ENOTCONN);
    EXPECT_EQ(attributesWithin(folder, 5), ENOTCONN);
    EXPECT_EQ(probeFuseMount(folder, 5), FuseMountState::dead);
    EXPECT_EQ(readFolderWithin(folder, 5), ENOTCONN);
}

TEST(VolumeQuestion, AnswersWhatTheFileSystemSays) {
    const fs::path missing = fs::temp_directory_path() / "drivlet-no-such-folder" / "x";
    struct Case {
        std::string path;
        VolumeQuestionKind kind;
        int answer;
    };
    const Case cases[] = {
        {"/", VolumeQuestionKind::attributes, 0},
        {"/", VolumeQuestionKind::listing, 0},
        {missing, VolumeQuestionKind::attributes, ENOENT},
        {missing, VolumeQuestionKind::listing, ENOENT},
        {"/proc/self/stat", VolumeQuestionKind::listing, ENOTDIR},
    };
    for (const auto& asker : askers) {
        for (const Case& c : cases) {
            const auto question = VolumeQuestion::ask(c.path, c.kind, asker);
            ASSERT_TRUE(question);
            EXPECT_EQ(question->answerBy(std::chrono::steady_clock::now() + 10s), c.answer)
                << c.path << " " << asker.value_or("copy");
            EXPECT_EQ(question->answerBy({}), c.answer) << c.path;
        }
    }
    // The program started wrongly asks nothing.
    std::string program = *askers[0], word = "sizes", path = "/";
    char* argv[] = {program.data(), word.data(), path.data(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_EQ(WEXITSTATUS(status), volumeNotAsked);
}

}  // namespace
}  // namespace drivlet::platform
