#pragma once
// A figure beside its reference from the same run: the subject and the reference run in turns,
// so that whatever else loads the machine falls on both alike, and each is summarised by the
// median of its runs, in wall time and in the CPU time of the whole process.

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace drivlet::bench {

struct Medians {
    double wall = 0;  // milliseconds
    double cpu = 0;   // milliseconds of this process's CPU time, every thread included
};

struct Comparison {
    Medians subject;
    Medians reference;
    double ratio() const { return subject.wall / reference.wall; }
    double cpuRatio() const { return subject.cpu / reference.cpu; }
};

inline double milliseconds(clockid_t clock) {
    timespec now{};
    ::clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Runs `reference` and `subject` in turns, `rounds` times each, after one untimed turn of each.
// `prepare`, when given, runs untimed before every timed call.
inline Comparison compareInTurns(int rounds, const std::function<void()>& reference,
                                 const std::function<void()>& subject,
                                 const std::function<void()>& prepare = nullptr) {
    std::vector<double> wall[2];
    std::vector<double> cpu[2];
    const std::function<void()>* runs[2] = {&reference, &subject};
    for (int round = -1; round < rounds; ++round) {
        for (int which = 0; which < 2; ++which) {
            if (prepare) prepare();
            const double wallStart = milliseconds(CLOCK_MONOTONIC);
            const double cpuStart = milliseconds(CLOCK_PROCESS_CPUTIME_ID);
            (*runs[which])();
            const double cpuEnd = milliseconds(CLOCK_PROCESS_CPUTIME_ID);
            const double wallEnd = milliseconds(CLOCK_MONOTONIC);
            if (round < 0) continue;
            wall[which].push_back(wallEnd - wallStart);
            cpu[which].push_back(cpuEnd - cpuStart);
        }
    }
    return {{median(wall[1]), median(cpu[1])}, {median(wall[0]), median(cpu[0])}};
}

inline std::string loadAverage() {
    std::ifstream file("/proc/loadavg");
    std::string line;
    std::getline(file, line);
    return line;
}

// One line: the figure, its reference, the ratio (wall and CPU) and whether the goal on the wall
// ratio is met. Returns whether it is.
inline bool report(const std::string& what, const std::string& referenceName, const Comparison& c,
                   double goal) {
    const bool met = c.ratio() <= goal;
    std::printf(
        "%s: %.2f ms (CPU %.2f ms); reference, %s: %.2f ms (CPU %.2f ms); ratio %.2f (CPU "
        "%.2f); goal <= %.2f %s\n",
        what.c_str(), c.subject.wall, c.subject.cpu, referenceName.c_str(), c.reference.wall,
        c.reference.cpu, c.ratio(), c.cpuRatio(), goal, met ? "met" : "MISSED");
    return met;
}

}  // namespace drivlet::bench
