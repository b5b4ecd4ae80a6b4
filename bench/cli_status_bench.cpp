// `drivlet-cli status --json` end to end against the headless host with 1,000 saved shares and
// a 1,000-entry cifs mount table, beside `findmnt -F <the same table> -t cifs` and beside the
// plain `drivlet-cli status` (its text table), in turns; then the host's resident memory after
// 100 and after 1,000 status requests while its 4-second refreshes run.
// Targets: the tool's median at most 10 ms and not above findmnt's; the text table's median at
// most 1.5 times the JSON's; at most 25 MB resident and less than 1 MB of growth between the two
// readings.
//
// Runs in a scratch home, never the user's: tests/cli/with_scratch_home.sh
// build/bench/bench_cli_status

#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/statfs.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/uuid.hpp"
#include "library/library_document_codec.hpp"
#include "platform/places/app_paths.hpp"
#include "process_probe.hpp"

namespace {

namespace fs = std::filesystem;
using drivlet::Share;

// Sizes both the saved library and the cifs rows of the mount table, so findmnt has as many rows
// to print as the tool has shares to report.
constexpr int kShares = 1000;
constexpr int kToolRuns = 200;

extern "C" char** environ;

// Both fields stay at -1 when the program could not be spawned or did not exit with 0. Callers
// test wall < 0 and stop before such a value can reach the medians.
struct Timing {
    double wall = -1;  // milliseconds, or -1 when the run failed
    double cpu = -1;   // user and system time of the program, milliseconds
};

// Runs the program with its output thrown away.
Timing timedRun(const std::vector<std::string>& arguments, const std::vector<std::string>& extra) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // posix_spawn wants pointers to writable characters, so the arguments are copied. argv borrows
    // from these strings, which must stay alive and unchanged until the spawn returns.
    std::vector<std::string> strings(arguments);
    std::vector<char*> argv;
    for (auto& argument : strings) argv.push_back(argument.data());
    argv.push_back(nullptr);
    // The extra variables go ahead of the inherited ones because getenv returns the first match,
    // so a variable of the same name in the caller's environment does not override them.
    std::vector<std::string> environment(extra);
    for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
    std::vector<char*> envp;
    for (auto& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);
    // The clock starts only once the argument and environment arrays are built, so the wall time
    // covers the spawn, the run and the wait, not this preparation.
    const auto started = std::chrono::steady_clock::now();
    pid_t pid = -1;
    // posix_spawn does not search PATH, so the first argument has to be a path to the program, as
    // /usr/bin/findmnt is below.
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return {};
    int status = 0;
    // Filled by wait4 for this one child. getrusage with RUSAGE_CHILDREN would instead give a
    // running total over the children reaped so far.
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    // A run ended by a signal or with a nonzero status counts as failed, so that a program that
    // gives up early cannot pass for a fast one.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    const auto milliseconds = [](const timeval& time) {
        return static_cast<double>(time.tv_sec) * 1000 + static_cast<double>(time.tv_usec) / 1000;
    };
    return {std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
                .count(),
            milliseconds(usage.ru_utime) + milliseconds(usage.ru_stime)};
}

struct Summary {
    double median = 0;
    double p90 = 0;
};

// Takes a copy, so sorting leaves the caller's values in the order measured. The list must not be
// empty. With 200 times the median is element 100, the upper of the two middle ones, and p90 is
// element 180, counted from 0.
Summary summarize(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times[times.size() * 9 / 10]};
}

// The stream is a temporary that is flushed and closed at the end of the statement, so a program
// started afterwards finds the bytes in the file.
void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace

