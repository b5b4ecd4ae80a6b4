// A connect beside volumes that do not answer, as a server of many shares that hangs leaves them:
// each cycle mounts N volumes of the benchmark's own whose server reads each request and never
// answers it, looks under each (as the share editor and the mount's checks do), one after the
// other, taking each look back once it waits in its volume; at once then, a look at a sound folder
// (the disk's questions alone: its child needs a place under the bound of children), and a mount
// of a share of the private SMB server through the mount service (its folder checks, rclone, and
// the read of the new volume's root by a child, which needs a place too), then its unmount. The
// same cycle runs beside N volumes whose server answers each request (looked under alike, each
// look answered) and beside none, in turns cycle by cycle, so that a change of the machine's load
// reaches all three alike. What any mount in the namespace costs, stuck or not (the kernel's, and
// the tools' that read the whole mount table), shows beside the answering volumes; what a stuck
// volume costs besides, against them. Printed: the medians and the connects' ratios. Goal: beside
// the stuck volumes, a connect takes no longer than beside none (ratio <= 1.1). Run it through the
// server's wrapper, as root (the volumes are mounted in its mount namespace):
//   tests/support/with_smbd.sh build/bench/bench_connect_beside_stuck [cycles] [volumes]

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "library/folder_looks.hpp"
#include "mount/mount_service_doubles.hpp"
#include "platform/mounts/disk_questions.hpp"
#include "support/cpu_time.hpp"
#include "support/fuse_test_server.hpp"
#include "support/private_smbd_mounts.hpp"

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
void leaveStuckLooks(testing::FuseTestServer& server, const std::string& folder, int count) {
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

// Mounts `count` volumes whose server answers below `folder` and looks under each, one after the
// other, each look answered.
void leaveAnsweredLooks(testing::FuseTestServer& server, const std::string& folder, int count) {
    const auto looks = FolderLooks::live(DRIVLET_DISK_QUESTIONS_PROGRAM);
    for (int index = 0; index < count; ++index) {
        const std::string volume = folder + "/sound" + std::to_string(index);
        fs::create_directories(volume);
        if (!server.mount(volume)) throw std::runtime_error("cannot mount " + volume);
        if (lookWithin(*looks, volume + "/Media").kind == FolderLookAnswer::Kind::notAnswering)
            throw std::runtime_error("an answering volume did not answer: " + volume);
    }
}

// What a connect is made beside.
enum class Beside { stuck, answering, none };

struct Times {
    // Wall times of the connects and of the looks; the connects' processor time on the calling
    // thread: the mount service's own work (its table reads and folder checks), not the tools'.
    std::vector<double> connects, looks, ownWork;
};

void printTimes(const char* what, const std::vector<double>& times) {
    std::printf("%s: median %.1f ms (%.1f-%.1f)\n", what, median(times),
                *std::min_element(times.begin(), times.end()),
                *std::max_element(times.begin(), times.end()));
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
    std::map<Beside, Times> times;
    const auto connect = [&](Beside beside) {
        const int count = beside == Beside::none ? 0 : volumes;
        testing::FuseTestServer server(beside == Beside::answering
                                           ? testing::FuseTestServer::Policy::answer
                                           : testing::FuseTestServer::Policy::holdAll);
        if (beside == Beside::stuck) leaveStuckLooks(server, base + "/volumes", count);
        if (beside == Beside::answering) leaveAnsweredLooks(server, base + "/volumes", count);
        // A look at a sound folder first: the disk's questions alone, which a child answers once
        // it has a place under the bound.
        const auto looked = Clock::now();
        if (lookWithin(*looks, base + "/share").kind != FolderLookAnswer::Kind::walked) ++failed;
        const double look =
            std::chrono::duration<double, std::milli>(Clock::now() - looked).count();
        try {
            const auto start = Clock::now();
            const auto startWork = testing::threadCPUTime();
            const MountRecord record = service->mount(share, {});
            times[beside].ownWork.push_back((testing::threadCPUTime() - startWork).count() * 1e3);
            times[beside].connects.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            times[beside].looks.push_back(look);
            service->unmount(record, false, {});
        } catch (const std::exception& error) {
            std::fprintf(stderr, "a connect beside %d failed: %s\n", count, error.what());
            ++failed;
        }
        // The stuck children end with their server; the next cycle starts without them.
        server.stop();
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (platform::DiskQuestion::askersAlive() > 0 && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };

    // One of each first: the first start of a program costs more than the others.
    connect(Beside::none);
    connect(Beside::stuck);
    connect(Beside::answering);
    times.clear();
    for (int cycle = 0; cycle < cycles; ++cycle) {
        connect(Beside::stuck);
        connect(Beside::answering);
        connect(Beside::none);
    }
    testing::unmountAndRemove(base);
    if (failed > 0 || times[Beside::stuck].connects.empty() ||
        times[Beside::answering].connects.empty() || times[Beside::none].connects.empty()) {
        std::printf("%d connects failed\n", failed);
        return 1;
    }
    const std::string stuck = "beside " + std::to_string(volumes) + " stuck volumes";
    const std::string answering = "beside " + std::to_string(volumes) + " answering volumes";
    std::printf("cycles: %d, volumes: %d\n", cycles, volumes);
    printTimes(("connect " + stuck).c_str(), times[Beside::stuck].connects);
    printTimes(("connect " + answering).c_str(), times[Beside::answering].connects);
    printTimes("connect beside none", times[Beside::none].connects);
    printTimes(("the connect's own work " + stuck).c_str(), times[Beside::stuck].ownWork);
    printTimes(("the connect's own work " + answering).c_str(), times[Beside::answering].ownWork);
    printTimes("the connect's own work beside none", times[Beside::none].ownWork);
    printTimes(("a look at a sound folder " + stuck).c_str(), times[Beside::stuck].looks);
    printTimes(("a look at a sound folder " + answering).c_str(), times[Beside::answering].looks);
    printTimes("a look at a sound folder beside none", times[Beside::none].looks);
    const double stuckMedian = median(times[Beside::stuck].connects);
    const double answeringMedian = median(times[Beside::answering].connects);
    const double noneMedian = median(times[Beside::none].connects);
    std::printf("ratio beside answering volumes against none %.2f\n", answeringMedian / noneMedian);
    std::printf("ratio beside stuck volumes against answering ones %.2f\n",
                stuckMedian / answeringMedian);
    const double ratio = stuckMedian / noneMedian;
    std::printf("ratio beside stuck volumes against none %.2f, goal (<= 1.1): %s\n", ratio,
                ratio <= 1.1 ? "met" : "not met");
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
