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
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/mounts/fuse_mount_probe.hpp"
#include "platform/mounts/volume_watch.hpp"
#include "support/fuse_connections.hpp"
#include "support/private_mounts.hpp"
#include "support/silent_fuse_server.hpp"
#include "support/unanswered_fuse_volume.hpp"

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

std::string elsewhereFolder() {
    return fs::temp_directory_path().string();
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
        if (const std::string reason = testing::enterPrivateMountNamespace(); !reason.empty())
            GTEST_SKIP() << reason;
        folder = fs::temp_directory_path() / ("drivlet-hung-" + std::to_string(::getpid()));
        fs::create_directories(folder);
        ASSERT_TRUE(volume.emplace().mount(folder)) << std::strerror(errno);
    }
    void TearDown() override {
        volume.reset();
        std::error_code ignored;
        if (!folder.empty()) fs::remove(folder, ignored);
    }

    fs::path folder;
    std::optional<testing::UnansweredFuseVolume> volume;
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
    volume->killClient();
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

// The kinds that report back: a path's own status (a link not followed) and whether a folder
// holds anything, told alike by the asking program and by a copy of this process.
TEST(VolumeQuestion, ReportsAPathsStatusAndWhetherAFolderHoldsAnything) {
    const fs::path folder =
        fs::temp_directory_path() / ("drivlet-report-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder / "empty");
    fs::create_directories(folder / "full" / ".hidden");
    fs::create_symlink(folder / "full", folder / "link");
    struct Case {
        fs::path path;
        VolumeQuestionKind kind;
        int answer;
        mode_t type;  // linkStatus: the type reported
        bool hasEntries;
    };
    const Case cases[] = {
        {folder / "empty", VolumeQuestionKind::linkStatus, 0, S_IFDIR, false},
        {folder / "link", VolumeQuestionKind::linkStatus, 0, S_IFLNK, false},
        {"/proc/self/stat", VolumeQuestionKind::linkStatus, 0, S_IFREG, false},
        {folder / "none", VolumeQuestionKind::linkStatus, ENOENT, 0, false},
        {folder / "empty", VolumeQuestionKind::entries, 0, 0, false},
        {folder / "full", VolumeQuestionKind::entries, 0, 0, true},
        {folder / "link", VolumeQuestionKind::entries, ENOTDIR, 0, false},
        {"/proc/self/stat", VolumeQuestionKind::entries, ENOTDIR, 0, false},
    };
    for (const auto& asker : askers) {
        for (const Case& c : cases) {
            const std::string what =
                c.path.string() + " " + volumeQuestionWord(c.kind) + " " + asker.value_or("copy");
            const auto question = VolumeQuestion::ask(c.path, c.kind, asker);
            ASSERT_TRUE(question);
            ASSERT_EQ(question->answerBy(std::chrono::steady_clock::now() + 10s), c.answer) << what;
            const auto report = question->report();
            if (c.answer != 0) continue;
            ASSERT_TRUE(report) << what;
            if (c.kind == VolumeQuestionKind::linkStatus) {
                EXPECT_EQ(report->mode & S_IFMT, c.type) << what;
                EXPECT_EQ(report->owner, ::getuid()) << what;
            } else {
                EXPECT_EQ(report->hasEntries != 0, c.hasEntries) << what;
            }
        }
    }
    fs::remove_all(folder);
}

// This process's open descriptors, but the FUSE devices the test's own servers hold.
std::size_t descriptorsBesidesDevices() {
    std::size_t count = 0;
    for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (fs::read_symlink(fd.path(), error) != "/dev/fuse") ++count;
    }
    return count;
}

// Sees no server for any volume, as when the servers run where this process cannot look.
struct NoServersInSight : FuseServerLookup {
    std::vector<std::vector<FuseServer>> serversOf(
        const std::vector<FuseVolume>& volumes) override {
        return std::vector<std::vector<FuseServer>>(volumes.size());
    }
    bool isServing(const FuseServer&, const FuseVolume&) override { return false; }
};

