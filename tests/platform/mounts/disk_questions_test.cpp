#include "platform/mounts/disk_questions.hpp"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/mounts/mountinfo_reader.hpp"
#include "platform/mounts/volume_watch.hpp"
#include "support/fuse_connections.hpp"
#include "support/fuse_test_server.hpp"
#include "support/private_mounts.hpp"
#include "support/within.hpp"

extern char** environ;

namespace drivlet::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// The two ways of asking: the bundle's asking program, and a copy of this process.
const DiskQuestion::Program askers[] = {std::string(DRIVLET_DISK_QUESTIONS_PROGRAM), std::nullopt};

// The root, as a question counts a path that lies on no other mount.
const AskedVolume rootVolume{"root", "/"};

std::string askerName(const DiskQuestion::Program& asker) {
    return asker ? "program" : "copy";
}

bool processEnded(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    return text.empty();
}

using testing::within;

// The volumes on the way to a path, and whether a thread may read it itself: only where each of
// them is a local disk or memory file system, whether or not a later mount hides it.
TEST(DiskQuestionWay, OnlyLocalVolumesOnTheWayMayBeReadWithoutAChild) {
    const auto row = [](std::string path, std::string type, std::string id, bool userSpace) {
        return MountedFileSystem{std::move(path), "source", std::move(type), std::move(id),
                                 userSpace};
    };
    const std::vector<MountedFileSystem> rows = {
        row("/", "ext4", "1:1", false),
        row("/home", "btrfs", "2:2", false),
        row("/home/ann/Mounts/Media", "smbfs", "3:3", true),
        row("/mnt/share", "smbfs", "4:4", false),
        row("/srv", "fuse.sshfs", "5:5", true),
        row("/srv/cache", "tmpfs", "6:6", false),
        row("/media/stick", "vfat", "7:7", false),
        row("/run", "tmpfs", "8:8", false),
        // Its layers may lie on any volume.
        row("/var/lib/merged", "overlay", "10:10", false),
    };
    const struct {
        std::string path;
        std::string volume;
        bool local;
    } cases[] = {
        {"/", "/", true},
        {"/home/ann/Mounts", "/home", true},
        {"/home/ann/Mounts/MediaPlus/x", "/home", true},  // a name that only starts alike
        {"/home/ann/Mounts/Media", "/home/ann/Mounts/Media", false},
        {"/home/ann/Mounts/Media/Films", "/home/ann/Mounts/Media", false},
        {"/mnt/share/a", "/mnt/share", false},      // a kernel network volume
        {"/srv/cache/a", "/srv/cache", false},      // local itself, below a user-space one
        {"/media/stick/a", "/media/stick", false},  // a kind not known to be local
        {"/run/user", "/run", true},
        {"/var/lib/merged/a", "/var/lib/merged", false},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(volumeOf(rows, each.path).mountPoint, each.volume) << each.path;
        EXPECT_EQ(onlyLocalVolumesOnTheWay(rows, each.path), each.local) << each.path;
    }
    // Hidden by a later local mount at the same folder, a user-space volume still counts.
    std::vector<MountedFileSystem> stacked = rows;
    stacked.push_back(row("/home/ann/Mounts/Media", "tmpfs", "9:9", false));
    EXPECT_EQ(volumeOf(stacked, "/home/ann/Mounts/Media/x").mountPoint, "/home/ann/Mounts/Media");
    EXPECT_EQ(volumeOf(stacked, "/home/ann/Mounts/Media/x").key, volumeKey(stacked.back()));
    EXPECT_FALSE(onlyLocalVolumesOnTheWay(stacked, "/home/ann/Mounts/Media/x"));
    // A question counts against every volume on the way that may wait for a server, hidden or
    // not, besides the one the path lies on.
    EXPECT_EQ(volumeOf(stacked, "/home/ann/Mounts/Media/x").onTheWay,
              std::vector<std::string>{volumeKey(rows[2])});
    EXPECT_EQ(volumeOf(rows, "/srv/cache/a").onTheWay,
              std::vector<std::string>{volumeKey(rows[4])});
    EXPECT_EQ(volumeOf(rows, "/home/ann").onTheWay, std::vector<std::string>());
    // Found for many paths in one go (each mount judged once), each path's volume and its way
    // are the ones found for it alone.
    std::vector<std::string> paths = {"/home/ann/Mounts/Media/x", "/home/ann/Mounts/Media/x"};
    for (const auto& each : cases) paths.push_back(each.path);
    const std::vector<AskedVolume> found = volumesOf(stacked, paths);
    ASSERT_EQ(found.size(), paths.size());
    for (std::size_t index = 0; index < paths.size(); ++index)
        EXPECT_EQ(found[index], volumeOf(stacked, paths[index])) << paths[index];

    // The volume each step of a walk lies in: above the asked volume's mount point, the mount of
    // that folder; from it on, the asked volume (a walk asks it through a clone, without the
    // mounts inside it).
    const auto key = [&](std::size_t index) { return volumeKey(stacked[index]); };
    const struct {
        std::string path;
        std::vector<std::string> steps;
    } walks[] = {
        {"/", {key(0)}},
        {"/home/ann", {key(0), key(1), key(1)}},
        {"/home/ann/Mounts/Media/x", {key(0), key(1), key(1), key(1), key(9), key(9)}},
        {"/srv/cache/a", {key(0), key(4), key(5), key(5)}},
    };
    for (const auto& walk : walks)
        EXPECT_EQ(volumesOfSteps(stacked, walk.path, volumeOf(stacked, walk.path)), walk.steps)
            << walk.path;
    // Asked about a volume higher up than the table says (a question about the volume at a
    // folder, put before a mount inside it): its own from its mount point on.
    EXPECT_EQ(volumesOfSteps(stacked, "/srv/cache/a", {key(4), "/srv"}),
              (std::vector<std::string>{key(0), key(4), key(4), key(4)}));
}

