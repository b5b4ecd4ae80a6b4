// The mount-folder daemon's requests as one account makes them, one folder at a time: 1,000
// requests of one account through the daemon's service, in a base folder of its own that holds
// nothing else, and again in one that holds 10,000 folders of other accounts. Each request's CPU
// time (the serving thread's own clock) is taken; printed are the first request of each base (the
// one that counts the base), the median of requests 2-101 and of the last 100, and the CPU time
// of all of them. Goals: the last 100 at most 1.5x requests 2-101 (a request does not grow with
// the folders the account already has, so 1,000 requests cost linear time), and beside 10,000
// other accounts' folders at most 1.5x the empty base's (nor with the base's size).
//
// The folders and the record live in /dev/shm. Usage (as root: the folders are handed to their
// accounts):
//   build/bench/bench_mount_folders [requests] [other folders]

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "helpers/folder/folder_service.hpp"

namespace drivlet {
namespace {

double threadSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double medianOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Figures {
    double first = 0;
    double early = 0;  // median of requests 2-101
    double late = 0;   // median of the last 100
    double total = 0;
};

// `requests` requests of one account, one new folder each, in a fresh base beside `others`
// folders of other accounts.
Figures measure(const std::filesystem::path& work, int requests, int others) {
    const std::filesystem::path base = work / ("base-" + std::to_string(others));
    std::filesystem::create_directory(base);
    ::chmod(base.c_str(), 0755);
    for (int i = 0; i < others; ++i) {
        const std::string path = base / ("Other account's share " + std::to_string(i));
        const uid_t owner = 200000 + static_cast<uid_t>(i);
        if (::mkdir(path.c_str(), 0700) != 0 || ::chown(path.c_str(), owner, owner) != 0) {
            std::perror(path.c_str());
            std::exit(1);
        }
    }
    FolderServiceSettings settings;
    settings.basePath = base;
    settings.recordFolder = work / ("record-" + std::to_string(others));
    settings.firstRegularUid = 1000;
    const FolderService service(settings);
    const std::optional<platform::PeerCredentials> caller =
        platform::PeerCredentials{::getpid(), 4321, 4321, std::nullopt};

    std::vector<double> seconds;
    for (int i = 0; i < requests; ++i) {
        const json::Json names =
            json::Json::array({"A share of mine, number " + std::to_string(i)});
        const double start = threadSeconds();
        const auto failure = service.prepareDirectories(&names, caller);
        seconds.push_back(threadSeconds() - start);
        if (failure) {
            std::fprintf(stderr, "request %d failed: %s\n", i, failure->message.c_str());
            std::exit(1);
        }
    }
    Figures figures;
    figures.first = seconds.front();
    figures.early = medianOf({seconds.begin() + 1, seconds.begin() + std::min(101, requests)});
    figures.late = medianOf({seconds.end() - std::min(100, requests - 1), seconds.end()});
    for (const double s : seconds) figures.total += s;
    return figures;
}

void print(const char* label, const Figures& f) {
    std::printf(
        "%-32s first %8.3f ms   requests 2-101 %7.1f us   last 100 %7.1f us (%.2fx)   "
        "all %8.1f ms\n",
        label, f.first * 1e3, f.early * 1e6, f.late * 1e6, f.late / f.early, f.total * 1e3);
}

}  // namespace
}  // namespace drivlet

int main(int argc, char** argv) {
    using namespace drivlet;
    const int requests = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int others = argc > 2 ? std::atoi(argv[2]) : 10000;
    if (::geteuid() != 0) {
        std::fprintf(stderr, "run it as root: the folders are handed to their accounts\n");
        return 2;
    }
    if (requests < 102 || requests > 1024) {
        std::fprintf(stderr, "requests: 102 to 1,024\n");
        return 2;
    }
    // In memory (tmpfs): each request syncs the daemon's record, and a disk that other work
    // keeps busy would make that the figure.
    char pattern[] = "/dev/shm/bench-mount-folders.XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return 1;
    const std::filesystem::path work = pattern;
    const Figures alone = measure(work, requests, 0);
    const Figures beside = measure(work, requests, others);
    std::filesystem::remove_all(work);
    std::printf("%d requests of one account, one folder each:\n", requests);
    print("in an empty base", alone);
    const std::string label = "beside " + std::to_string(others) + " others' folders";
    print(label.c_str(), beside);
    std::printf("beside the others against alone: last 100 %.2fx\n", beside.late / alone.late);
    return 0;
}
