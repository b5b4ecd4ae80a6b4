#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <stop_token>
#include <thread>

#include "base/error.hpp"
#include "library/pondrix_error.hpp"
#include "mount/inspect/inspection_support.hpp"
#include "mount/inspect/lsof_process_inspector.hpp"
#include "mount/inspect/lsof_scope.hpp"
#include "mount/inspect/mount_unchanged.hpp"
#include "mount/process/command_data_error.hpp"
#include "mount/process/command_data_runner.hpp"
#include "mount/process/tool_paths.hpp"
#include "support/cpu_time.hpp"
#include "support/sanitizer_build.hpp"
#include "support/silent_fuse_server.hpp"

namespace drivlet {
namespace {

using namespace std::string_literals;
using testing::answer;
using testing::failure;
using testing::fixture;
using testing::ScriptedMountTable;
using testing::ScriptedRunner;
using testing::ScriptedVolumes;

const std::string unreadableProcesses = "Process details could not be read. Refresh to try again.";
const std::string changedMount = "This mount changed. Refresh its connection details.";

const MountRecord mediaRecord{"nas", "Media", "alice", "/Volumes/Media", "52:7"};

using testing::messageOf;

TEST(LSOFFieldParserTest, ReadsProcessesInTheToolsOrder) {
    const BusyProcessReport report =
        LSOFProcessInspector::parseFieldOutput(fixture("lsof-fields.bin"), false);
    const BusyProcessReport expected{{{123, "Finder", {"/Volumes/Media/a.mov", "/Volumes/Media"}},
                                      {456, "mds_stores", {"/Volumes/Media/.DS_Store"}}},
                                     false};
    EXPECT_EQ(report, expected);

    // Repeated identifiers are not merged; processes without files, unknown fields and
    // trailing newlines are accepted; invalid UTF-8 in a command is replaced.
    const std::string more =
        "p123\0c\xff"
        "x\0\nf1\0tREG\0n/a\0\np456\0cb\0\np123\0cc\0\nf2\0n/c\0\n\n\n"s;
    const BusyProcessReport second = LSOFProcessInspector::parseFieldOutput(more, false);
    const BusyProcessReport expectedSecond{
        {{123, "\xef\xbf\xbdx", {"/a"}}, {456, "b", {}}, {123, "c", {"/c"}}}, false};
    EXPECT_EQ(second, expectedSecond);

    EXPECT_EQ(LSOFProcessInspector::parseFieldOutput("", false), BusyProcessReport{});
    EXPECT_EQ(LSOFProcessInspector::parseFieldOutput("", true), (BusyProcessReport{{}, true}));
    EXPECT_EQ(LSOFProcessInspector::parseFieldOutput("p+7\0"s, false),
              (BusyProcessReport{{{7, "", {}}}, false}));
}

TEST(LSOFFieldParserTest, RejectsMalformedFieldSequences) {
    const std::vector<std::string> malformed = {
        "cFinder\0"s,            // command outside a process
        "f3\0"s,                 // file outside a process
        "p1\0n/a\0"s,            // name before any file field
        "p1\0f3\0\np2\0n/b\0"s,  // a file field of an earlier process does not count
        "p0\0"s,
        "p-5\0"s,
        "pabc\0"s,
        "p99999999999\0"s,
        "p\0"s,
        "p 1\0"s,
        "p1x\0"s,
        "p1\0f3\0n/Volumes/Media/a"s,  // cut inside a name while not limited
        "p1\0cx\0junk"s,               // stray bytes after the last field
    };
    for (const std::string& output : malformed) {
        EXPECT_EQ(messageOf([&] { LSOFProcessInspector::parseFieldOutput(output, false); }),
                  unreadableProcesses)
            << output;
    }
    // A cut output may end inside a field: the fields before it still count.
    EXPECT_EQ(LSOFProcessInspector::parseFieldOutput("p1\0f3\0n/a\0\nf4\0n/Volumes/Med"s, true),
              (BusyProcessReport{{{1, "", {"/a"}}}, true}));
    // Field errors stay errors when limited.
    EXPECT_EQ(messageOf([] { LSOFProcessInspector::parseFieldOutput("p0\0"s, true); }),
              unreadableProcesses);
}

TEST(LSOFFieldParserTest, ReadsTheLargestOutputInLinearTime) {
    // 2 MiB of one process's distinct short names, each listed twice: every name used to be
    // compared with all the names before it.
    std::string output = "p1\0cd\0f1\0"s;
    std::vector<std::string> names;
    for (int i = 0; output.size() < 2'097'152; ++i) {
        names.push_back("/" + std::to_string(i));
        for (int twice = 0; twice < 2; ++twice) {
            output += 'n' + names.back();
            output.push_back('\0');
        }
    }
    BusyProcessReport report;
    const auto cost =
        testing::cpuTimeOf([&] { report = LSOFProcessInspector::parseFieldOutput(output, true); });
    // The quadratic check took tens of seconds here even optimised. Optimised this takes about
    // 0.2 s; ThreadSanitizer slows it about twentyfold.
#if DRIVLET_SANITIZER_BUILD
    EXPECT_LT(cost.count(), 10.0);
#else
    EXPECT_LT(cost.count(), 2.0);
#endif
    ASSERT_EQ(report.processes.size(), 1u);
    EXPECT_EQ(report.processes[0].paths, names);
}

TEST(MountUnchangedTest, RequiresExactlyOneMountAtThePathAndItEqual) {
    MountRecord remounted = mediaRecord;
    remounted.identifier = "52:8";
    MountRecord otherAccount = mediaRecord;
    otherAccount.username = "bob";
    MountRecord anonymous = mediaRecord;
    anonymous.username.reset();
    MountRecord otherPath = mediaRecord;
    otherPath.path = "/Volumes/Media-1";
    MountRecord caseOnly = mediaRecord;
    caseOnly.shareName = "media";
    MountRecord decomposed = mediaRecord;
    decomposed.path = "/Volumes/Me\u0301dia";
    MountRecord precomposed = mediaRecord;
    precomposed.path = "/Volumes/M\u00e9dia";

    struct Case {
        std::vector<MountRecord> table;
        MountRecord record;
        bool unchanged;
    };
    const std::vector<Case> cases = {
        {{otherPath, mediaRecord}, mediaRecord, true},
        {{decomposed}, precomposed, true},
        {{}, mediaRecord, false},
        {{otherPath}, mediaRecord, false},
        {{remounted}, mediaRecord, false},
        {{mediaRecord, remounted}, mediaRecord, false},
        {{mediaRecord, mediaRecord}, mediaRecord, false},
        {{otherAccount}, mediaRecord, false},
        {{anonymous}, mediaRecord, false},
        {{mediaRecord}, anonymous, false},
        {{caseOnly}, mediaRecord, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        ScriptedMountTable table({cases[i].table});
        const std::string outcome =
            messageOf([&] { ensureMountUnchanged(cases[i].record, table); });
        EXPECT_EQ(outcome, cases[i].unchanged ? "(no error)" : changedMount) << "case " << i;
    }

    class BrokenTable final : public MountTableReading {
        std::vector<MountTableEntry> entries() override { return {}; }
        std::vector<MountRecord> smbMounts() override {
            throw PondrixError::message("Unable to read the system mount table.");
        }
    } broken;
    EXPECT_EQ(messageOf([&] { ensureMountUnchanged(mediaRecord, broken); }),
              "Unable to read the system mount table.");
}

TEST(LSOFProcessInspectorTest, RunsLsofForTheMountAndMarksIncompleteLists) {
    auto runner = std::make_shared<ScriptedRunner>();
    auto table =
        std::make_shared<ScriptedMountTable>(std::vector<std::vector<MountRecord>>{{mediaRecord}});
    // The root, a stuck volume beside the share, the share and a volume inside it.
    const std::vector<platform::MountedFileSystem> rows = {
        {"/", "/dev/sda1", "ext4", "1:1"},
        {"/Volumes/Photos", "//nas/Photos", "smbfs", "40:41", true},
        {"/Volumes/Media", "//nas/Media", "smbfs", "52:7", true},
        {"/Volumes/Media/inner", "//nas/Inner", "smbfs", "53:8", true},
    };
    auto volumes =
        std::make_shared<ScriptedVolumes>(rows, std::vector<std::string>{"/Volumes/Photos"});
    volumes->asking = {41, 42};
    LSOFProcessInspector inspector(runner, table, volumes);

    runner->on("-O", answer(0, fixture("lsof-fields.bin")));
    runner->on("-O", answer(1, ""));
    runner->on("-O", answer(0, "p9\0f1\0n/Volumes/Media/big"s, "", true));
    EXPECT_EQ(inspector.inspect(mediaRecord, {}).processes.size(), 2u);
    EXPECT_EQ(inspector.inspect(mediaRecord, {}), (BusyProcessReport{{}, true}));
    EXPECT_EQ(inspector.inspect(mediaRecord, {}), (BusyProcessReport{{{9, "", {}}}, true}));
    EXPECT_EQ(table->readCount(), 6);

    const CommandDataRequest request = runner->requests().at(0);
    EXPECT_EQ(request.executable, ToolPaths::current().lsof);
    // Every volume but the share and the root is exempted; the share alone is asked first.
    EXPECT_EQ(request.arguments,
              (std::vector<std::string>{"-O", "-n", "-P", "-F0pcfn", "-p", "^41,^42", "+e",
                                        "/Volumes/Photos", "+e", "/Volumes/Media/inner", "+f", "--",
                                        "/Volumes/Media"}));
    EXPECT_EQ(volumes->asked(), (std::vector<std::string>(3, "/Volumes/Media")));
    EXPECT_EQ(volumes->seconds(), 3);
    EXPECT_EQ(request.timeout, 3);
    EXPECT_EQ(request.stdoutLimit, 2'097'152);
    EXPECT_EQ(request.stderrLimit, 16'384);
}

TEST(LSOFProcessInspectorTest, WithdrawsTheAnswerAndPassesErrorsOn) {
    MountRecord remounted = mediaRecord;
    remounted.identifier = "52:9";
    auto runner = std::make_shared<ScriptedRunner>();
    runner->on("-O", answer(0, fixture("lsof-fields.bin")));

    // Gone before the run: the tool is never started.
    auto volumes = std::make_shared<ScriptedVolumes>();
    LSOFProcessInspector gone(
        runner, std::make_shared<ScriptedMountTable>(std::vector<std::vector<MountRecord>>{{}}),
        volumes);
    EXPECT_EQ(messageOf([&] { gone.inspect(mediaRecord, {}); }), changedMount);
    EXPECT_TRUE(runner->requests().empty());

    // Remounted while lsof ran.
    LSOFProcessInspector replaced(
        runner,
        std::make_shared<ScriptedMountTable>(
            std::vector<std::vector<MountRecord>>{{mediaRecord}, {remounted}}),
        volumes);
    EXPECT_EQ(messageOf([&] { replaced.inspect(mediaRecord, {}); }), changedMount);

    auto table =
        std::make_shared<ScriptedMountTable>(std::vector<std::vector<MountRecord>>{{mediaRecord}});
    auto failing = std::make_shared<ScriptedRunner>();
    failing->on("-O", failure(CommandDataError::launchFailed(2)));
    // lsof past its time, though every volume it looks at answered: a program elsewhere holds a
    // file on a volume that does not, which lsof had to look at. Said in words, not a number.
    failing->on("-O", failure(CommandDataError::timedOut()));
    failing->on("-O", answer(0, "junk"));
    LSOFProcessInspector inspector(failing, table, volumes);
    EXPECT_THROW(
        {
            try {
                inspector.inspect(mediaRecord, {});
            } catch (const CommandDataError& error) {
                EXPECT_EQ(error, CommandDataError::launchFailed(2));
                throw;
            }
        },
        CommandDataError);
    EXPECT_EQ(messageOf([&] { inspector.inspect(mediaRecord, {}); }),
              "The applications using this share cannot be listed: a program elsewhere on this "
              "computer holds up the list, most likely with a file on a volume that does not "
              "answer. Refresh to try again.");
    EXPECT_EQ(messageOf([&] { inspector.inspect(mediaRecord, {}); }), unreadableProcesses);

    std::stop_source source;
    auto cancelling = std::make_shared<ScriptedRunner>();
    cancelling->always([&](const CommandDataRequest&, std::stop_token) {
        source.request_stop();
        return CommandDataResult{0, "", "", false};
    });
    EXPECT_THROW(
        LSOFProcessInspector(cancelling, table, volumes).inspect(mediaRecord, source.get_token()),
        CancellationError);
}

TEST(LSOFProcessInspectorTest, NeverStartsLsofWhileAVolumeItWouldLookAtDoesNotAnswer) {
    auto table =
        std::make_shared<ScriptedMountTable>(std::vector<std::vector<MountRecord>>{{mediaRecord}});
    const std::vector<platform::MountedFileSystem> rows = {
        {"/", "/dev/sda1", "ext4", "1:1"},
        {"/Volumes", "server:/export", "nfs4", "30:3"},
        {"/Volumes/Media", "//nas/Media", "smbfs", "52:7", true},
    };
    struct Case {
        std::vector<std::string> silent;
        std::string outcome;
    };
    const std::vector<Case> cases = {
        {{"/Volumes/Media"},
         "The volume at /Volumes/Media does not answer, so the applications using it cannot be "
         "listed."},
        {{"/Volumes"},
         "The volume at /Volumes does not answer, so the applications using it cannot be "
         "listed."},
        {{}, "(no error)"},
    };
    for (const Case& one : cases) {
        auto runner = std::make_shared<ScriptedRunner>();
        runner->on("-O", answer(0, ""));
        auto volumes = std::make_shared<ScriptedVolumes>(rows, one.silent);
        LSOFProcessInspector inspector(runner, table, volumes);
        EXPECT_EQ(messageOf([&] { inspector.inspect(mediaRecord, {}); }), one.outcome);
        EXPECT_EQ(volumes->asked(), (std::vector<std::string>{"/Volumes", "/Volumes/Media"}));
        EXPECT_EQ(runner->requests().size(), one.silent.empty() ? 1u : 0u);
    }
}

TEST(LsofScopeTest, ExemptsEveryVolumeWhoseMountPointThePathDoesNotStartWith) {
    // lsof matches an exempted mount point against a path by its leading bytes: "/m/a" hides
    // "/m/a-1" as well as "/m/a/b".
    const std::vector<platform::MountedFileSystem> rows = {
        {"/", "/dev/sda1", "ext4", "1:1"},     {"/m", "server:/m", "nfs4", "2:2"},
        {"/m/a", "//nas/A", "smbfs", "3:3"},   {"/m/a-1", "//nas/A1", "smbfs", "4:4"},
        {"/m/a/b", "//nas/B", "smbfs", "5:5"}, {"/m/a/b", "//nas/B2", "smbfs", "6:6"},
        {"/m/c", "//nas/C", "smbfs", "7:7"},   {"/m/c", "//nas/C2", "smbfs", "8:8"},
    };
    struct Case {
        std::string path;
        std::vector<std::string> exempted;
        std::vector<std::string> mustAnswer;  // keys
    };
    const std::vector<Case> cases = {
        {"/m/a", {"/m/a-1", "/m/a/b", "/m/c"}, {"2:2\n/m", "3:3\n/m/a"}},
        {"/m/a-1", {"/m/a/b", "/m/c"}, {"2:2\n/m", "3:3\n/m/a", "4:4\n/m/a-1"}},
        {"/m/a/b", {"/m/a-1", "/m/c"}, {"2:2\n/m", "3:3\n/m/a", "5:5\n/m/a/b", "6:6\n/m/a/b"}},
        {"/m/c", {"/m/a", "/m/a-1", "/m/a/b"}, {"2:2\n/m", "7:7\n/m/c", "8:8\n/m/c"}},
        {"/", {"/m", "/m/a", "/m/a-1", "/m/a/b", "/m/c"}, {}},
    };
    for (const Case& one : cases) {
        const LsofScope scope = lsofScopeFor(rows, one.path);
        EXPECT_EQ(scope.exempted, one.exempted) << one.path;
        std::vector<std::string> keys;
        for (const platform::AskedVolume& volume : scope.mustAnswer) keys.push_back(volume.key);
        EXPECT_EQ(keys, one.mustAnswer) << one.path;
    }
}

// The processes of `pids` that still live and run `command`.
std::vector<pid_t> runningAs(const std::set<pid_t>& pids, const std::string& command) {
    std::vector<pid_t> found;
    for (const pid_t pid : pids) {
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string name;
        if (std::getline(comm, name) && name == command) found.push_back(pid);
    }
    return found;
}

// The parent of a process, -1 once it is gone.
pid_t parentOf(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("PPid:")) return static_cast<pid_t>(std::stol(line.substr(5)));
    return -1;
}

// Forks a child that, in a mount namespace of its own, mounts a tmpfs and holds a file open there,
// mounts a volume whose server never answers beside it, in which another process of it waits, and
// runs the inspector against the real lsof for both. The host's mounts are never touched: the
// child makes every mount private before mounting anything, and the namespace dies with it.
TEST(LSOFProcessInspectorLiveTest, FindsThisProcessHoldingAFileOnAPrivateVolume) {
    const std::string lsof = ToolPaths::current().lsof;
    if (access(lsof.c_str(), X_OK) != 0) GTEST_SKIP() << lsof << " is not installed";
    std::string folder = (std::filesystem::temp_directory_path() / "lsof-volume-XXXXXX").string();
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    std::string stuckFolder =
        (std::filesystem::temp_directory_path() / "lsof-stuck-XXXXXX").string();
    ASSERT_NE(mkdtemp(stuckFolder.data()), nullptr);
    int channel[2];
    ASSERT_EQ(pipe2(channel, O_CLOEXEC), 0);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(channel[0]);
        const auto finish = [&](int status, const std::string& message) {
            (void)!write(channel[1], message.data(), message.size());
            _exit(status);
        };
        constexpr int skipped = 77;
        if (unshare(CLONE_NEWNS) != 0) finish(skipped, "unshare: "s + std::strerror(errno));
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            finish(skipped, "private mounts: "s + std::strerror(errno));
        }
        if (mount("drivlet-test", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC,
                  "size=64k,mode=0700") != 0) {
            finish(skipped, "tmpfs: "s + std::strerror(errno));
        }
        const std::string held = folder + "/held file";
        const int fd = open(held.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
        if (fd < 0) finish(1, "open: "s + std::strerror(errno));

        // Its end closes the volume's device, and every wait in the volume ends with it.
        testing::SilentFuseServer server;
        if (!server.mount(stuckFolder)) finish(skipped, "FUSE: "s + std::strerror(errno));
        // A process that waits in the volume, as a program does whose share stopped answering:
        // it holds none of the server's devices, nor any file there that another lsof on the
        // machine would look at.
        const pid_t waiter = fork();
        if (waiter == 0) {
            ::syscall(SYS_close_range, 3U, ~0U, 0U);
            struct stat status {};
            _exit(stat(stuckFolder.c_str(), &status) == 0 ? 0 : 1);
        }
        if (waiter < 0) finish(1, "fork: "s + std::strerror(errno));
        const auto waitedUntil = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (server.requestsHeldAt(stuckFolder) == 0) {
            if (std::chrono::steady_clock::now() > waitedUntil)
                finish(1, "the waiter never waited in the stuck volume");
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }

        const MountRecord record{"nas", "Media", std::nullopt, folder, "0:99"};
        const MountRecord stuckRecord{"nas", "Photos", std::nullopt, stuckFolder, "0:98"};
        auto table = std::make_shared<ScriptedMountTable>(
            std::vector<std::vector<MountRecord>>{{record, stuckRecord}});
        LSOFProcessInspector inspector(std::make_shared<CommandDataRunner>(), table,
                                       std::make_shared<SystemVolumesAround>());
        // The stuck volume itself first: said so, without lsof. The question that found it out
        // stays there, holding a copy of the volume.
        std::string outcome;
        const std::string stuckOutcome = messageOf([&] { inspector.inspect(stuckRecord, {}); });
        const std::string expected = "The volume at " + stuckFolder +
                                     " does not answer, so the applications using it cannot be "
                                     "listed.";
        if (stuckOutcome != expected) outcome += "the stuck volume: " + stuckOutcome + "; ";
        // Then the volume beside it.
        try {
            const BusyProcessReport report = inspector.inspect(record, {});
            bool found = false;
            for (const BusyProcess& process : report.processes)
                found = found || (process.pid == getpid() &&
                                  process.paths == std::vector<std::string>{held});
            if (!found || report.limited)
                outcome += (found ? "limited" : "this process was not reported") + " ("s +
                           std::to_string(report.processes.size()) + " processes); ";
        } catch (const Error& error) {
            outcome += error.description() + "; ";
        }
        // No lsof of this process's waits in the stuck volume (another lsof on the machine may).
        for (const pid_t pid : runningAs(server.requesters(), "lsof"))
            if (parentOf(pid) == getpid()) outcome += "lsof waits in the stuck volume";
        server.stop();
        waitpid(waiter, nullptr, 0);
        finish(outcome.empty() ? 0 : 1, outcome);
    }

    close(channel[1]);
    std::string message;
    char buffer[512];
    for (ssize_t n; (n = read(channel[0], buffer, sizeof buffer)) > 0;) message.append(buffer, n);
    close(channel[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    std::filesystem::remove(folder);
    std::filesystem::remove(stuckFolder);
    ASSERT_TRUE(WIFEXITED(status)) << message;
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mount namespace: " << message;
    EXPECT_EQ(WEXITSTATUS(status), 0) << message;
}

}  // namespace
}  // namespace drivlet