TEST(DiskQuestion, AnswersWhatTheFileSystemSays) {
    const fs::path missing = fs::temp_directory_path() / "drivlet-no-such-folder" / "x";
    struct Case {
        std::string path;
        DiskQuestionKind kind;
        int answer;
    };
    const Case cases[] = {
        {"/", DiskQuestionKind::attributes, 0},
        {"/", DiskQuestionKind::listing, 0},
        {missing, DiskQuestionKind::attributes, ENOENT},
        {missing, DiskQuestionKind::listing, ENOENT},
        {"/proc/version", DiskQuestionKind::listing, ENOTDIR},
        // Never a link followed, nor a way up.
        {"/proc/self/cwd", DiskQuestionKind::attributes, ELOOP},
        {"/proc/../proc", DiskQuestionKind::attributes, EINVAL},
        {"relative", DiskQuestionKind::walk, EINVAL},
    };
    for (const auto& asker : askers) {
        for (const Case& c : cases) {
            const auto question = DiskQuestion::ask(c.kind, rootVolume, c.path, asker);
            ASSERT_TRUE(question);
            EXPECT_EQ(question->answerBy(Steady::now() + 10s), c.answer)
                << c.path << " " << askerName(asker);
            EXPECT_EQ(question->answerBy({}), c.answer) << c.path;
        }
    }
    // The program started wrongly asks nothing.
    std::string program = *askers[0], word = "sizes", point = "/", path = "/";
    char* argv[] = {program.data(), word.data(), point.data(), path.data(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_EQ(WEXITSTATUS(status), volumeNotAsked);
}

// A walk reports each folder on the way as lstat finds it, stops at the first that fails or is
// no folder (a link is never followed), and tells whether the last holds anything; one child for
// the whole path, however deep, told alike by the asking program and by a copy of this process.
TEST(DiskQuestion, AWalkReportsEveryFolderOnTheWayAndWhetherTheLastHoldsAnything) {
    const fs::path folder =
        fs::temp_directory_path() / ("drivlet-walk-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder / "empty");
    fs::create_directories(folder / "full" / ".hidden");
    fs::create_directories(folder / "a" / "b" / "c" / "d" / "e");
    fs::create_symlink(folder / "full", folder / "link");
    std::ofstream(folder / "file") << "x";
    const std::string text = folder.string();
    const auto depth = static_cast<std::size_t>(std::count(text.begin(), text.end(), '/'));
    struct Case {
        fs::path path;
        std::size_t steps;
        int lastError;
        mode_t lastType;
        std::optional<int> entriesError;
        bool hasEntries;
    };
    const Case cases[] = {
        {folder / "empty", depth + 1, 0, S_IFDIR, 0, false},
        {folder / "full", depth + 1, 0, S_IFDIR, 0, true},
        {folder / "a" / "b" / "c" / "d" / "e", depth + 5, 0, S_IFDIR, 0, false},
        {folder / "link", depth + 1, 0, S_IFLNK, std::nullopt, false},
        {folder / "link" / "x", depth + 1, 0, S_IFLNK, std::nullopt, false},
        {folder / "file" / "x", depth + 1, 0, S_IFREG, std::nullopt, false},
        {folder / "none" / "x", depth + 1, ENOENT, 0, std::nullopt, false},
    };
    for (const auto& asker : askers) {
        for (const Case& c : cases) {
            const std::string what = c.path.string() + " " + askerName(asker);
            const auto question =
                DiskQuestion::ask(DiskQuestionKind::walk, rootVolume, c.path, asker);
            ASSERT_TRUE(question);
            ASSERT_EQ(question->answerBy(Steady::now() + 10s), 0) << what;
            const auto walk = question->walk();
            ASSERT_TRUE(walk) << what;
            ASSERT_EQ(walk->steps, c.steps) << what;
            for (std::uint32_t index = 0; index + 1 < walk->steps; ++index) {
                EXPECT_EQ(walk->step[index].error, 0) << what << " step " << index;
                EXPECT_TRUE(S_ISDIR(walk->step[index].mode)) << what << " step " << index;
            }
            const DiskWalkReport::Step& last = walk->step[walk->steps - 1];
            EXPECT_EQ(last.error, c.lastError) << what;
            if (c.lastError == 0) {
                EXPECT_EQ(last.mode & S_IFMT, c.lastType) << what;
                EXPECT_EQ(last.owner, ::getuid()) << what;
            }
            EXPECT_EQ(
                walk->entriesError >= 0 ? std::optional<int>(walk->entriesError) : std::nullopt,
                c.entriesError)
                << what;
            EXPECT_EQ(walk->hasEntries != 0, c.hasEntries) << what;
        }
    }
    fs::remove_all(folder);
}

// Volumes of this test's own whose server takes every request and never answers it, in a mount
// namespace of the test's own: a child that waits there outlives its kill until the server ends.
class StuckVolumeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const std::string reason = testing::enterPrivateMountNamespace(); !reason.empty())
            GTEST_SKIP() << reason;
        base = fs::temp_directory_path() / ("drivlet-stuck-" + std::to_string(::getpid()));
        fs::create_directories(base / "Elsewhere");
    }
    void TearDown() override {
        server.stop();
        EXPECT_TRUE(within(10s, [] { return DiskQuestion::askersAlive() == 0; }))
            << DiskQuestion::askersAlive() << " children left once the servers ended";
        for (const std::string& folder : mounted) ::umount2(folder.c_str(), MNT_DETACH);
        std::error_code ignored;
        fs::remove_all(base, ignored);
    }

    // A silent volume at a new folder; its volume as the mount table names it.
    AskedVolume stuckVolume(const std::string& name) {
        const fs::path folder = base / name;
        fs::create_directories(folder);
        EXPECT_TRUE(server.mount(folder)) << std::strerror(errno);
        mounted.push_back(folder);
        for (const MountedFileSystem& row : MountInfoReader().read())
            if (row.path == folder) return {volumeKey(row), row.path};
        ADD_FAILURE() << "not in the mount table: " << folder;
        return {};
    }

    // Puts a walk below the volume's folder, counted against `volume`, and waits until the
    // volume's server holds its request.
    std::shared_ptr<DiskQuestion> heldWalk(const AskedVolume& volume, const std::string& folder) {
        const int held = server.requestsHeldAt(folder);
        auto question = DiskQuestion::walkTo(volume, folder + "/Media/Pub");
        EXPECT_TRUE(question);
        EXPECT_TRUE(within(10s, [&] { return server.requestsHeldAt(folder) > held; }))
            << "the walk never reached the volume";
        return question;
    }

    testing::FuseTestServer server;
    fs::path base;
    std::vector<std::string> mounted;
};

