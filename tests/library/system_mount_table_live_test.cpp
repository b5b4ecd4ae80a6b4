// The live mount table beside real user-space volumes in this test's own mount namespace (as
// root): volumes that rclone serves, volumes whose server is this test and never answers, and
// volumes whose server no process can be seen holding. What the table says of them, and which
// processes and descriptors asking about them takes.

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "library/system_mount_table.hpp"
#include "platform/mounts/fuse_volumes.hpp"

namespace drivlet {
namespace {

namespace fs = std::filesystem;
using testing::FuseVolumes;
using Clock = std::chrono::steady_clock;

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// This process's children: their IDs, command names and states.
struct Child {
    pid_t pid;
    std::string name;
    char state;
};

std::vector<Child> children() {
    std::vector<Child> found;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::istringstream list(readFile(task.path().string() + "/children"));
        for (pid_t pid = 0; list >> pid;) {
            const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
            const auto open = stat.find('('), close = stat.rfind(')');
            if (open == std::string::npos || close == std::string::npos) continue;
            found.push_back({pid, stat.substr(open + 1, close - open - 1), stat[close + 2]});
        }
    }
    return found;
}

std::vector<pid_t> questions() {
    std::vector<pid_t> found;
    for (const Child& child : children())
        if (child.name == "volume-question") found.push_back(child.pid);
    return found;
}

std::size_t zombies() {
    const auto all = children();
    return static_cast<std::size_t>(std::count_if(
        all.begin(), all.end(), [](const Child& child) { return child.state == 'Z'; }));
}

std::size_t openDescriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& fd : fs::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

bool mountedAt(SystemMountTable& table, const std::string& path) {
    for (const MountRecord& record : table.smbMounts())
        if (record.path == path) return true;
    return false;
}

// Reads the table until `condition` holds of it, for `seconds` at most; whether it held.
bool readUntil(SystemMountTable& table, double seconds,
               const std::function<bool(SystemMountTable&)>& condition) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (!condition(table)) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

class LiveMountTableTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const std::string reason = FuseVolumes::enterPrivateNamespace(); !reason.empty())
            GTEST_SKIP() << reason;
        volumes.emplace(fs::temp_directory_path() /
                        ("drivlet-live-table-" + std::to_string(::getpid())));
    }
    void TearDown() override { volumes.reset(); }

    std::optional<FuseVolumes> volumes;
};

// Healthy volumes are never asked: their servers are found once, and every read after that
// only looks at whether they still run. No child is started, so none waits as a zombie.
TEST_F(LiveMountTableTest, AVolumeWhoseServerRunsIsNeverAskedAndLeavesNoChildBehind) {
    if (!FuseVolumes::canServe()) GTEST_SKIP() << "rclone is not installed";
    std::vector<std::string> paths;
    for (const char* name : {"One", "Two", "Three"}) paths.push_back(volumes->serve(name));
    SystemMountTable table;
    for (int read = 0; read < 20; ++read) {
        for (const std::string& path : paths) EXPECT_TRUE(mountedAt(table, path)) << path;
        EXPECT_EQ(questions(), std::vector<pid_t>()) << "read " << read;
        EXPECT_EQ(zombies(), 0u) << "read " << read;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// A server that dies leaves its volume in the kernel's table: the next read of the table
// already counts it as gone.
TEST_F(LiveMountTableTest, AVolumeWhoseServerDiedIsGoneAtTheNextRead) {
    if (!FuseVolumes::canServe()) GTEST_SKIP() << "rclone is not installed";
    const std::string path = volumes->serve("Media");
    SystemMountTable table;
    // Mounted for a while, read after read, as the application polls it.
    for (int read = 0; read < 10; ++read) {
        EXPECT_TRUE(mountedAt(table, path));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    volumes->killServer(path);
    EXPECT_TRUE(FuseVolumes::isMounted(path));
    EXPECT_FALSE(mountedAt(table, path));
    const auto entries = table.entries();
    EXPECT_TRUE(std::none_of(entries.begin(), entries.end(),
                             [&](const MountTableEntry& entry) { return entry.path == path; }));
}

// A volume whose server no process can be seen holding is asked; a question killed before it
// answered (as the OOM killer or a user might) is asked again, and the volume counts as mounted
// meanwhile.
TEST_F(LiveMountTableTest, AQuestionKilledBeforeItAnsweredIsAskedAgain) {
    const std::string path = volumes->hang("Hidden");
    volumes->hideServer(path);
    SystemMountTable table;
    pid_t first = 0;
    ASSERT_TRUE(readUntil(table, 10, [&](SystemMountTable& read) {
        EXPECT_TRUE(mountedAt(read, path));
        const auto asked = questions();
        if (asked.size() == 1) first = asked.front();
        return first != 0;
    }));
    ASSERT_EQ(::kill(first, SIGKILL), 0);
    pid_t second = 0;
    EXPECT_TRUE(readUntil(table, 10, [&](SystemMountTable& read) {
        EXPECT_TRUE(mountedAt(read, path));
        for (const pid_t pid : questions())
            if (pid != first) second = pid;
        return second != 0;
    })) << "the volume was not asked again";
}

// A volume whose server died reads as gone; a new mount at its folder, which the kernel gives the
// lowest free mount ID and device number (the dead one's, unless another mount took them
// meanwhile), is a volume of its own and reads as mounted.
TEST_F(LiveMountTableTest, ANewMountAtADeadVolumesFolderReadsAsMounted) {
    const std::string path = volumes->hang("Media");
    SystemMountTable table;
    EXPECT_TRUE(mountedAt(table, path));
    volumes->cut(path);
    ASSERT_TRUE(
        readUntil(table, 10, [&](SystemMountTable& read) { return !mountedAt(read, path); }));
    volumes->detach(path);
    ASSERT_EQ(volumes->hang("Media"), path);
    EXPECT_TRUE(mountedAt(table, path));
    EXPECT_TRUE(mountedAt(table, path));
}

// However many volumes have no server in sight, the questions outstanding, and the descriptors
// they hold, stay few.
TEST_F(LiveMountTableTest, QuestionsAndTheirDescriptorsStayFewWhateverTheVolumes) {
    constexpr int count = 24;
    std::vector<std::string> paths;
    for (int index = 0; index < count; ++index) {
        paths.push_back(volumes->hang("Hidden" + std::to_string(index)));
        volumes->hideServer(paths.back());
    }
    const std::size_t descriptors = openDescriptors();
    SystemMountTable table;
    for (int read = 0; read < 10; ++read) {
        EXPECT_EQ(table.smbMounts().size(), std::size_t(count));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_LE(questions().size(), 8u) << "read " << read;
        EXPECT_LE(openDescriptors(), descriptors + 8 + 2) << "read " << read;
    }
}

// A volume is asked at its folder as the kernel wrote it, even where that is not UTF-8: once its
// connection is cut, it reads as gone.
TEST_F(LiveMountTableTest, AVolumeIsAskedAtItsFolderAsTheKernelWroteIt) {
    const std::string path = volumes->hang("caf\xe9");
    volumes->hideServer(path);
    SystemMountTable table;
    ASSERT_TRUE(readUntil(table, 10, [&](SystemMountTable& read) {
        read.smbMounts();
        return questions().size() == 1;
    }));
    EXPECT_EQ(table.smbMounts().size(), 1u);
    volumes->cut(path);
    EXPECT_TRUE(readUntil(table, 10, [&](SystemMountTable& read) {
        return read.smbMounts().empty();
    })) << "the volume whose connection was cut still reads as mounted";
}

}  // namespace
}  // namespace drivlet