// The order matters: the bundle, table, library and configuration must be in place before the
// first status request, which starts the host. Returns 2 outside a scratch home and 1 when a run
// or request fails. Missed goals still return 0 and show only in the printed lines.
int main(int argc, char** argv) {
    // --hold: set up, start the host, print the tool's command line, and keep the host until
    // this process is signalled (for profiling one request from the same scratch home).
    const bool hold = argc > 1 && std::string_view(argv[1]) == "--hold";
    // --baseline PATH: another build of the tool, timed in the same runs (before and after).
    const char* baseline =
        argc > 2 && std::string_view(argv[1]) == "--baseline" ? argv[2] : nullptr;
    const std::string home = drivlet::app_paths::homeFolder();
    // Checked before anything is written, since the library and the bundle below go into this
    // home.
    if (!drivlet::bench::isScratchHome(home)) {
        std::cerr << "run inside tests/cli/with_scratch_home.sh\n";
        return 2;
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);

    const fs::path base = fs::path(home) / "bench";
    const fs::path contents = base / "Bench.app" / "Contents";
    fs::create_directories(contents / "MacOS");
    fs::create_directories(base / "tmp");
    fs::create_directories(base / "Volumes");
    writeFile(contents / "Info.plist",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
              "<key>CFBundleExecutable</key><string>Drivlet</string>\n"
              "<key>CFBundleShortVersionString</key><string>1.0</string>\n</dict>\n</plist>\n");
    // copy_file without options throws when the target exists, so the scratch home must not still
    // hold the bundle of an earlier run.
    fs::copy_file(DRIVLET_CLI_TOOL, contents / "MacOS" / "drivlet-cli");
    fs::copy_file(DRIVLET_TEST_HOST, contents / "MacOS" / "Drivlet");
    fs::permissions(contents / "MacOS" / "drivlet-cli", fs::perms(0755));
    fs::permissions(contents / "MacOS" / "Drivlet", fs::perms(0755));
    // The other build sits in the same bundle under a name of its own, and is later run with the
    // same configuration, so the two timings differ by the tool alone.
    if (baseline != nullptr) {
        fs::copy_file(baseline, contents / "MacOS" / "drivlet-cli-baseline");
        fs::permissions(contents / "MacOS" / "drivlet-cli-baseline", fs::perms(0755));
    }

    // 1,000 shares mounted at Mount At paths in the home, each with its cifs row.
    std::vector<Share> shares;
    // Mount 27 is the root that each cifs row names as its parent. Being ext4, it is left out by
    // findmnt's -t cifs.
    std::string table = "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n";
    for (int i = 0; i < kShares; ++i) {
        const std::string number = std::to_string(i);
        Share share(drivlet::Uuid::random(), "Share " + number,
                    "server" + std::to_string(i % 40) + ".example", "share" + number,
                    "user" + std::to_string(i % 25), "share" + number, i % 2 == 0);
        share.mountAtPath = home + "/Mounts/" + number;
        // The row is built from the share's own fields so that the two agree. Share 41 gets mount
        // ID 341, device 0:141, source //server1.example/share41 and user16. IDs start at 300 and
        // so never meet the root's 27.
        table += std::to_string(300 + i) + " 27 0:" + std::to_string(100 + i) + " / " +
                 *share.mountAtPath + " rw,nosuid,nodev - cifs //" + share.server + "/" +
                 share.shareName + " rw,vers=3.1.1,username=" + share.username + ",uid=0\n";
        // The share is moved away here, so its table row has to be written first.
        shares.push_back(std::move(share));
    }
    writeFile(base / "mountinfo", table);
    const std::string data = drivlet::app_paths::dataFolder();
    drivlet::bench::makePrivateFolder(data);
    writeFile(fs::path(data) / "library.json",
              drivlet::LibraryDocumentCodec::encode(drivlet::LibraryDocument(shares, {})));
    const fs::path config = base / "host.json";
    // The paths go into the JSON without escaping, so the home's path must not contain a quote or
    // a backslash.
    writeFile(config, "{\"mount_table\":\"" + (base / "mountinfo").string() +
                          "\",\"volumes_root\":\"" + (base / "Volumes").string() +
                          "\",\"temporary_directory\":\"" + (base / "tmp").string() +
                          "\",\"pid_file\":\"" + (base / "host.pid").string() + "\"}");
    const std::vector<std::string> environment = {"DRIVLET_TEST_HOST_CONFIG=" + config.string()};
    const std::vector<std::string> status = {(contents / "MacOS" / "drivlet-cli").string(),
                                             "status", "--json"};

    // The first run starts the host and waits until its model is ready.
    if (timedRun(status, environment).wall < 0) {
        std::cerr << "the first status request failed\n";
        return 1;
    }
    // The tool starts the host, so this process learns its pid only from the file named in the
    // configuration. Having made itself a subreaper, it inherits the host once the host's parent
    // has exited, and can then wait for it.
    std::ifstream pidFile(base / "host.pid");
    pid_t host = -1;
    pidFile >> host;
    if (hold) {
        std::printf("DRIVLET_TEST_HOST_CONFIG=%s %s status --json\n", config.c_str(),
                    status.front().c_str());
        // Output to a pipe is buffered in full, so without the flush a reader would not see the
        // command line while this process waits below.
        std::fflush(stdout);
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGTERM);
        sigaddset(&signals, SIGINT);
        // The signals are blocked so that sigwait can take them. With their default action they
        // would end this process at once and leave the host running.
        sigprocmask(SIG_BLOCK, &signals, nullptr);
        int received = 0;
        sigwait(&signals, &received);
        ::kill(host, SIGTERM);
        ::waitpid(host, nullptr, 0);
        return 0;
    }

    // Dropping the last argument, --json, gives the command for the text table.
    const std::vector<std::string> textStatus(status.begin(), status.end() - 1);
    std::vector<double> tool;
    std::vector<double> toolCPU;
    std::vector<double> text;
    std::vector<double> textCPU;
    std::vector<double> otherText;
    std::vector<double> findmnt;
    std::vector<double> findmntCPU;
    std::vector<double> other;
    std::vector<double> otherCPU;
    std::vector<std::string> otherStatus = status;
    otherStatus.front() = (contents / "MacOS" / "drivlet-cli-baseline").string();
    const std::vector<std::string> otherTextStatus(otherStatus.begin(), otherStatus.end() - 1);
    // Every round runs each command once, so a change in the machine's load falls on all of them
    // alike. Times are added only after their runs are known to have succeeded.
    for (int run = 0; run < kToolRuns; ++run) {
        if (baseline != nullptr) {
            const Timing otherTime = timedRun(otherStatus, environment);
            const Timing otherTextTime = timedRun(otherTextStatus, environment);
            if (otherTime.wall < 0 || otherTextTime.wall < 0) {
                std::cerr << "a baseline run failed\n";
                ::kill(host, SIGTERM);
                return 1;
            }
            other.push_back(otherTime.wall);
            otherCPU.push_back(otherTime.cpu);
            otherText.push_back(otherTextTime.wall);
        }
        const Timing textTime = timedRun(textStatus, environment);
        if (textTime.wall < 0) {
            std::cerr << "a text run failed\n";
            ::kill(host, SIGTERM);
            return 1;
        }
        text.push_back(textTime.wall);
        textCPU.push_back(textTime.cpu);
        const Timing toolTime = timedRun(status, environment);
        // findmnt reads the very table file that the host's configuration names, and needs no
        // extra environment.
        const Timing findmntTime =
            timedRun({"/usr/bin/findmnt", "-F", (base / "mountinfo").string(), "-t", "cifs"}, {});
        if (toolTime.wall < 0 || findmntTime.wall < 0) {
            std::cerr << "a run failed\n";
            ::kill(host, SIGTERM);
            return 1;
        }
        tool.push_back(toolTime.wall);
        toolCPU.push_back(toolTime.cpu);
        findmnt.push_back(findmntTime.wall);
        findmntCPU.push_back(findmntTime.cpu);
    }
    const Summary toolSummary = summarize(tool);
    const Summary findmntSummary = summarize(findmnt);
    std::printf(
        "drivlet-cli status --json (%d shares): median %.2f ms, p90 %.2f ms; CPU median %.2f ms\n",
        kShares, toolSummary.median, toolSummary.p90, summarize(toolCPU).median);
    std::printf(
        "findmnt -F <table> -t cifs (%d rows):   median %.2f ms, p90 %.2f ms; CPU median %.2f ms\n",
        kShares, findmntSummary.median, findmntSummary.p90, summarize(findmntCPU).median);
    const Summary textSummary = summarize(text);
    // A ratio of medians, not a median of ratios: 12 ms of text over 8 ms of JSON gives 1.50,
    // which still meets the goal.
    const double textRatio = textSummary.median / toolSummary.median;
    std::printf(
        "drivlet-cli status, text (%d shares):  median %.2f ms, p90 %.2f ms; CPU median %.2f ms; "
        "%.2fx the --json median (CPU %.2fx); goal <= 1.5x %s\n",
        kShares, textSummary.median, textSummary.p90, summarize(textCPU).median, textRatio,
        summarize(textCPU).median / summarize(toolCPU).median, textRatio <= 1.5 ? "met" : "MISSED");
    if (baseline != nullptr) {
        std::printf(
            "baseline tool (same runs):            median %.2f ms, p90 %.2f ms; CPU median %.2f "
            "ms; text median %.2f ms (%.2fx its --json)\n",
            summarize(other).median, summarize(other).p90, summarize(otherCPU).median,
            summarize(otherText).median, summarize(otherText).median / summarize(other).median);
    }
    std::ifstream load("/proc/loadavg");
    std::string loadAverage;
    std::getline(load, loadAverage);
    std::printf("load average: %s\n", loadAverage.c_str());

    // Memory, with the polling refreshes running between the requests.
    const std::string socketPath = drivlet::app_paths::controlFolder() + "/control.sock";
    double after100 = 0;
    const auto started = std::chrono::steady_clock::now();
    for (int request = 1; request <= 1000; ++request) {
        // Asks the socket directly instead of running the tool, so 1,000 requests need no new
        // processes. Any reply counts here; its content is not examined.
        if (!drivlet::bench::askOverSocket(socketPath, "{\"command\":\"status\",\"schema\":1}\n")) {
            std::cerr << "status request " << request << " failed\n";
            ::kill(host, SIGTERM);
            return 1;
        }
        // The first reading waits for 100 requests so that memory the host takes while warming up
        // is not counted as growth. The pauses alone stretch the loop to at least 10 s, more than
        // two of the 4-second refreshes.
        if (request == 100) after100 = drivlet::bench::residentMegabytes(host);
        // Spread the requests over more than one refresh period.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Read before the host is stopped, as the figure comes from the live process.
    const double after1000 = drivlet::bench::residentMegabytes(host);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf(
        "host VmRSS: %.2f MB after 100 requests, %.2f MB after 1000 (%.0f s), growth "
        "%.2f MB\n",
        after100, after1000, seconds, after1000 - after100);

    ::kill(host, SIGTERM);
    ::waitpid(host, nullptr, 0);
    // All three conditions must hold: a median of 9 ms misses the goal if findmnt's is 8 ms,
    // although it is under 10 ms.
    const bool fast =
        toolSummary.median <= 10 && toolSummary.median <= findmntSummary.median && textRatio <= 1.5;
    // The resident limit is inclusive and the growth limit is not: 24.0 MB growing to 25.0 MB
    // misses the goal, 24.5 MB growing to 25.0 MB meets it.
    const bool small = after1000 <= 25 && after1000 - after100 < 1;
    std::printf("goals: time %s, memory %s\n", fast ? "met" : "MISSED", small ? "met" : "MISSED");
    return 0;
}