// Volumes whose servers take every request and never answer, and are never seen, are asked by the
// watch; then each is lazily unmounted, and the watch lets its question go. The children stay in
// the volumes (the kernel keeps them past their kill), yet however many rounds come, no more than
// the bound of children live at once and the descriptors stay as they were: new volumes wait for
// a place.
TEST_F(HungVolumeTest, AskersLetGoWithTheirVolumesStillCountAgainstTheBound) {
    testing::SilentFuseServer server;
    VolumeWatch watch(std::make_shared<NoServersInSight>(), [](const std::string& path) {
        return std::shared_ptr<PendingVolumeAnswer>(
            VolumeQuestion::ask(path, VolumeQuestionKind::attributes));
    });
    // Beside the fixture's volume, never in it.
    const fs::path silent =
        fs::temp_directory_path() / ("drivlet-silent-" + std::to_string(::getpid()));
    fs::create_directories(silent);
    std::optional<std::size_t> descriptors;
    constexpr int roundSize = 10;
    for (int round = 0; round < 4; ++round) {
        std::vector<WatchedVolume> volumes;
        for (int index = 0; index < roundSize; ++index) {
            const fs::path path =
                silent / ("round" + std::to_string(round) + "-" + std::to_string(index));
            fs::create_directories(path);
            ASSERT_TRUE(server.mount(path)) << std::strerror(errno);
            volumes.push_back({path.string() + "#" + std::to_string(round),
                               FuseVolume{path.string(), testing::fuseConnectionAt(path)}});
        }
        watch.gone(volumes, true);
        // The first round's questions reach their volumes and stay there: the server holds them.
        if (round == 0) {
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            while (server.requestsHeld() < static_cast<int>(VolumeQuestion::maximumAskers) &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(10ms);
            ASSERT_EQ(server.requestsHeld(), static_cast<int>(VolumeQuestion::maximumAskers));
        }
        std::this_thread::sleep_for(200ms);
        for (const WatchedVolume& volume : volumes)
            ASSERT_EQ(::umount2(volume.volume.path.c_str(), MNT_DETACH), 0);
        watch.gone({}, true);
        std::this_thread::sleep_for(100ms);
        EXPECT_LE(testing::childrenOfThisProcess().size(), VolumeQuestion::maximumAskers)
            << "after round " << round;
        EXPECT_LE(VolumeQuestion::askersAlive(), VolumeQuestion::maximumAskers);
        if (!descriptors) descriptors = descriptorsBesidesDevices();
        EXPECT_EQ(descriptorsBesidesDevices(), *descriptors) << "after round " << round;
    }
    // The servers end: every child ends and is reaped, and no question let go starts one.
    server.stop();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!testing::childrenOfThisProcess().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(testing::childrenOfThisProcess().empty());
    std::error_code ignored;
    fs::remove_all(silent, ignored);
}

// An unmount takes back every question at or below the volume's folder, whoever put it: the
// children end, and the volume is no longer busy because of this process.
TEST_F(HungVolumeTest, QuestionsAtAVolumeAreTakenBackForItsUnmount) {
    const auto atVolume = VolumeQuestion::ask(folder, VolumeQuestionKind::attributes);
    VolumeQuestionGroup looks;
    const auto below = looks.ask(folder / "Media" / "Pub", VolumeQuestionKind::linkStatus);
    const fs::path elsewhere = fs::temp_directory_path();
    const auto other = VolumeQuestion::ask(elsewhere, VolumeQuestionKind::listing);
    ASSERT_TRUE(atVolume && below && other);
    EXPECT_EQ(atVolume->answerBy(std::chrono::steady_clock::now() + 100ms), std::nullopt);
    EXPECT_EQ(::umount2(folder.c_str(), 0), -1);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_TRUE(VolumeQuestion::withdrawAt(folder, std::chrono::steady_clock::now() + 5s));
    EXPECT_TRUE(atVolume->ended());
    EXPECT_TRUE(below->ended());
    EXPECT_EQ(below->answerBy({}), std::nullopt);
    EXPECT_EQ(other->answerBy(std::chrono::steady_clock::now() + 10s), 0);
    EXPECT_EQ(::umount2(folder.c_str(), 0), 0) << std::strerror(errno);
}

// A group's questions are taken back together when it closes, and a closed group puts none.
TEST_F(HungVolumeTest, AGroupTakesBackItsQuestionsAndAClosedOnePutsNone) {
    VolumeQuestionGroup group;
    const auto first = group.ask(folder, VolumeQuestionKind::linkStatus);
    const auto alone = VolumeQuestion::ask(folder, VolumeQuestionKind::attributes);
    ASSERT_TRUE(first && alone);
    const pid_t child = first->child();
    // Taken back: whoever waits for its answer stops waiting at once.
    std::thread waiter(
        [&] { EXPECT_EQ(first->answerBy(std::chrono::steady_clock::now() + 60s), std::nullopt); });
    std::this_thread::sleep_for(50ms);
    group.close();
    waiter.join();
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!processEnded(child) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(processEnded(child));
    EXPECT_FALSE(alone->ended());
    EXPECT_FALSE(group.ask(elsewhereFolder(), VolumeQuestionKind::linkStatus));
}

}  // namespace
}  // namespace drivlet::platform