// Twenty looks below a stuck volume, each taken back by the next: one child waits there, the
// others are answered at once as not answering, with no child; a folder elsewhere is answered all
// the while.
TEST_F(StuckVolumeTest, AStuckVolumeHoldsOneChildAndIsSaidNotToAnswerAtOnce) {
    const AskedVolume stuck = stuckVolume("Stuck");
    std::shared_ptr<DiskQuestion> last = heldWalk(stuck, stuck.mountPoint);
    const pid_t waiting = last->child();
    last->withdraw();
    // Killed, yet kept in the volume by its server.
    EXPECT_TRUE(within(5s, [&] { return testing::processState(waiting) == 'D'; }))
        << testing::processState(waiting);
    for (int look = 1; look < 20; ++look) {
        last = DiskQuestion::walkTo(stuck, stuck.mountPoint + "/Media/" + std::to_string(look));
        ASSERT_TRUE(last);
        // The first waits out the moment a killed child may take to end; the others are answered
        // as they are put.
        if (look > 1) {
            EXPECT_TRUE(last->ended() && last->notAnswering()) << "look " << look;
        }
        ASSERT_EQ(last->answerBy(Steady::now() + 10s), std::nullopt);
        EXPECT_TRUE(last->notAnswering()) << "look " << look;
        EXPECT_EQ(last->child(), -1) << "look " << look;
        last->withdraw();
        // Meanwhile a folder on another volume answers.
        const auto elsewhere = DiskQuestion::walkTo(rootVolume, base / "Elsewhere");
        EXPECT_EQ(elsewhere->answerBy(Steady::now() + 10s), 0) << "look " << look;
    }
    EXPECT_EQ(DiskQuestion::askersAliveFor(stuck.key), 1u);
    EXPECT_EQ(testing::childrenOfThisProcess(), std::set<pid_t>{waiting});
    EXPECT_EQ(DiskQuestion::askerProcesses(), std::vector<pid_t>{waiting});
    EXPECT_EQ(testing::processState(waiting), 'D');
    // The watch's question and the mount step's read are said not to answer alike.
    const auto watch = DiskQuestion::whetherVolumeLives(stuck);
    EXPECT_TRUE(watch->ended() && watch->notAnswering());
    EXPECT_EQ(DiskQuestion::readVolumeRootWithin(stuck, 15), ETIMEDOUT);

    // The server ends: the child is reaped, and the volume is asked again.
    server.stop();
    EXPECT_TRUE(within(10s, [&] { return processEnded(waiting); }));
    EXPECT_TRUE(within(10s, [&] { return DiskQuestion::askersAliveFor(stuck.key) == 0; }));
    EXPECT_EQ(DiskQuestion::askerProcesses(), std::vector<pid_t>());
    const auto again = DiskQuestion::whetherVolumeLives(stuck);
    EXPECT_EQ(again->answerBy(Steady::now() + 10s), ENOTCONN);
    EXPECT_FALSE(again->notAnswering());
}

