// The live mount table beside real user-space volumes in this test's own mount namespace (as
// root): volumes that rclone serves, volumes whose server is this test and never answers,
// volumes whose server no process can be seen holding, and volumes answered by a small server
// that hands its device over. What the table says of them, and which processes and descriptors
// asking about them takes.

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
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
#include "platform/mounts/disk_questions.hpp"
#include "platform/mounts/fuse_volumes.hpp"
#include "platform/mounts/kept_mount_table.hpp"
#include "platform/processes/children.hpp"
#include "support/fuse_connections.hpp"
#include "support/fuse_test_server.hpp"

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
        if (child.name == "disk-question") found.push_back(child.pid);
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
    // At rest: each volume's own server holds its device, and none of its requests waits. Until
    // then, a device that the mount helper has sent and rclone not yet taken is held by no
    // process, and a request answered between two reads may have been cut off with the
    // connection: both are rightly asked about. Nothing touches the volumes once they are at rest.
    const auto limit = Clock::now() + std::chrono::seconds(60);
    for (const std::string& path : paths) {
        const std::uint32_t connection = testing::fuseConnectionAt(path);
        while (!testing::holdsFuseConnection(volumes->serverOf(path), connection) ||
               testing::requestsWaitingOn(path) > 0) {
            ASSERT_LT(Clock::now(), limit) << path << " did not come to rest";
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    SystemMountTable table;
    for (int read = 0; read < 20; ++read) {
        for (const std::string& path : paths) EXPECT_TRUE(mountedAt(table, path)) << path;
        EXPECT_EQ(questions(), std::vector<pid_t>()) << "read " << read;
        EXPECT_EQ(zombies(), 0u) << "read " << read;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// A server that dies leaves its volume in the kernel's table: the end of its server is a reason
// to ask, and the kernel's answer (ENOTCONN, at once) makes it gone at the read that takes it.
TEST_F(LiveMountTableTest, AVolumeWhoseServerDiedIsGoneOnceTheKernelSaysSo) {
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
    EXPECT_TRUE(readUntil(table, 20, [&](SystemMountTable& read) {
        return !mountedAt(read, path);
    })) << "the volume whose server died still reads as mounted";
    const auto entries = table.entries();
    EXPECT_TRUE(std::none_of(entries.begin(), entries.end(),
                             [&](const MountTableEntry& entry) { return entry.path == path; }));
    EXPECT_FALSE(mountedAt(table, path));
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
// they hold, stay few. (The mount table kept for this namespace, which every question's child
// is placed by when it starts, holds its own two for the life of the process, whatever the
// questions: counted before.)
TEST_F(LiveMountTableTest, QuestionsAndTheirDescriptorsStayFewWhateverTheVolumes) {
    constexpr int count = 24;
    // The reaping thread, which tells each question of its child's end, holds its own two (its
    // wake-up and the list of ends it waits for) for the life of the process: counted before.
    ASSERT_TRUE(platform::soon(std::chrono::steady_clock::now(), [] {}));
    std::vector<std::string> paths;
    for (int index = 0; index < count; ++index) {
        paths.push_back(volumes->hang("Hidden" + std::to_string(index)));
        volumes->hideServer(paths.back());
    }
    ASSERT_TRUE(platform::KeptMountTable::rows());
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

// A server hands the volume's device to its successor over a socket and exits; the successor
// takes it only later. Meanwhile no process holds the device, and the volume still lives (its
// requests wait for the successor): it reads as mounted throughout, is asked, and once the
// successor answers it is followed to it. Only the end of its last server makes it gone.
TEST_F(LiveMountTableTest, AVolumeHandedOverWithAGapReadsAsMountedUntilItsConnectionEnds) {
    const std::string path = volumes->hang("Public");
    volumes->answerElsewhere(path);
    SystemMountTable table;
    for (int read = 0; read < 5; ++read) {
        EXPECT_TRUE(mountedAt(table, path)) << read;
        EXPECT_EQ(questions(), std::vector<pid_t>()) << read;
    }
    int release = -1;
    volumes->handOverWithAGap(path, release);
    ASSERT_TRUE(readUntil(table, 20, [&](SystemMountTable& read) {
        EXPECT_TRUE(mountedAt(read, path)) << "in flight";
        return questions().size() == 1;
    })) << "the volume was not asked while its device was in flight";
    for (int read = 0; read < 5; ++read) EXPECT_TRUE(mountedAt(table, path)) << "in flight";

    const char byte = 1;
    ASSERT_EQ(::write(release, &byte, 1), 1);
    ::close(release);
    ASSERT_TRUE(readUntil(table, 20, [&](SystemMountTable& read) {
        EXPECT_TRUE(mountedAt(read, path)) << "answered";
        return questions().empty();
    }));
    for (int read = 0; read < 5; ++read) {
        EXPECT_TRUE(mountedAt(table, path)) << "served again";
        EXPECT_EQ(questions(), std::vector<pid_t>()) << "served again";
    }

    volumes->killServer(path);
    EXPECT_TRUE(readUntil(table, 20, [&](SystemMountTable& read) {
        return !mountedAt(read, path);
    })) << "the volume whose last server ended still reads as mounted";
}

// A process of this account that holds a FUSE device of no volume and names a dead volume's
// folder among its arguments is no server of it: the volume reads as gone.
TEST_F(LiveMountTableTest, AProcessThatOnlyNamesTheFolderKeepsNoDeadVolumeMounted) {
    const std::string path = volumes->hang("Media");
    int never[2];
    ASSERT_EQ(::pipe2(never, O_CLOEXEC), 0);
    const pid_t impostor = ::fork();
    if (impostor == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::dup2(never[0], STDIN_FILENO);
        // Open, and never mounted: the kernel names no connection for it.
        if (::open("/dev/fuse", O_RDWR) < 0) ::_exit(1);
        ::execl("/bin/sh", "sh", "-c", "read line", "sh", path.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(impostor, 0);
    const auto stopImpostor = [&] {
        ::kill(impostor, SIGKILL);
        ::waitpid(impostor, nullptr, 0);
        ::close(never[0]);
        ::close(never[1]);
    };
    // The impostor holds its device under the shell before the table is first read.
    const auto started = Clock::now() + std::chrono::seconds(20);
    while (readFile("/proc/" + std::to_string(impostor) + "/cmdline").find(path) ==
           std::string::npos) {
        ASSERT_LT(Clock::now(), started) << "the impostor did not start";
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    volumes->cut(path);
    SystemMountTable live;
    EXPECT_TRUE(readUntil(live, 20, [&](SystemMountTable& read) { return !mountedAt(read, path); }))
        << "a dead volume reads as mounted while a process names its folder";
    stopImpostor();
}

// A connection aborted through the kernel's FUSE control folder while its stuck server keeps the
// device answers ENOTCONN to every access: it reads as gone. Before, with requests waiting for
// the stuck server, it is asked nothing.
TEST_F(LiveMountTableTest, AConnectionAbortedWhileItsServerKeepsTheDeviceIsGone) {
    const std::string connections = "/sys/fs/fuse/connections";
    if (::mount("fusectl", connections.c_str(), "fusectl", 0, nullptr) != 0)
        GTEST_SKIP() << "no FUSE control folder";
    const std::string path = volumes->hang("Stuck");
    SystemMountTable table;
    for (int read = 0; read < 5; ++read) {
        EXPECT_TRUE(mountedAt(table, path)) << read;
        EXPECT_EQ(questions(), std::vector<pid_t>()) << read;
    }
    {
        std::ofstream abort(connections + "/" + std::to_string(testing::fuseConnectionAt(path)) +
                            "/abort");
        abort << "1";
    }
    EXPECT_TRUE(readUntil(table, 20, [&](SystemMountTable& read) {
        return !mountedAt(read, path);
    })) << "the aborted volume still reads as mounted";
    ::umount2(connections.c_str(), MNT_DETACH);
}

// A volume whose server no process can be seen holding (in another account or PID namespace)
// lives by its answer; once its server dies, the status reads of the next two periods show it
// gone: it is asked again once a period while its server stays out of sight.
TEST_F(LiveMountTableTest, AnUnseenServerThatAnsweredAndThenDiedShowsWithinTwoPeriods) {
    const std::string path = volumes->hang("Hidden");
    volumes->answerElsewhere(path);
    platform::VolumeWatch::Clock::time_point now{std::chrono::hours(1)};
    std::shared_ptr<platform::DiskQuestion> last;
    auto watch = std::make_shared<platform::VolumeWatch>(
        std::make_shared<platform::NoFuseServers>(),
        [&](const platform::WatchedVolume& volume) {
            last = platform::DiskQuestion::whetherVolumeLives({volume.key, volume.volume.path});
            return last;
        },
        [&] { return now; });
    SystemMountTable table(std::string(platform::MountInfoReader::defaultPath), ::getuid(), watch);
    const auto answered = [&] {
        ASSERT_TRUE(last);
        EXPECT_TRUE(last->answerBy(Clock::now() + std::chrono::seconds(20)));
    };
    const auto period = std::chrono::duration_cast<platform::VolumeWatch::Clock::duration>(
        std::chrono::duration<double>(platform::VolumeWatch::askAgainSeconds));
    EXPECT_TRUE(mountedAt(table, path));
    answered();
    EXPECT_TRUE(mountedAt(table, path));
    now += period;
    EXPECT_TRUE(mountedAt(table, path));
    answered();

    volumes->killServer(path);
    now += period;
    EXPECT_TRUE(mountedAt(table, path));
    answered();
    now += period;
    EXPECT_FALSE(mountedAt(table, path)) << "two periods after its death";
}

// Gives this mount namespace a FUSE device node any account may open, as desktop systems ship
// it, over /dev/fuse (the machine's own node stays as it is); the reason why not, or empty.
std::string openDeviceToEveryone(const std::string& folder) {
    fs::create_directories(folder);
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "mode=0755") != 0) return "no tmpfs";
    const std::string node = folder + "/fuse";
    if (::mknod(node.c_str(), S_IFCHR | 0666, makedev(10, 229)) != 0 ||
        ::chmod(node.c_str(), 0666) != 0)
        return "no device node";
    if (::mount(node.c_str(), "/dev/fuse", nullptr, MS_BIND, nullptr) != 0)
        return "the device node cannot be laid over /dev/fuse";
    return {};
}

// An account's volume as the mount helper makes it: fusermount3, run by the account, opens the
// device, mounts, hands the device to the waiting server over the socket it was given and exits.
// The table is read while the helper holds the device, and again while the device is in flight
// (the server takes it a while later): the volume reads as mounted throughout, and as gone once
// its server has ended.
TEST_F(LiveMountTableTest, AVolumeTheMountHelperHandsToItsServerReadsAsMountedThroughout) {
    if (::access("/usr/bin/fusermount3", X_OK) != 0) GTEST_SKIP() << "no fusermount3";
    const std::string base =
        (fs::temp_directory_path() / ("drivlet-helper-" + std::to_string(::getpid()))).string();
    if (const std::string reason = openDeviceToEveryone(base + "/dev"); !reason.empty())
        GTEST_SKIP() << reason;
    // The account's volume lets this test's questions (asked as root) in, as the account's own
    // would be.
    const std::string configuration = base + "/dev/fuse.conf";
    std::ofstream(configuration) << "user_allow_other\n";
    ASSERT_EQ(::mount(configuration.c_str(), "/etc/fuse.conf", nullptr, MS_BIND, nullptr), 0);
    const uid_t account = 65534;
    const std::string path = base + "/Helper";
    fs::create_directories(path);
    ASSERT_EQ(::chown(path.c_str(), account, account), 0);

    // The helper's socket, its way to the server filled up first: the helper's hand-over waits
    // until the server reads, so that the table can be read while the helper holds the device.
    int sockets[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
    ASSERT_EQ(::fcntl(sockets[1], F_SETFL, O_NONBLOCK), 0);
    std::size_t filler = 0;
    const std::string chunk(4096, 'x');
    for (ssize_t wrote; (wrote = ::write(sockets[1], chunk.data(), chunk.size())) > 0;)
        filler += static_cast<std::size_t>(wrote);
    ASSERT_EQ(::fcntl(sockets[1], F_SETFL, 0), 0);
    int drain[2], gate[2];
    ASSERT_EQ(::pipe2(drain, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(gate, O_CLOEXEC), 0);

    const pid_t helper = ::fork();
    if (helper == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::dup2(sockets[1], 7);
        ::setenv("_FUSE_COMMFD", "7", 1);
        if (::setgroups(0, nullptr) != 0 || ::setresgid(account, account, account) != 0 ||
            ::setresuid(account, account, account) != 0)
            ::_exit(2);
        ::execl("/usr/bin/fusermount3", "fusermount3", "-o",
                "fsname=//alice@fileserver/Helper,subtype=rclone,allow_other", "--", path.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const pid_t server = ::fork();
    if (server == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        char byte = 0;
        if (::read(drain[0], &byte, 1) != 1) ::_exit(1);
        static char junk[4096];
        for (std::size_t left = filler; left > 0;) {
            const ssize_t got = ::read(sockets[0], junk, std::min(left, sizeof junk));
            if (got <= 0) ::_exit(1);
            left -= static_cast<std::size_t>(got);
        }
        if (::read(gate[0], &byte, 1) != 1) ::_exit(1);
        const int device = testing::receiveDevice(sockets[0]);
        if (device < 0) ::_exit(1);
        testing::FuseTestServer answering(testing::FuseTestServer::Policy::answer,
                                          testing::FuseTestServer::Thread::caller);
        answering.serve(device, path);
        answering.serveHere();
        ::_exit(0);
    }
    ::close(sockets[0]);
    ::close(sockets[1]);
    ::close(drain[0]);
    ::close(gate[0]);
    const auto cleanUp = [&] {
        ::kill(helper, SIGKILL);
        ::kill(server, SIGKILL);
        ::waitpid(helper, nullptr, 0);
        ::waitpid(server, nullptr, 0);
        ::umount2(path.c_str(), MNT_DETACH);
        ::close(drain[1]);
        ::close(gate[1]);
        ::umount2("/dev/fuse", MNT_DETACH);
        ::umount2("/etc/fuse.conf", MNT_DETACH);
        ::umount2((base + "/dev").c_str(), MNT_DETACH);
        fs::remove_all(base);
    };
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (!FuseVolumes::isMounted(path) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!FuseVolumes::isMounted(path)) {
        cleanUp();
        FAIL() << "fusermount3 did not mount";
    }

    SystemMountTable table(std::string(platform::MountInfoReader::defaultPath), account,
                           platform::VolumeWatch::live());
    for (int read = 0; read < 3; ++read) EXPECT_TRUE(mountedAt(table, path)) << "helper";
    // The helper hands over and exits; the server has not taken the device yet.
    const char byte = 1;
    ASSERT_EQ(::write(drain[1], &byte, 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(helper, &status, 0), helper);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(readUntil(table, 20, [&](SystemMountTable& read) {
        EXPECT_TRUE(mountedAt(read, path)) << "in flight";
        return questions().size() == 1;
    }));
    for (int read = 0; read < 3; ++read) EXPECT_TRUE(mountedAt(table, path)) << "in flight";
    ASSERT_EQ(::write(gate[1], &byte, 1), 1);
    EXPECT_TRUE(readUntil(table, 20, [&](SystemMountTable& read) {
        EXPECT_TRUE(mountedAt(read, path)) << "served";
        return questions().empty();
    }));
    for (int read = 0; read < 3; ++read) EXPECT_TRUE(mountedAt(table, path)) << "served";

    ::kill(server, SIGKILL);
    ::waitpid(server, nullptr, 0);
    EXPECT_TRUE(readUntil(table, 20, [&](SystemMountTable& read) {
        return !mountedAt(read, path);
    })) << "the volume whose server ended still reads as mounted";
    cleanUp();
}

}  // namespace
}  // namespace drivlet
