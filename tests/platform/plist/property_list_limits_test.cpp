// Property lists that once cost a reader far more than their size (a shared string copied at
// every reference, references and offsets wider than eight bytes, counts written in sixteen
// bytes or running past the end, a quote in an XML tag) and keys that are not what they seem
// (a NUL in a key, a key given twice), read as a bundle's information and as an earlier build's
// settings: each is refused with the limit it passed, or read, within 1 s of processor time and
// 64 MiB of memory. Each runs in a child process, so that its peak memory is its own.

#include <gtest/gtest.h>
#include <malloc.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "base/json.hpp"
#include "platform/bundle/bundle_info.hpp"
#include "platform/oldplaces/old_settings_conversion.hpp"
#include "platform/plist/property_list_bytes.hpp"
#include "support/cpu_time.hpp"
#include "support/sanitizer_build.hpp"

namespace drivlet::testing {
namespace {

constexpr double kCpuSecondsLimit = 1.0;
constexpr long kMemoryLimitKiB = 64 * 1024;

std::string fixture(const std::string& name) {
    std::ifstream in(std::string(DRIVLET_FIXTURES) + "/property_lists/" + name, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::string asBundleInfo(const std::string& bytes) {
    try {
        return "read " + platform::propertyListDictionaryFromBytes(bytes).dump();
    } catch (const Error& error) {
        return "refused: " + error.description();
    }
}

std::string asOldSettings(const std::string& bytes) {
    const auto converted = platform::convertOldSettings(bytes);
    if (const auto* refusal = std::get_if<platform::OldSettingsRefusal>(&converted))
        return "refused: " + refusal->why;
    const auto& settings = std::get<platform::OldSettings>(converted);
    return "converted " + settings.settings.dump() + " left out " +
           json::Json(settings.leftOut).dump() + " repeated " +
           json::Json(settings.repeated).dump() + " unnamed " + std::to_string(settings.unnamed);
}

// A figure of /proc/self/status in KiB ("VmRSS", "VmHWM").
long statusKiB(const std::string& name) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with(name + ":")) return std::stol(line.substr(name.size() + 1));
    return -1;
}

struct Cost {
    std::string outcome;
    double cpuSeconds = 0;
    long memoryKiB = 0;  // the peak resident memory above what the child started with
};

// Runs `read` in a child process held to 10 s of processor time (and, outside the sanitizer
// builds whose shadow memory it would count, 1 GiB more address space), and says what it gave
// and cost; a child that does not report within 30 s is killed.
Cost costOf(const std::function<std::string()>& read) {
    int pipe[2];
    if (::pipe(pipe) != 0) return {"no pipe"};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe[0]);
        const rlimit processorTime{10, 10};
        ::setrlimit(RLIMIT_CPU, &processorTime);
        if (!DRIVLET_SANITIZER_BUILD) {
            const rlimit space{static_cast<rlim_t>(statusKiB("VmSize") + (1 << 20)) * 1024,
                               RLIM_INFINITY};
            ::setrlimit(RLIMIT_AS, &space);
        }
        // Free pages the heap still holds go back, so that what the reading takes shows, and
        // the peak starts again from here.
        ::malloc_trim(0);
        std::ofstream("/proc/self/clear_refs") << "5";
        const long before = statusKiB("VmRSS");
        const auto start = threadCPUTime();
        std::string outcome;
        try {
            outcome = read();
        } catch (const std::exception& error) {
            outcome = std::string("failed: ") + error.what();
        }
        const double cpu = (threadCPUTime() - start).count();
        const std::string report = std::to_string(cpu) + " " +
                                   std::to_string(statusKiB("VmHWM") - before) + " " + outcome;
        [[maybe_unused]] const ssize_t written = ::write(pipe[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(pipe[1]);
    std::string report;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    char buffer[4096];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd readable{pipe[0], POLLIN, 0};
        if (::poll(&readable, 1, 100) <= 0) continue;
        const ssize_t got = ::read(pipe[0], buffer, sizeof buffer);
        if (got <= 0) break;
        report.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipe[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    Cost cost;
    std::istringstream fields(report);
    if (!(fields >> cost.cpuSeconds >> cost.memoryKiB)) {
        cost.outcome = WIFSIGNALED(status)
                           ? "ended by signal " + std::to_string(WTERMSIG(status))
                           : "gave no report";
        return cost;
    }
    fields.get();
    std::getline(fields, cost.outcome, '\0');
    std::printf("    %.3f s, %ld KiB: %.60s\n", cost.cpuSeconds, cost.memoryKiB,
                cost.outcome.c_str());
    return cost;
}

TEST(PropertyListLimitsTest, EveryShapeIsRefusedOrReadWithinTheLimits) {
    const std::string cannot = "refused: The property list could not be read.";
    const std::string copied =
        "refused: The property list could not be read because, with every shared object "
        "copied where it is used, it would ";
    const std::string tooManyValues = copied + "hold more than 32,768 values.";
    const std::string tooManyBytes = copied + "be larger than 2 MiB.";
    const std::string notSettings = "refused: it is not a property list of settings";
    const std::string settingsTooManyValues = "refused: it holds more than 32,768 values";
    const std::string settingsTooManyBytes =
        "refused: with every shared value copied where it is used, its texts would be larger "
        "than 2 MiB";
    const std::string versionOnly = R"({"CFBundleShortVersionString":"1.0"})";
    const std::string executableOnly = R"({"CFBundleExecutable":"Drivlet"})";

    using Reader = std::string (*)(const std::string&);
    const struct {
        std::string file;
        Reader reader;
        std::string expected;
    } cases[] = {
        {"shared-string.bplist", asOldSettings, settingsTooManyBytes},
        {"shared-string.bplist", asBundleInfo, tooManyBytes},
        {"references-nine-bytes-wide.bplist", asBundleInfo, cannot},
        {"references-nine-bytes-wide.bplist", asOldSettings, notSettings},
        {"offsets-255-bytes-wide.bplist", asBundleInfo, cannot},
        {"counts-in-sixteen-bytes.bplist", asBundleInfo, tooManyValues},
        {"counts-in-sixteen-bytes.bplist", asOldSettings, settingsTooManyValues},
        {"count-past-the-end.bplist", asBundleInfo, cannot},
        {"quote-in-a-tag.plist", asOldSettings, notSettings},
        {"quote-in-a-tag.plist", asBundleInfo, cannot},
        {"nul-in-a-key.bplist", asBundleInfo, "read " + versionOnly},
        {"nul-in-a-key.bplist", asOldSettings,
         "converted " + versionOnly + " left out [] repeated [] unnamed 1"},
        {"repeated-key.plist", asBundleInfo, "read " + executableOnly},
        {"repeated-key.plist", asOldSettings,
         "converted " + executableOnly + R"( left out [] repeated ["CFBundleShortVersionString"] unnamed 0)"},
        {"repeated-key.bplist", asBundleInfo, "read " + executableOnly},
        {"repeated-key.bplist", asOldSettings,
         "converted " + executableOnly + R"( left out [] repeated ["CFBundleShortVersionString"] unnamed 0)"},
        {"shared-dictionaries.bplist", asBundleInfo, tooManyValues},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file + (c.reader == asBundleInfo ? " as bundle information"
                                                         : " as old settings"));
        const std::string bytes = fixture(c.file);
        ASSERT_FALSE(bytes.empty());
        const Cost cost = costOf([&] { return c.reader(bytes); });
        EXPECT_EQ(cost.outcome, c.expected);
        EXPECT_LE(cost.cpuSeconds, kCpuSecondsLimit);
        EXPECT_LE(cost.memoryKiB, kMemoryLimitKiB);
    }
}

// A mebibyte of settings each of its own, written out: read whole. A mebibyte of Booleans, or of
// references to one value: stopped at the limit.
TEST(PropertyListLimitsTest, TheLargestListsAreReadOrRefusedWithinTheLimits) {
    std::string settings = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>";
    for (int i = 0; settings.size() < (1 << 20) - 100; ++i) {
        const std::string name = "setting" + std::to_string(i);
        settings += "<key>" + name + "</key><string>" + std::string(100, 'v') + "</string>";
    }
    settings += "</dict></plist>";
    std::string trues = "<plist><dict><key>a</key><array>";
    while (trues.size() < (1 << 20) - 100) trues += "<true/>";
    trues += "</array></dict></plist>";
    // {"a": [true, true, …]}, one object referred to from every place.
    const std::string references = plist::binary(
        {plist::dictionary({1}, {2}), plist::ascii("a"),
         plist::array(std::vector<std::uint64_t>(((1 << 20) - 200) / 2, 3)), "\x09"});
    const struct {
        std::string name;
        const std::string& bytes;
        std::string (*reader)(const std::string&);
        std::string expectedStart;
    } cases[] = {
        {"distinct settings as bundle information", settings, asBundleInfo,
         "read {\"setting0\":\"vvv"},
        {"distinct settings as old settings", settings, asOldSettings,
         "converted {\"setting0\":\"vvv"},
        {"Booleans as bundle information", trues, asBundleInfo,
         "refused: The property list could not be read because, with every shared object "
         "copied where it is used, it would hold more than"},
        {"Booleans as old settings", trues, asOldSettings,
         "refused: it holds more than 32,768 values"},
        {"references as bundle information", references, asBundleInfo,
         "refused: The property list could not be read because, with every shared object "
         "copied where it is used, it would hold more than"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_LE(c.bytes.size(), std::size_t{1} << 20);
        ASSERT_GT(c.bytes.size(), (std::size_t{1} << 20) - 200);
        const Cost cost = costOf([&] { return c.reader(c.bytes); });
        EXPECT_EQ(cost.outcome.substr(0, c.expectedStart.size()), c.expectedStart);
        EXPECT_LE(cost.cpuSeconds, kCpuSecondsLimit);
        EXPECT_LE(cost.memoryKiB, kMemoryLimitKiB);
    }
}

}  // namespace
}  // namespace drivlet::testing