// A question that waits for the child of its volume is asked as soon as that child ends, not at
// whatever change comes next: the watch's question and the mount step's read of one volume wait
// for each other no longer than the one asked first takes.
TEST_F(StuckVolumeTest, AQuestionWaitingForItsVolumesChildIsAskedOnceThatChildEnds) {
    const AskedVolume volume = stuckVolume("Queued");
    const auto first = heldWalk(volume, volume.mountPoint);
    const auto second = DiskQuestion::whetherVolumeLives(volume);
    ASSERT_TRUE(second);
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(second->ended()) << "asked beside the child of its volume";
    EXPECT_EQ(DiskQuestion::askersAliveFor(volume.key), 1u);
    // The connection ends, and the first child with it.
    server.stop();
    EXPECT_TRUE(first->answerBy(Steady::now() + 10s).has_value());
    EXPECT_EQ(second->answerBy(Steady::now() + 10s), ENOTCONN);
}

// A child waiting in a volume holds a clone of that volume alone: the volume is unmounted as if
// it were not there. Asked as if the path lay on the root, the same child keeps the volume busy.
TEST_F(StuckVolumeTest, AChildWaitingInAVolumeNeverKeepsItFromBeingUnmounted) {
    const AskedVolume cloned = stuckVolume("Cloned");
    const auto inClone = heldWalk(cloned, cloned.mountPoint);
    // It holds no folder and no mount of this process's: its namespace has its own empty root
    // alone (the clone it waits in belongs to no namespace).
    const pid_t waiting = inClone->child();
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(waiting) + "/cwd"), "/");
    std::ifstream table("/proc/" + std::to_string(waiting) + "/mountinfo");
    std::vector<std::string> mounts;
    for (std::string line; std::getline(table, line);) mounts.push_back(line);
    ASSERT_EQ(mounts.size(), 1u);
    EXPECT_NE(mounts[0].find(" - tmpfs "), std::string::npos) << mounts[0];
    inClone->withdraw();
    EXPECT_EQ(::umount2(cloned.mountPoint.c_str(), 0), 0) << std::strerror(errno);
    mounted.clear();

    const AskedVolume plain = stuckVolume("Plain");
    const AskedVolume onRoot{plain.key, "/"};
    const auto onTheVolume = heldWalk(onRoot, plain.mountPoint);
    onTheVolume->withdraw();
    EXPECT_EQ(::umount2(plain.mountPoint.c_str(), 0), -1);
    EXPECT_EQ(errno, EBUSY);
    // Waits, held by the server, in both.
    EXPECT_EQ(DiskQuestion::askersAlive(), 2u);
}

