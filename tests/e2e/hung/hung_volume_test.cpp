// The application beside volumes whose servers do not answer: five SMB volumes of this account,
// each mounted at a share's Mount At folder on a FUSE device that nobody reads (a server stopped
// for good), in the private mount and PID namespaces of with_smbd.sh. No process holds the
// devices (each is in flight on a socket that this test holds), so the application sees no
// server of them and asks the volumes themselves. The application's first answer and a status
// take about as long as with no volume at all, its refreshes leave no thread behind and put no
// second question to a volume that has not answered the first, and its quit leaves no question
// behind.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/uuid.hpp"
#include "cli/tool_run.hpp"
#include "e2e/e2e_support.hpp"
#include "library/library_document.hpp"
#include "library/library_document_codec.hpp"
#include "library/share.hpp"
#include "platform/mounts/fuse_volumes.hpp"
#include "platform/places/app_paths.hpp"
#include "support/private_mounts.hpp"
#include "support/private_smbd.hpp"
#include "support/temporary_folder.hpp"

namespace drivlet::testing {
namespace {

constexpr int volumeCount = 5;

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::size_t threadsOf(pid_t pid) {
    std::error_code error;
    std::size_t count = 0;
    for (fs::directory_iterator task("/proc/" + std::to_string(pid) + "/task", error), end;
         !error && task != end; task.increment(error))
        ++count;
    return count;
}

class HungVolumeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        DRIVLET_REQUIRE_SERVER_KEYRING_AND_SCRATCH_HOME(home);
        // Children the application leaves behind come to this process, which reaps them.
        ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);

        const std::string data = app_paths::dataFolder();
        fs::create_directories(data);
        fs::permissions(data, fs::perms(0700));
        std::vector<Share> shares;
        for (int index = 1; index <= volumeCount; ++index) {
            const std::string name = "Volume" + std::to_string(index);
            const std::string path = home + "/Mounts/" + name;
            fs::create_directories(path);
            paths.push_back(path);
            shares.emplace_back(Uuid::random(), name, "fileserver", name, "alice", name, false,
                                path);
        }
        fs::permissions(home + "/Mounts", fs::perms(0700));
        writeFile(fs::path(data) / "library.json",
                  LibraryDocumentCodec::encode(LibraryDocument(shares, {})), fs::perms(0600));
    }

    void TearDown() override {
        stopApp();
        releaseVolumes();
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        if (HasFailure()) std::cerr << "--- the application's output:\n" << readFile(log);
    }

    // Mounts the volumes, each on a FUSE device that nobody reads: every request to them waits.
    void hangVolumes() {
        for (int index = 0; index < volumeCount; ++index) {
            const int device = testing::mountFuseDevice(
                paths[index], "//alice@fileserver/Volume" + std::to_string(index + 1));
            ASSERT_GE(device, 0) << std::strerror(errno);
            ASSERT_NO_FATAL_FAILURE(putInFlight(device));
        }
    }

    // No process holds the device afterwards: it is in flight on a pair of sockets of this
    // test's own.
    void putInFlight(int device) {
        int sockets[2];
        ASSERT_NO_THROW(testing::putInFlight(device, sockets));
        devices.push_back(sockets[0]);
        devices.push_back(sockets[1]);
    }

    // Detaches the volumes and lets their devices go: whatever still waits in them ends.
    void releaseVolumes() {
        for (const std::string& path : paths)
            if (mountTableLists(path)) ::umount2(path.c_str(), MNT_DETACH);
        for (const int device : devices) ::close(device);
        devices.clear();
    }

    // The running application, started by drivlet-cli; -1 when there is none. A process the
    // application has just forked bears its name for a moment: the application is the one whose
    // parent is not the application.
    static pid_t runningApp() {
        const std::vector<pid_t> named = processesNamed("Drivlet");
        std::vector<pid_t> found;
        for (const pid_t pid : named) {
            std::istringstream stat(readFile("/proc/" + std::to_string(pid) + "/stat"));
            std::string field;
            // PID (COMM) STATE PPID: the command name holds no blank here.
            pid_t parent = 0;
            stat >> field >> field >> field >> parent;
            if (std::find(named.begin(), named.end(), parent) == named.end()) found.push_back(pid);
        }
        return found.size() == 1 ? found.front() : -1;
    }

    // Starts the application as drivlet-cli does, on the offscreen platform; its pid.
    pid_t startApp() { return spawnOffscreen(DRIVLET_APP, log); }

    void stopApp() {
        if (appPid <= 0) return;
        ::kill(appPid, SIGTERM);
        if (!waitUntil(20, [&] { return isGoneOrZombie(appPid); })) ::kill(appPid, SIGKILL);
        EXPECT_TRUE(waitUntil(20, [&] { return runningApp() == -1; }));
        appPid = -1;
    }

    ToolRun cli(const std::vector<std::string>& arguments) {
        return runTool(DRIVLET_CLI, arguments, {"QT_QPA_PLATFORM=offscreen"});
    }

    // One start: the seconds from starting the application to its first answer, and those of a
    // status asked of the running application; the status rows, by name.
    struct Start {
        double firstAnswer = 0;
        double status = 0;
        std::map<std::string, json::Json> rows;
    };
    Start timedStart() {
        Start start;
        // The application started as drivlet-cli starts it, and asked as soon as it listens
        // (drivlet-cli itself asks again only every quarter second, too coarse to compare).
        const auto started = std::chrono::steady_clock::now();
        const pid_t starter = startApp();
        EXPECT_GT(starter, 0);
        const std::string controlFolder = app_paths::controlFolder();
        while (!hasControlSocket(controlFolder) && secondsSince(started) < 20)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ToolRun first = cli({"status", "--json"});
        start.firstAnswer = secondsSince(started);
        EXPECT_EQ(first.exitCode, 0) << first.standardError;
        appPid = runningApp();
        EXPECT_EQ(appPid, starter);
        // The application started: the quickest of a few statuses, a moment apart.
        ToolRun status;
        start.status = 1e9;
        for (int asking = 0; asking < 3; ++asking) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            const auto asked = std::chrono::steady_clock::now();
            status = cli({"status", "--json"});
            start.status = std::min(start.status, secondsSince(asked));
            EXPECT_EQ(status.exitCode, 0) << status.standardError;
        }
        for (int index = 1; index <= volumeCount; ++index) {
            const std::string name = "Volume" + std::to_string(index);
            start.rows[name] = shareRow(status, name);
        }
        return start;
    }

    TemporaryFolder folder{"drivlet-hung"};
    std::string log = folder / "app.log";
    std::string home;
    std::vector<std::string> paths;
    std::vector<int> devices;
    pid_t appPid = -1;
};

