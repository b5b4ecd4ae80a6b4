// What starting and reaping children costs: 100 programs started at once (100 threads, each
// running /bin/true through the tool runner, with its two output pipes, as the inspection tools
// run), and 1,000 work children one after another (each a copy of this process whose work exits
// at once, waited for as the chosen file's work is). Each figure is taken in a process of its own:
// its wall time, the CPU time of the benchmark's process (every thread of it) and that of its
// children. With --baseline, the same benchmark built from another tree runs in turns with this
// one, each round in a fresh process of each, and both medians and their ratios are printed.
// Goal: every ratio at most 1 (costs at least as low as the other tree's).
//
// Usage: build/bench/bench_children [rounds] [--baseline OTHER/bench/bench_children]
//        (one round alone, printed as one line of figures: --once)

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "in_turns.hpp"
#include "mount/process/command_data_runner.hpp"
#include "platform/processes/child_work.hpp"

namespace drivlet {
namespace {

constexpr int programsAtOnce = 100;
constexpr int workChildren = 1000;

#if __has_include("platform/processes/children.hpp")
int exitAtOnce(void*) noexcept {
    return 0;
}
platform::ChildWorkOutcome oneWorkChild(std::chrono::steady_clock::time_point deadline) {
    return platform::runInChild(exitAtOnce, nullptr, deadline);
}
#else
// A tree whose work children run a function.
platform::ChildWorkOutcome oneWorkChild(std::chrono::steady_clock::time_point deadline) {
    return platform::runInChild([] { return 0; }, deadline);
}
#endif

double childrenCpuMilliseconds() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

struct Figures {
    double wall = 0;
    double cpu = 0;
    double childrenCpu = 0;
};

template <typename Work>
Figures measured(Work&& work) {
    const double wall = bench::milliseconds(CLOCK_MONOTONIC);
    const double cpu = bench::milliseconds(CLOCK_PROCESS_CPUTIME_ID);
    const double childrenCpu = childrenCpuMilliseconds();
    work();
    return {bench::milliseconds(CLOCK_MONOTONIC) - wall,
            bench::milliseconds(CLOCK_PROCESS_CPUTIME_ID) - cpu,
            childrenCpuMilliseconds() - childrenCpu};
}

// 100 tool runs released at one moment; false when one did not end as /bin/true does.
Figures programs(bool& good) {
    std::mutex mutex;
    std::condition_variable released;
    bool go = false;
    std::atomic<int> ready = 0;
    std::atomic<int> failed = 0;
    std::vector<std::thread> threads;
    for (int index = 0; index < programsAtOnce; ++index) {
        threads.emplace_back([&] {
            {
                std::unique_lock lock(mutex);
                ++ready;
                released.wait(lock, [&] { return go; });
            }
            const CommandDataResult result =
                CommandDataRunner().run({"/bin/true", {}, 30, 4096, 4096}, {});
            if (result.status != 0) ++failed;
        });
    }
    while (ready.load() < programsAtOnce) std::this_thread::yield();
    const Figures figures = measured([&] {
        {
            const std::lock_guard lock(mutex);
            go = true;
        }
        released.notify_all();
        for (std::thread& thread : threads) thread.join();
    });
    good = good && failed.load() == 0;
    return figures;
}

// 1,000 work children one after another.
Figures work(bool& good) {
    int failed = 0;
    const Figures figures = measured([&] {
        for (int index = 0; index < workChildren; ++index) {
            const platform::ChildWorkOutcome outcome =
                oneWorkChild(std::chrono::steady_clock::now() + std::chrono::seconds(30));
            if (outcome.timedOut || outcome.status != 0) ++failed;
        }
    });
    good = good && failed == 0;
    return figures;
}

int once() {
    bool good = true;
    const Figures started = programs(good);
    const Figures worked = work(good);
    std::printf("%.3f %.3f %.3f %.3f %.3f %.3f\n", started.wall, started.cpu, started.childrenCpu,
                worked.wall, worked.cpu, worked.childrenCpu);
    return good ? 0 : 1;
}

// One round of `program` in a process of its own: its six figures.
std::vector<double> roundOf(const std::string& program) {
    const std::string command = "'" + program + "' --once";
    FILE* output = ::popen(command.c_str(), "r");
    if (output == nullptr) throw std::runtime_error("cannot run " + program);
    char line[512] = {};
    const bool read = std::fgets(line, sizeof line, output) != nullptr;
    const int status = ::pclose(output);
    if (!read || status != 0) throw std::runtime_error(program + " failed a round");
    std::vector<double> figures;
    std::istringstream words(line);
    for (double figure; words >> figure;) figures.push_back(figure);
    if (figures.size() != 6) throw std::runtime_error(program + " printed " + line);
    return figures;
}

std::string self() {
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) throw std::runtime_error("cannot find this program");
    return std::string(path, static_cast<std::size_t>(length));
}

int compare(int rounds, const std::string& baseline) {
    const std::string subject = self();
    const std::vector<std::string> programs = baseline.empty()
                                                  ? std::vector<std::string>{subject}
                                                  : std::vector<std::string>{baseline, subject};
    // figures[program][figure] over the rounds, after one untimed round of each.
    std::vector<std::vector<std::vector<double>>> figures(programs.size(),
                                                          std::vector<std::vector<double>>(6));
    for (int round = -1; round < rounds; ++round) {
        for (std::size_t which = 0; which < programs.size(); ++which) {
            const std::vector<double> one = roundOf(programs[which]);
            if (round < 0) continue;
            for (std::size_t figure = 0; figure < 6; ++figure)
                figures[which][figure].push_back(one[figure]);
        }
    }
    const char* names[2] = {"100 programs at once", "1,000 work children"};
    bool met = true;
    std::printf("load %s\n", bench::loadAverage().c_str());
    for (int part = 0; part < 2; ++part) {
        const auto medianOf = [&](std::size_t which, int figure) {
            return bench::median(figures[which][static_cast<std::size_t>(part * 3 + figure)]);
        };
        const std::size_t me = programs.size() - 1;
        std::printf("%s: %.1f ms, CPU %.1f ms, children's CPU %.1f ms", names[part],
                    medianOf(me, 0), medianOf(me, 1), medianOf(me, 2));
        if (!baseline.empty()) {
            const double ratios[3] = {medianOf(me, 0) / medianOf(0, 0),
                                      medianOf(me, 1) / medianOf(0, 1),
                                      medianOf(me, 2) / medianOf(0, 2)};
            std::printf(
                "; baseline %.1f ms, CPU %.1f ms, children's CPU %.1f ms; ratios %.2f, "
                "CPU %.2f, children's CPU %.2f",
                medianOf(0, 0), medianOf(0, 1), medianOf(0, 2), ratios[0], ratios[1], ratios[2]);
            for (const double ratio : ratios) met = met && ratio <= 1.0;
        }
        std::printf("\n");
    }
    if (!baseline.empty()) std::printf("goal (every ratio <= 1): %s\n", met ? "met" : "MISSED");
    return 0;
}

}  // namespace
}  // namespace drivlet

int main(int argc, char** argv) {
    int rounds = 10;
    std::string baseline;
    for (int index = 1; index < argc; ++index) {
        if (std::strcmp(argv[index], "--once") == 0) return drivlet::once();
        if (std::strcmp(argv[index], "--baseline") == 0 && index + 1 < argc) {
            baseline = argv[++index];
        } else {
            rounds = std::atoi(argv[index]);
        }
    }
    if (rounds < 1) {
        std::fprintf(stderr, "usage: bench_children [rounds] [--baseline OTHER/bench_children]\n");
        return 2;
    }
    try {
        return drivlet::compare(rounds, baseline);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_children: %s\n", error.what());
        return 1;
    }
}