// Another account than root asks through a user namespace of its own: killed while the volume's
// server keeps it waiting, it still does not keep the volume from being unmounted, and the
// folders of its own account read as its own. (Run as root, the asking program is started as
// the account that owns the volume.)
TEST_F(StuckVolumeTest, AnAccountOtherThanRootAsksThroughAUserNamespaceOfItsOwn) {
    constexpr uid_t account = 65534;
    fs::permissions(base, fs::perms(0755));
    const fs::path folder = base / "Theirs";
    fs::create_directories(folder);
    ASSERT_TRUE(server.mount(folder, account, account)) << std::strerror(errno);
    mounted.push_back(folder);
    const int held = server.requestsHeldAt(folder);
    const std::string report = (base / "report").string();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int out = ::open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out < 0 || ::fchown(out, account, account) != 0 || ::dup2(out, 1) < 0 ||
            ::setgroups(0, nullptr) != 0 || ::setgid(account) != 0 || ::setuid(account) != 0)
            ::_exit(90);
        ::execl(DRIVLET_DISK_QUESTIONS_PROGRAM, "DrivletDiskQuestions", "walk", folder.c_str(),
                (folder.string() + "/Media").c_str(), static_cast<char*>(nullptr));
        ::_exit(91);
    }
    ASSERT_TRUE(within(10s, [&] { return server.requestsHeldAt(folder) > held; }))
        << "the walk never reached the volume: " << testing::processState(child);
    ::kill(child, SIGKILL);
    EXPECT_TRUE(within(5s, [&] { return testing::processState(child) == 'D'; }));
    EXPECT_EQ(::umount2(folder.c_str(), 0), 0) << std::strerror(errno);
    server.stop();
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));

    // The same walk to a folder of the account's own, which answers: its own folder is its own.
    fs::create_directories(base / "Own");
    ::chown((base / "Own").c_str(), account, account);
    const pid_t walker = ::fork();
    ASSERT_GE(walker, 0);
    if (walker == 0) {
        const int out = ::open(report.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (out < 0 || ::dup2(out, 1) < 0 || ::setgroups(0, nullptr) != 0 ||
            ::setgid(account) != 0 || ::setuid(account) != 0)
            ::_exit(90);
        const std::string own = (base / "Own").string();
        ::execl(DRIVLET_DISK_QUESTIONS_PROGRAM, "DrivletDiskQuestions", "walk", own.c_str(),
                own.c_str(), static_cast<char*>(nullptr));
        ::_exit(91);
    }
    ASSERT_EQ(::waitpid(walker, &status, 0), walker);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    DiskWalkReport walk{};
    std::ifstream(report, std::ios::binary).read(reinterpret_cast<char*>(&walk), sizeof walk);
    ASSERT_GT(walk.steps, 0u);
    EXPECT_EQ(walk.step[walk.steps - 1].owner, account);
    EXPECT_EQ(walk.entriesError, 0);
}

// Whether the process has ended, or has a kill pending (it may wait in a volume meanwhile).
bool killedOrEnded(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("ShdPnd:") || line.starts_with("SigPnd:"))
            if ((std::stoull(line.substr(7), nullptr, 16) & (1ULL << (SIGKILL - 1))) != 0)
                return true;
    return processEnded(pid) || testing::processState(pid) == 'Z';
}