// The processes that ask the application's volumes whether they answer: its children that bear
// the asking program's name, each with the file it runs.
std::vector<std::string> questionsOf(pid_t app) {
    std::vector<std::string> programs;
    for (const pid_t pid : processesNamed("disk-question")) {
        std::istringstream stat(readFile("/proc/" + std::to_string(pid) + "/stat"));
        std::string field;
        pid_t parent = 0;
        stat >> field >> field >> field >> parent;
        std::error_code error;
        if (parent == app)
            programs.push_back(
                fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).filename());
    }
    return programs;
}

TEST_F(HungVolumeTest, TheStartAndAStatusWaitForNoHungVolumeAndRefreshesLeaveNoThread) {
    // Starts with no volume and with the five hung ones, in turn, so that what else the machine
    // does weighs on both alike; the quickest of each kind are compared. The rounds go on, up to
    // 15, until the quickest start with hung volumes is within 1.2 times the quickest without.
    // Other tests starting beside this one come in bursts of seconds, which can leave every
    // start of one kind slowed by some tens of milliseconds (both kinds have come out ahead so),
    // so 50 ms of scheduling is allowed on top. A start that waits on a volume takes its 1 s
    // bound and fails; one that copies the application to ask a volume (5 to 17 ms each on a
    // virtual machine) is caught by the check of who asks, below.
    double quickestFirst[2] = {1e9, 1e9};
    double quickestStatus[2] = {1e9, 1e9};
    const auto within = [](double hung, double none) { return hung <= 1.2 * none + 0.05; };
    const auto withinBound = [&] {
        return within(quickestFirst[1], quickestFirst[0]) &&
               within(quickestStatus[1], quickestStatus[0]);
    };
    for (int round = 0; round < 15 && (round < 5 || !withinBound()); ++round) {
        for (const bool hung : {false, true}) {
            if (hung) {
                ASSERT_NO_FATAL_FAILURE(hangVolumes());
            }
            const Start start = timedStart();
            for (const auto& [name, row] : start.rows)
                EXPECT_EQ(isMountedRow(row), hung) << name << ": " << row.dump();
            quickestFirst[hung] = std::min(quickestFirst[hung], start.firstAnswer);
            quickestStatus[hung] = std::min(quickestStatus[hung], start.status);
            stopApp();
            if (hung) releaseVolumes();
        }
    }
    std::cout << "first answer: " << quickestFirst[1] << " s with hung volumes, "
              << quickestFirst[0] << " s without; status: " << quickestStatus[1] << " s, "
              << quickestStatus[0] << " s\n";
    EXPECT_PRED2(within, quickestFirst[1], quickestFirst[0]);
    EXPECT_PRED2(within, quickestStatus[1], quickestStatus[0]);

    // The application asked each volume once, by the small asking program, and holds one
    // question per hung volume, whatever it reads.
    ASSERT_NO_FATAL_FAILURE(hangVolumes());
    timedStart();
    EXPECT_TRUE(waitUntil(5, [&] { return questionsOf(appPid).size() == volumeCount; }));
    EXPECT_EQ(questionsOf(appPid), std::vector<std::string>(volumeCount, "DrivletDiskQuestions"));

    // Ten refreshes (a connect of a mounted share reads the mount table first): the application
    // ends with no more threads than it had.
    const std::size_t threads = threadsOf(appPid);
    for (int refresh = 0; refresh < 10; ++refresh) {
        const ToolRun connect =
            cli({"connect", "Volume" + std::to_string(refresh % volumeCount + 1)});
        EXPECT_EQ(connect.exitCode, 0) << connect.standardOutput << connect.standardError;
    }
    EXPECT_TRUE(waitUntil(5, [&] { return threadsOf(appPid) <= threads; }))
        << threadsOf(appPid) << " threads after ten refreshes, " << threads << " before";
    EXPECT_EQ(questionsOf(appPid).size(), std::size_t(volumeCount));

    // The application quits: its questions, each waiting in a hung volume, go with it.
    stopApp();
    EXPECT_EQ(processesNamed("disk-question"), std::vector<pid_t>());
}

}  // namespace
}  // namespace drivlet::testing
