// What a look at a folder costs the thread that starts it (the share editor's main thread among
// them) beside 1,020 mounts: 1,000 memory volumes of the benchmark's own in a private mount
// namespace, beside the machine's own mounts (the count is printed). Each look's wall and CPU
// time on the calling thread, from the call to its return (the look's child runs elsewhere), in
// turns with the reference: one read and parse of the whole mount table and the path's volume
// from it, which is what a look cost before the table was kept. Printed: the medians of each.
// Goal: a look under 1 ms on the calling thread.
//
// Usage (as root: the volumes are mounted in a namespace of the benchmark's own):
//   build/bench/bench_folder_look [looks]

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "library/folder_looks.hpp"
#include "platform/mounts/disk_questions.hpp"
#include "platform/mounts/mountinfo_reader.hpp"

namespace drivlet {
namespace {

double threadSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

int run(int looks) {
    if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", "/mnt", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0) {
        std::fprintf(stderr, "run as root: the volumes need a mount namespace of their own\n");
        return 2;
    }
    constexpr int volumes = 1000;
    for (int index = 0; index < volumes; ++index) {
        const std::string folder = "/mnt/v" + std::to_string(index);
        std::filesystem::create_directories(folder);
        if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=4k") != 0) return 2;
    }
    const std::size_t rows = platform::MountInfoReader().read().size();
    const auto folderLooks = FolderLooks::live();
    // The first look waits for the table's first read.
    folderLooks->lookAt("/mnt/v0")->answerBy(FolderLook::Clock::now() + std::chrono::seconds(10));

    std::vector<double> lookWall, lookCPU, readWall, readCPU;
    for (int turn = 0; turn < looks; ++turn) {
        const std::string path = "/mnt/v" + std::to_string((turn * 37) % volumes);
        double wall = wallSeconds(), cpu = threadSeconds();
        const std::shared_ptr<FolderLook> look = folderLooks->lookAt(path);
        lookWall.push_back(wallSeconds() - wall);
        lookCPU.push_back(threadSeconds() - cpu);

        wall = wallSeconds();
        cpu = threadSeconds();
        const platform::AskedVolume volume =
            platform::volumeOf(platform::MountInfoReader().read(), path);
        readWall.push_back(wallSeconds() - wall);
        readCPU.push_back(threadSeconds() - cpu);
        if (volume.mountPoint != path) return 3;
        look->answerBy(FolderLook::Clock::now() + std::chrono::seconds(10));
    }
    std::printf("mounts in the table: %zu, looks: %d\n", rows, looks);
    std::printf("a look on the calling thread: median %.3f ms wall, %.3f ms CPU\n",
                median(lookWall) * 1e3, median(lookCPU) * 1e3);
    std::printf("reference, the table read and parsed: median %.3f ms wall, %.3f ms CPU\n",
                median(readWall) * 1e3, median(readCPU) * 1e3);
    std::printf("goal (< 1 ms wall): %s\n", median(lookWall) < 1e-3 ? "met" : "not met");
    return 0;
}

}  // namespace
}  // namespace drivlet

int main(int argc, char** argv) {
    return drivlet::run(argc > 1 ? std::max(1, std::atoi(argv[1])) : 200);
}