// More volumes that do not answer than the bound of children, each with a look taken back
// there: each holds its one child, which stops counting against the bound once it has had its
// moment to end, so that a folder elsewhere is still answered, and so is the question whether a
// volume whose server died lives.
TEST_F(StuckVolumeTest, NoNumberOfStuckVolumesHoldsUpAnotherVolumesQuestion) {
    std::set<pid_t> held;
    std::vector<AskedVolume> stuck;
    for (std::size_t index = 0; index <= DiskQuestion::maximumAskers; ++index) {
        stuck.push_back(stuckVolume("Stuck" + std::to_string(index)));
        const auto look = heldWalk(stuck.back(), stuck.back().mountPoint);
        held.insert(look->child());
        look->withdraw();
    }
    EXPECT_EQ(held.size(), DiskQuestion::maximumAskers + 1);

    const auto elsewhere = DiskQuestion::walkTo(rootVolume, base / "Elsewhere");
    ASSERT_TRUE(elsewhere);
    EXPECT_EQ(elsewhere->answerBy(Steady::now() + 10s), 0);

    testing::FuseTestServer dying;
    const fs::path folder = base / "Dying";
    fs::create_directories(folder);
    ASSERT_TRUE(dying.mount(folder)) << std::strerror(errno);
    mounted.push_back(folder);
    AskedVolume dead;
    for (const MountedFileSystem& row : MountInfoReader().read())
        if (row.path == folder) dead = {volumeKey(row), row.path};
    dying.stop();
    const auto lives = DiskQuestion::whetherVolumeLives(dead);
    ASSERT_TRUE(lives);
    EXPECT_EQ(lives->answerBy(Steady::now() + 10s), ENOTCONN);

    for (const AskedVolume& volume : stuck)
        EXPECT_EQ(DiskQuestion::askersAliveFor(volume.key), 1u) << volume.mountPoint;
    EXPECT_EQ(testing::childrenOfThisProcess(), held);
}

// A volume whose server answers each request 2 seconds after it came: a look taken back there,
// then a new look a moment later, which waits for the first one's child (freed once the server
// answers it) and is then answered by the volume, never said not to answer.
TEST_F(StuckVolumeTest, ASlowVolumeThatAnswersIsNeverSaidNotToAnswer) {
    server.addFolder("Media");
    server.answer(2s);
    const AskedVolume slow = stuckVolume("Slow");
    const int read = server.requestsReadAt(slow.mountPoint);
    auto first = DiskQuestion::walkTo(slow, slow.mountPoint + "/Media/Pub");
    ASSERT_TRUE(first);
    ASSERT_TRUE(within(10s, [&] { return server.requestsReadAt(slow.mountPoint) > read; }));
    first->withdraw();
    std::this_thread::sleep_for(1200ms);

    const auto second = DiskQuestion::walkTo(slow, slow.mountPoint + "/Media");
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->notAnswering());
    EXPECT_EQ(second->answerBy(Steady::now() + 30s), 0);
    EXPECT_FALSE(second->notAnswering());
    const auto walk = second->walk();
    ASSERT_TRUE(walk);
    EXPECT_EQ(walk->entriesError, 0);
}

