// A connect beside volumes that do not answer, as a server of many shares that hangs leaves them:
// each cycle mounts N volumes of the benchmark's own whose server reads each request and never
// answers it, looks under each (as the share editor and the mount's checks do), one after the
// other, taking each look back once it waits in its volume; at once then, a look at a sound folder
// (the disk's questions alone: its child needs a place under the bound of children), and a mount
// of a share of the private SMB server through the mount service (its folder checks, rclone, and
// the read of the new volume's root by a child, which needs a place too), then its unmount. The
// times, the connect's from the call to the verified record, alternate cycle by cycle with the same
// cycle beside none, so that a change of the machine's load reaches both alike. Printed: the
// medians and the connects' ratio. Goal: beside the stuck volumes, a connect takes no longer than
// beside none (ratio <= 1.1). Run it through the server's wrapper, as root (the volumes are mounted
// in its mount namespace):
//   tests/support/with_smbd.sh build/bench/bench_connect_beside_stuck [cycles] [volumes]

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "library/folder_looks.hpp"
#include "mount/mount_service_doubles.hpp"
#include "platform/mounts/disk_questions.hpp"
#include "support/private_smbd_mounts.hpp"
#include "support/silent_fuse_server.hpp"

namespace drivlet {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Mounts `count` stuck volumes below `folder` and looks under each, one after the other, taking
// each look back once it waits in its volume (as a look is taken back when the user types on):
// their children stay there, held, until `server` stops.
void leaveStuckLooks(testing::SilentFuseServer& server, const std::string& folder, int count) {
    const auto looks = FolderLooks::live(DRIVLET_DISK_QUESTIONS_PROGRAM);
    for (int index = 0; index < count; ++index) {
        const std::string volume = folder + "/stuck" + std::to_string(index);
        fs::create_directories(volume);
        if (!server.mount(volume)) throw std::runtime_error("cannot mount " + volume);
        const std::shared_ptr<FolderLook> look = looks->lookAt(volume + "/Media");
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (server.requestsHeldAt(volume) == 0) {
            if (Clock::now() > deadline) throw std::runtime_error("a look never reached " + volume);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        look->withdraw();
    }
}

int benchmark(int cycles, int volumes) {
    std::string pattern = std::string(DRIVLET_BINARY_DIR) + "/connect-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    const std::string base = pattern;
    fs::create_directory(base + "/share");
    ::chmod((base + "/share").c_str(), 0700);

    auto credentials = std::make_shared<service_doubles::MemoryCredentials>();
    const Share share = testing::privateSmbdShare(*credentials, "share", base + "/share");
    const auto service = testing::liveRcloneMountService(credentials);

    int failed = 0;
    const auto looks = FolderLooks::live(DRIVLET_DISK_QUESTIONS_PROGRAM);
    std::vector<double> lookBeside, lookBesideNone;
    const auto connect = [&](int stuck) {
        testing::SilentFuseServer server;
        if (stuck > 0) leaveStuckLooks(server, base + "/volumes", stuck);
        // A look at a sound folder first: the disk's questions alone, which a child answers once
        // it has a place under the bound.
        const auto looked = Clock::now();
        if (lookWithin(*looks, base + "/share").kind != FolderLookAnswer::Kind::walked) ++failed;
        (stuck > 0 ? lookBeside : lookBesideNone)
            .push_back(std::chrono::duration<double, std::milli>(Clock::now() - looked).count());
        double milliseconds = -1;
        try {
            const auto start = Clock::now();
            const MountRecord record = service->mount(share, {});
            milliseconds = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            service->unmount(record, false, {});
        } catch (const std::exception& error) {
            std::fprintf(stderr, "a connect beside %d failed: %s\n", stuck, error.what());
            ++failed;
        }
        // The stuck children end with their server; the next cycle starts without them.
        server.stop();
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (platform::DiskQuestion::askersAlive() > 0 && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return milliseconds;
    };

    // One of each first: the first start of a program costs more than the others.
    connect(0);
    connect(volumes);
    std::vector<double> beside, besideNone;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        if (const double time = connect(volumes); time >= 0) beside.push_back(time);
        if (const double time = connect(0); time >= 0) besideNone.push_back(time);
    }
    testing::unmountAndRemove(base);
    if (failed > 0 || beside.empty() || besideNone.empty()) {
        std::printf("%d connects failed\n", failed);
        return 1;
    }
    const double stuckMedian = median(beside), noneMedian = median(besideNone);
    std::printf("cycles: %d, stuck volumes: %d\n", cycles, volumes);
    std::printf("connect beside %d stuck volumes: median %.1f ms (%.1f-%.1f)\n", volumes,
                stuckMedian, *std::min_element(beside.begin(), beside.end()),
                *std::max_element(beside.begin(), beside.end()));
    std::printf("connect beside none: median %.1f ms (%.1f-%.1f)\n", noneMedian,
                *std::min_element(besideNone.begin(), besideNone.end()),
                *std::max_element(besideNone.begin(), besideNone.end()));
    std::printf(
        "a look at a sound folder beside %d: median %.1f ms (%.1f-%.1f), beside none: "
        "median %.1f ms (%.1f-%.1f)\n",
        volumes, median(lookBeside), *std::min_element(lookBeside.begin(), lookBeside.end()),
        *std::max_element(lookBeside.begin(), lookBeside.end()), median(lookBesideNone),
        *std::min_element(lookBesideNone.begin(), lookBesideNone.end()),
        *std::max_element(lookBesideNone.begin(), lookBesideNone.end()));
    const double ratio = stuckMedian / noneMedian;
    std::printf("ratio %.2f, goal (<= 1.1): %s\n", ratio, ratio <= 1.1 ? "met" : "not met");
    return 0;
}

}  // namespace
}  // namespace drivlet

int main(int argc, char** argv) {
    if (const char* reason = std::getenv("DRIVLET_TEST_SMB_UNAVAILABLE"); reason && *reason) {
        std::fprintf(stderr, "no private SMB server: %s\n", reason);
        return 77;
    }
    try {
        return drivlet::benchmark(argc > 1 ? std::max(1, std::atoi(argv[1])) : 10,
                                  argc > 2 ? std::max(0, std::atoi(argv[2])) : 32);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
