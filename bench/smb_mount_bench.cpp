// Mount + verify + unmount through the SMB mount service against the private SMB server, beside
// the bare tools' cycle in the same run: "rclone mount --daemon" of a prepared configuration,
// then "fusermount3 -u". The two alternate, cycle by cycle, so that a change of the machine's
// load reaches both alike; the figure is each one's median and their ratio.
// Goal: the service's cycle takes at most 1.25 times the bare one.
// Run it through the server's wrapper, as root, with an optional number of cycles (default 10):
//   tests/support/with_smbd.sh build/bench/bench_smb_mount [cycles]
// The test suite runs a few cycles too (e2e.SMBMountCycles): any cycle that fails ends the run
// with status 1; where the private server cannot run here, the run is skipped (status 77).

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "library/mount_destinations.hpp"
#include "mount/mount_service_doubles.hpp"
#include "mount/routes/rclone_obscure.hpp"
#include "mount/smb_mount_service.hpp"

extern char** environ;

namespace drivlet {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) throw std::runtime_error(std::string(name) + " is not set");
    return value;
}

// Runs a program and waits for it; its exit status, or -1.
int run(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether the mount table has a mount at the path.
bool mountedAt(const std::string& path) {
    std::ifstream table("/proc/self/mountinfo");
    for (std::string line; std::getline(table, line);) {
        if (line.find(" " + path + " ") != std::string::npos) return true;
    }
    return false;
}

// A folder below the build tree for mount points and scratch files, removed afterwards with
// whatever a failed cycle left mounted there.
struct BenchFolder {
    BenchFolder() {
        std::string pattern = std::string(DRIVLET_BINARY_DIR) + "/smb-bench-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path = pattern;
        for (const char* name : {"/share", "/bare", "/scratch"}) {
            fs::create_directory(path + name);
            ::chmod((path + name).c_str(), 0700);
        }
    }
    ~BenchFolder() {
        for (const char* name : {"/share", "/bare"}) {
            if (mountedAt(path + name)) run({"/usr/bin/fusermount3", "-u", "-z", path + name});
        }
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    std::string path;
};

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

int benchmark(int cycles) {
    BenchFolder folder;
    const std::string host = environment("DRIVLET_TEST_SMB_HOST");
    const std::string user = environment("DRIVLET_TEST_SMB_USER");
    const std::string password = environment("DRIVLET_TEST_SMB_PASSWORD");

    auto credentials = std::make_shared<service_doubles::MemoryCredentials>();
    const Share share(Uuid::random(), "share", host, "share", user, "share", false,
                      folder.path + "/share");
    credentials->save(SecretString(password), share.id);
    auto parts = SMBMountService::liveCollaborators(credentials);
    parts.destinations = std::make_shared<MountDestinations>(
        std::string(volumesDirectory),
        std::make_shared<service_doubles::TestFolderProbe>(folder.path));
    parts.temporaryDirectory = folder.path + "/scratch";
    SMBMountService service(std::move(parts));

    const std::string configuration = folder.path + "/scratch/rclone.conf";
    std::ofstream(configuration) << "[bench]\ntype = smb\nhost = " << host << "\nuser = " << user
                                 << "\npass = " << rcloneObscured(SecretString(password)).reveal()
                                 << "\n";
    const std::string point = folder.path + "/bare";
    const auto bareCycle = [&] {
        if (run({"/usr/bin/rclone", "mount", "bench:share", point, "--config", configuration,
                 "--daemon", "--daemon-wait", "20s"}) != 0 ||
            run({"/usr/bin/fusermount3", "-u", point}) != 0)
            throw std::runtime_error("the bare tools failed");
    };
    const auto serviceCycle = [&] {
        const MountRecord record = service.mount(share, {});
        service.unmount(record, false, {});
    };

    // One of each first: the first start of a program costs more than the others.
    serviceCycle();
    bareCycle();
    std::vector<double> serviceTimes;
    std::vector<double> bareTimes;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        auto start = Clock::now();
        serviceCycle();
        serviceTimes.push_back(millisecondsSince(start));
        start = Clock::now();
        bareCycle();
        bareTimes.push_back(millisecondsSince(start));
    }

    const double serviceMedian = median(serviceTimes);
    const double bareMedian = median(bareTimes);
    const double ratio = serviceMedian / bareMedian;
    std::printf("service mount + verify + unmount: median %.0f ms (%.0f to %.0f), %d cycles\n",
                serviceMedian, *std::min_element(serviceTimes.begin(), serviceTimes.end()),
                *std::max_element(serviceTimes.begin(), serviceTimes.end()), cycles);
    std::printf("bare rclone mount --daemon + fusermount3 -u: median %.0f ms (%.0f to %.0f)\n",
                bareMedian, *std::min_element(bareTimes.begin(), bareTimes.end()),
                *std::max_element(bareTimes.begin(), bareTimes.end()));
    std::ifstream load("/proc/loadavg");
    std::string loadAverage;
    std::getline(load, loadAverage);
    std::printf("ratio %.2fx (goal at most 1.25x: %s); load average: %s\n", ratio,
                ratio <= 1.25 ? "met" : "MISSED", loadAverage.c_str());
    return 0;
}

}  // namespace
}  // namespace drivlet

int main(int argc, char** argv) {
    const int cycles = argc > 1 ? std::atoi(argv[1]) : 10;
    if (cycles < 1) {
        std::fprintf(stderr, "usage: %s [cycles]\n", argv[0]);
        return 2;
    }
    if (const char* reason = std::getenv("DRIVLET_TEST_SMB_UNAVAILABLE")) {
        std::fprintf(stderr, "bench_smb_mount: skipped: %s\n", reason);
        return 77;
    }
    try {
        return drivlet::benchmark(cycles);
    } catch (const drivlet::Error& error) {
        std::fprintf(stderr, "bench_smb_mount: %s\n", error.description().c_str());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_smb_mount: %s\n", error.what());
    }
    return 1;
}