// Share B mounted inside share A, B's server silent, A's answering: a look at a folder of B
// passes through A and waits in B. It counts against B alone: a look at A's folder answers
// meanwhile, and so does the question whether A lives. Taking A's questions back before A is
// unmounted still reaches it, for its way leads through A.
TEST_F(StuckVolumeTest, AChildCountsAgainstTheVolumeItWaitsInAlone) {
    server.addFolder("B");
    server.answer();
    const AskedVolume outer = stuckVolume("A");
    testing::FuseTestServer inner;
    const std::string innerFolder = outer.mountPoint + "/B";
    ASSERT_TRUE(inner.mount(innerFolder)) << std::strerror(errno);
    mounted.insert(mounted.begin(), innerFolder);

    // A user-space volume may wait for its server: the walk to B passes through A.
    const AskedVolume volume = volumeOf(MountInfoReader().read(), innerFolder + "/Media");
    EXPECT_EQ(volume.mountPoint, innerFolder);
    EXPECT_EQ(volume.onTheWay, std::vector<std::string>{outer.key});
    const auto look = DiskQuestion::walkTo(volume, innerFolder + "/Media");
    ASSERT_TRUE(look);
    const pid_t child = look->child();
    ASSERT_GT(child, 0);
    ASSERT_TRUE(within(10s, [&] { return inner.requestsHeld() > 0; }))
        << "the look never reached B";
    // Past the moment it counts as held, and past the moment B counts as not answering.
    std::this_thread::sleep_for(
        std::chrono::duration<double>(DiskQuestion::notAnsweringSeconds + 0.2));
    EXPECT_EQ(DiskQuestion::askersAliveFor(volume.key), 1u);
    EXPECT_EQ(DiskQuestion::askersAliveFor(outer.key), 0u);

    const auto atOuter = DiskQuestion::walkTo(outer, outer.mountPoint + "/Media");
    EXPECT_EQ(atOuter->answerBy(Steady::now() + 10s), 0) << "a look at A's folder";
    EXPECT_FALSE(atOuter->notAnswering());
    const auto outerLives = DiskQuestion::whetherVolumeLives(outer);
    EXPECT_EQ(outerLives->answerBy(Steady::now() + 10s), 0) << "whether A lives";
    // B itself does not answer, and says so at once.
    const auto atInner = DiskQuestion::walkTo(volume, innerFolder + "/Other");
    EXPECT_TRUE(atInner->ended() && atInner->notAnswering());

    DiskQuestion::withdrawVolume(outer.key);
    EXPECT_TRUE(within(5s, [&] { return killedOrEnded(child); }));
    EXPECT_EQ(look->answerBy(Steady::now() + 100ms), std::nullopt);
    inner.stop();
}

// A walk put by its path alone counts against the volume the path lies on as the table is when
// its child starts, a volume mounted a moment before among them.
TEST_F(StuckVolumeTest, AWalkPutByItsPathCountsAgainstTheVolumeItLiesOn) {
    for (int round = 0; round < 5; ++round) {
        const fs::path folder = base / ("Fresh" + std::to_string(round));
        fs::create_directories(folder);
        ASSERT_TRUE(server.mount(folder)) << std::strerror(errno);
        mounted.push_back(folder);
        const auto walk = DiskQuestion::walkTo(folder.string() + "/Media");
        ASSERT_TRUE(walk);
        ASSERT_TRUE(within(10s, [&] { return server.requestsHeldAt(folder) > 0; })) << round;
        AskedVolume volume;
        for (const MountedFileSystem& row : MountInfoReader().read())
            if (row.path == folder) volume = {volumeKey(row), row.path};
        EXPECT_EQ(DiskQuestion::askersAliveFor(volume.key), 1u) << round;
        walk->withdraw();
    }
}

// However many volumes are asked at once, no more than the bound of children are at work at once;
// a child whose request its volume's server holds gives its place up, so that every stuck volume
// gets its one child, and none more.
TEST_F(StuckVolumeTest, ChildrenAtWorkStayWithinTheBoundWhateverTheVolumesHold) {
    std::vector<AskedVolume> volumes;
    for (std::size_t index = 0; index < DiskQuestion::maximumAskers + 8; ++index)
        volumes.push_back(stuckVolume("Volume" + std::to_string(index)));
    std::vector<std::shared_ptr<DiskQuestion>> questions;
    for (const AskedVolume& volume : volumes)
        questions.push_back(DiskQuestion::whetherVolumeLives(volume));
    std::size_t most = 0;
    EXPECT_TRUE(within(10s,
                       [&] {
                           most = std::max(most, DiskQuestion::askersBound());
                           return server.requestsHeld() >= static_cast<int>(volumes.size());
                       }))
        << server.requestsHeld() << " of " << volumes.size() << " volumes reached";
    EXPECT_LE(most, DiskQuestion::maximumAskers);
    EXPECT_EQ(DiskQuestion::askersAlive(), volumes.size());
    for (const AskedVolume& volume : volumes)
        EXPECT_EQ(DiskQuestion::askersAliveFor(volume.key), 1u) << volume.mountPoint;
    server.stop();
    EXPECT_TRUE(within(10s, [] { return DiskQuestion::askersAlive() == 0; }));
    EXPECT_TRUE(within(10s, [] { return testing::childrenOfThisProcess().empty(); }));
}

}  // namespace
}  // namespace drivlet::platform
