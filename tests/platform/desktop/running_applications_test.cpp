// Running applications from /proc: the stat parsers on awkward command names, the bundle of a
// real child started from a fake bundle, its launch date, its end, and opening a bundle detached.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "base/clock.hpp"
#include "platform/desktop/live_running_applications.hpp"
#include "platform/service/peer_credentials.hpp"
#include "support/temporary_folder.hpp"

namespace drivlet::platform {
namespace {

using drivlet::testing::TemporaryFolder;
namespace fs = std::filesystem;

// A /proc/<pid>/stat line whose fields after the command name are 3, 4, 5, …; field 22 is the
// start time.
std::string statLine(const std::string& command, const std::string& state, int startTime) {
    // The command name goes in unescaped, as the kernel writes it, so a name may itself hold
    // spaces and parentheses. The state is field 3, which is why the loop goes on from 4.
    std::string line = "4242 (" + command + ") " + state;
    // Every later field holds its own number except the start time: statLine("sleep", "S", 9876)
    // ends in "S 4 5 … 21 9876 23 … 52". A parser that is off by one field then reads 21 or 23 and
    // fails visibly.
    for (int field = 4; field <= 52; ++field)
        line += " " + std::to_string(field == 22 ? startTime : field);
    return line + "\n";
}

TEST(LiveRunningApplicationsTest, StartTimeIsReadAfterTheLastParenthesis) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<unsigned long long> ticks;
    };
    // The second row's line begins "4242 (a) (b) 1 2 3 (c) R 4 5", so counting from any
    // parenthesis but the last takes the wrong field. A zombie and a dead process carry a valid
    // start time and still give none. In the last row -3 stands at field 22; a conversion such as
    // strtoull would accept it and wrap it to a huge number.
    const Case cases[] = {
        {"plain", statLine("sleep", "S", 9876), 9876},
        {"spaces and parentheses", statLine("a) (b) 1 2 3 (c", "R", 55), 55},
        {"zombie", statLine("sleep", "Z", 9876), std::nullopt},
        {"dead", statLine("sleep", "X", 9876), std::nullopt},
        {"cut short", "4242 (sleep) S 1 2 3", std::nullopt},
        {"no command", "4242 sleep S", std::nullopt},
        {"not a number", "4242 (x) S 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 -3 23",
         std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LiveRunningApplications::startTicks(c.text), c.ticks) << c.name;
}

// The mount-folder daemon's peer check and the running applications read a process's start
// time alike, also for a real process whose name holds a line break, parentheses and spaces.
TEST(LiveRunningApplicationsTest, EveryReaderFindsTheStartTimeOfAnOddlyNamedProcess) {
    // Two pipes hold the child still while it is examined: a byte on `ready` says that it has
    // taken its new name, and `release` keeps it blocked until the parent has read its stat line.
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(release, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child drops its copy of the write end of `release` first. While it held that itself, its
    // read would never see the end of the pipe, and the parent's close could not let it go.
    if (child == 0) {
        // Only calls that are safe after fork in a threaded program.
        char byte = 1;
        ::close(release[1]);
        ::prctl(PR_SET_NAME, "a\n) (b c", 0, 0, 0);
        (void)!::write(ready[1], &byte, 1);
        (void)!::read(release[0], &byte, 1);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    // This read blocks until the child has its name. The parent has closed its own write end, so a
    // child that died early gives 0 bytes and a failure here, not a hang.
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    // The file is taken whole through its buffer, because reading by lines would stop at the line
    // break inside the name.
    std::stringstream text;
    text << std::ifstream("/proc/" + std::to_string(child) + "/stat").rdbuf();
    const std::string stat = text.str();
    const std::optional<unsigned long long> ticks = LiveRunningApplications::startTicks(stat);
    // Both readers run while the child is still blocked on `release`; closing that pipe afterwards
    // is what lets it exit.
    const std::optional<std::uint64_t> peerTicks = processStartTime(child);
    ::close(release[1]);
    ::close(ready[0]);
    int status = 0;
    // The child is reaped before the checks on what was read, so a failing check leaves no process
    // behind.
    ASSERT_EQ(::waitpid(child, &status, 0), child);

    // Shows that the kernel really put the odd name into the line; without this the comparison
    // below could pass on an ordinary name.
    ASSERT_NE(stat.find("(a\n) (b c) "), std::string::npos) << stat;
    // Two empty results would compare equal, so one of them must hold a value first.
    ASSERT_TRUE(ticks);
    EXPECT_EQ(peerTicks, ticks);
}

TEST(LiveRunningApplicationsTest, BootTimeComesFromItsOwnLine) {
    EXPECT_EQ(LiveRunningApplications::bootTime("cpu  1 2 3\nintr 5\nbtime 1736082123\nctxt 9\n"),
              1736082123);
    EXPECT_EQ(LiveRunningApplications::bootTime("cpu 1\nprocesses 12\n"), std::nullopt);
    // The key must begin its line: a plain search for "btime " would find one here and return 5.
    EXPECT_EQ(LiveRunningApplications::bootTime("xbtime 5\n"), std::nullopt);
}

TEST(LiveRunningApplicationsTest, TheBundleIsTheNearestAppFolderAboveTheExecutable) {
    EXPECT_EQ(LiveRunningApplications::bundleFolder("/x/Fake.app/Contents/MacOS/Fake"),
              "/x/Fake.app");
    // A helper app inside another app belongs to the inner one, so the search goes upwards from
    // the executable and stops at the first match.
    EXPECT_EQ(LiveRunningApplications::bundleFolder(
                  "/A.app/Contents/Helpers/Inner.app/Contents/MacOS/helper"),
              "/A.app/Contents/Helpers/Inner.app");
    EXPECT_EQ(LiveRunningApplications::bundleFolder("/usr/bin/sleep"), std::nullopt);
    // The executable itself is no folder of its.
    EXPECT_EQ(LiveRunningApplications::bundleFolder("/opt/tool.app"), std::nullopt);
    // The folder name has to end in .app, not merely contain it.
    EXPECT_EQ(LiveRunningApplications::bundleFolder("/x/Fake.apps/Contents/MacOS/Fake"),
              std::nullopt);
}

// Passes the program as its own first argument and hands on this test's environment. The caller
// has to check the pid and wait for the child.
pid_t start(const std::string& program, const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    // The argument array needs writable strings. The program is inserted before any pointer is
    // taken, since a later insertion could move the strings and leave the pointers dangling.
    std::vector<std::string> copies(arguments);
    copies.insert(copies.begin(), program);
    for (std::string& argument : copies) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    return pid;
}

// A bundle whose executable is a copy of /bin/sleep: the process's executable is then the
// bundle's own file (a script would resolve to its interpreter).
std::string makeSleepBundle(const TemporaryFolder& folder) {
    // The system names a process's executable by its resolved path, so the expected bundle path
    // must be free of links too.
    const fs::path bundle = fs::canonical(folder.path()) / "Fake.app";
    fs::create_directories(bundle / "Contents/MacOS");
    // The copy keeps the permissions of the original, so it can be executed without a further
    // step.
    fs::copy_file("/bin/sleep", bundle / "Contents/MacOS/Fake");
    return bundle.string();
}

TEST(LiveRunningApplicationsTest, AChildRunFromABundleHasItAndItsLaunchDateUntilItIsReaped) {
    TemporaryFolder folder("drivlet-running-apps");
    const std::string bundle = makeSleepBundle(folder);
    const double before = wallDateNow();
    // Thirty seconds outlast the polling below, and a child left over by a failed check still ends
    // by itself.
    const pid_t child = start(bundle + "/Contents/MacOS/Fake", {"30"});
    ASSERT_GT(child, 0);
    // Until the child has exec'd, its executable is still this test program.
    std::optional<RunningApplication> found;
    // Polls for at most about five seconds. A lookup that succeeds without a bundle is not enough,
    // as it may still describe the child before its exec.
    for (int attempt = 0; attempt < 500; ++attempt) {
        found = LiveRunningApplications().lookup(child);
        if (found && found->bundleURL) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Taken once the child has been found, so its true start lies between `before` and `after`.
    const double after = wallDateNow();
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->pid, child);
    EXPECT_EQ(found->bundleURL, bundle);
    ASSERT_TRUE(found->launchDate.has_value());
    // The boot date is whole seconds and the start time counts ticks.
    EXPECT_GE(*found->launchDate, std::floor(before) - 1.0);
    EXPECT_LE(*found->launchDate, after + 1.0);
    EXPECT_EQ(LiveRunningApplications().lookup(child), found) << "the same on every lookup";

    ::kill(child, SIGKILL);
    // Not reaped yet: a zombie runs nothing.
    for (int attempt = 0; attempt < 500 && LiveRunningApplications().lookup(child); ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(LiveRunningApplications().lookup(child), std::nullopt);
    // Until this call the zombie keeps its pid, so the lookups above cannot have met another
    // process under the same number.
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    EXPECT_EQ(LiveRunningApplications().lookup(child), std::nullopt);
}

TEST(LiveRunningApplicationsTest, AProgramOutsideABundleHasNone) {
    const auto self = LiveRunningApplications().lookup(::getpid());
    ASSERT_TRUE(self.has_value());
    // Holds as long as the test program itself is not built below a folder ending in .app.
    EXPECT_EQ(self->bundleURL, std::nullopt);
    EXPECT_TRUE(self->launchDate.has_value());
    // Neither 0 nor -1 is the id of one process; calls such as kill take them as a group or as
    // everything.
    EXPECT_EQ(LiveRunningApplications().lookup(0), std::nullopt);
    EXPECT_EQ(LiveRunningApplications().lookup(-1), std::nullopt);
}

// The name is inserted without XML escaping, so it must not contain & or <.
std::string runningBundleInfoXml(const std::string& executable) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
           "<key>CFBundleExecutable</key><string>" +
           executable + "</string>\n</dict>\n</plist>\n";
}

// A bundle whose executable writes its pid, its session and its standard input to `report`.
std::string makeReportingBundle(const TemporaryFolder& folder, const std::string& name,
                                const std::string& executable, const std::string& report) {
    const fs::path bundle = fs::canonical(folder.path()) / name;
    fs::create_directories(bundle / "Contents/MacOS");
    std::ofstream(bundle / "Contents/Info.plist") << runningBundleInfoXml(executable);
    // The script has this name whatever `executable` says, which lets a test write an Info.plist
    // that names something else.
    const fs::path script = bundle / "Contents/MacOS/Reporter";
    // Field 6 of the stat line is the session. The report is written under another name and then
    // moved, so it never appears half written. Its path stands in single quotes and must not
    // contain one.
    std::ofstream(script) << "#!/bin/sh\n"
                          << "{ echo $$; cut -d' ' -f6 /proc/$$/stat; readlink /proc/$$/fd/0; } > '"
                          << report << ".tmp' && mv '" << report << ".tmp' '" << report << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    return bundle.string();
}

// Waits up to about five seconds. The file is read as soon as it exists, which is right only for
// writers that move a finished file into place.
std::optional<std::string> waitForFile(const std::string& path) {
    for (int attempt = 0; attempt < 500; ++attempt) {
        if (fs::exists(path)) {
            std::ifstream in(path);
            return std::string(std::istreambuf_iterator<char>(in), {});
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

TEST(LiveRunningApplicationsTest, OpenStartsTheBundlesExecutableInASessionOfItsOwn) {
    TemporaryFolder folder("drivlet-running-apps");
    const std::string report = folder / "report";
    const std::string bundle = makeReportingBundle(folder, "Reporter.app", "Reporter", report);
    LiveRunningApplications().open(bundle);
    const auto text = waitForFile(report);
    ASSERT_TRUE(text.has_value());
    std::istringstream lines(*text);
    std::string pid, session, input;
    std::getline(lines, pid);
    std::getline(lines, session);
    std::getline(lines, input);
    EXPECT_EQ(session, pid) << "the leader of a new session";
    EXPECT_EQ(input, "/dev/null");
}

// "../MacOS/Reporter" leads back to the very script that exists, so only a check of the name
// itself can stop it. All three bundles write to the same report, so a start from any of them
// would show.
TEST(LiveRunningApplicationsTest, OpenStartsNothingOutsideTheBundlesProgramFolder) {
    TemporaryFolder folder("drivlet-running-apps");
    const std::string report = folder / "report";
    // Each names the reporting script by a path that leaves Contents/MacOS, or by nothing.
    const std::string escaping =
        makeReportingBundle(folder, "Escaping.app", "../MacOS/Reporter", report);
    const std::string empty = makeReportingBundle(folder, "Empty.app", "", report);
    const std::string missing = makeReportingBundle(folder, "Missing.app", "Reporter", report);
    fs::remove(fs::path(missing) / "Contents/Info.plist");
    LiveRunningApplications().open(escaping);
    LiveRunningApplications().open(empty);
    LiveRunningApplications().open(missing);
    LiveRunningApplications().open("Relative.app");
    // Something that must not happen cannot be waited for; the pause gives a wrongly started
    // script time to write its report.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(fs::exists(report));
}

}  // namespace
}  // namespace drivlet::platform
