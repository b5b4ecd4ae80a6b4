/*
 * Turns a process identifier into a description of the application it runs, and opens an
 * application from its path. A lookup reads the process's stat text, resolves its executable,
 * matches that path to an installed entry or an enclosing bundle folder, then reads the stat text
 * again before it trusts the match. The parsers work on text or a path handed to them and touch no
 * file; the lookup does the reading. Failures come back as an empty optional, and opening simply
 * returns when the path or the bundle's information does not serve.
 */
#include "platform/desktop/live_running_applications.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "base/clock.hpp"
#include "platform/bundle/bundle_info.hpp"
#include "platform/processes/children.hpp"
#include "platform/processes/process_stat.hpp"
#include "platform/system/unique_fd.hpp"

namespace drivlet::platform {
namespace {

// /proc/stat grows with the number of processors; nothing read here comes near this.
constexpr std::size_t kProcFileLimit = 1024 * 1024;

template <class Number>
std::optional<Number> parseNumber(std::string_view text) {
    Number value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must fill the whole text: "1700000000" parses, while "1700000000 kB", an empty
    // text or a value too large for the type gives none.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::string> resolvedPath(const std::string& path) {
    // With a null buffer realpath allocates the result itself, so it is copied and then released
    // with free.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return std::nullopt;
    std::string text(resolved);
    std::free(resolved);
    return text;
}

bool isPlainFileName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    // The cast matters where char is signed: the bytes of a UTF-8 name would be negative there,
    // count as below 0x20 and have the name turned down.
    for (const char c : name)
        if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    return true;
}

}  // namespace

LiveRunningApplications::LiveRunningApplications()
    : LiveRunningApplications(DesktopApplications::sessionFolders()) {}

LiveRunningApplications::LiveRunningApplications(std::vector<std::string> applicationFolders)
    : applications_(std::move(applicationFolders)) {}

std::optional<unsigned long long> LiveRunningApplications::startTicks(std::string_view statText) {
    const std::optional<ProcessStat> stat = processStatFromText(statText);
    if (!stat || stat->state == 'Z' || stat->state == 'X') return std::nullopt;
    return stat->startTicks;
}

std::optional<long long> LiveRunningApplications::bootTime(std::string_view statText) {
    std::size_t position = 0;
    while (position < statText.size()) {
        std::size_t end = statText.find('\n', position);
        if (end == std::string_view::npos) end = statText.size();
        const std::string_view line = statText.substr(position, end - position);
        constexpr std::string_view kPrefix = "btime ";
        // The first line with the prefix decides, even if its number does not parse: "btime
        // 1700000000" gives 1700000000.
        if (line.starts_with(kPrefix)) return parseNumber<long long>(line.substr(kPrefix.size()));
        position = end + 1;
    }
    return std::nullopt;
}

std::optional<std::string> LiveRunningApplications::bundleFolder(std::string_view executablePath) {
    std::filesystem::path folder = std::filesystem::path(executablePath).parent_path();
    // The walk starts at the executable's folder, so the innermost bundle wins:
    // /opt/A.app/Contents/MacOS/a climbs through MacOS and Contents to /opt/A.app. It must stop at
    // "/", which is its own parent.
    while (folder.has_relative_path()) {
        if (folder.filename().string().ends_with(".app")) return folder.string();
        folder = folder.parent_path();
    }
    return std::nullopt;
}

std::optional<RunningApplication> LiveRunningApplications::lookup(std::int32_t pid) {
    if (pid <= 0) return std::nullopt;
    const std::string process = "/proc/" + std::to_string(pid);
    const auto before = readProcFile(process + "/stat", kProcFileLimit);
    if (!before) return std::nullopt;
    const auto ticks = startTicks(*before);
    if (!ticks) return std::nullopt;

    RunningApplication application;
    application.pid = pid;
    // Another user's executable cannot be resolved; such a process has no application.
    if (const auto executable = resolvedPath(process + "/exe")) {
        // An installed entry takes precedence; the bundle folder is only the fallback.
        application.bundleURL = applications_.entryForExecutable(*executable);
        if (!application.bundleURL) application.bundleURL = bundleFolder(*executable);
    }

    // The identifier may have passed to a new process while the executable was resolved.
    const auto after = readProcFile(process + "/stat", kProcFileLimit);
    // Identifier and start ticks together tell one process from a later one. A process that ended
    // meanwhile yields no ticks, which also differs from the first reading.
    if (!after || startTicks(*after) != ticks) return std::nullopt;

    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    const auto system = readProcFile("/proc/stat", kProcFileLimit);
    const auto boot = system ? bootTime(*system) : std::nullopt;
    // A boot time of 1700000000 and 12345 ticks at 100 per second give 1700000123.45. The check
    // also covers sysconf's -1 and a division by zero; without a boot time the application is
    // still returned, with no date computed.
    if (boot && ticksPerSecond > 0) {
        application.launchDate =
            wallDateFromUnix(static_cast<double>(*boot) +
                             static_cast<double>(*ticks) / static_cast<double>(ticksPerSecond));
    }
    return application;
}

void LiveRunningApplications::open(const std::string& bundleURL) {
    if (!bundleURL.starts_with('/')) return;
    // Desktop entries are sorted out first, since what follows treats the path as a bundle folder.
    if (bundleURL.ends_with(kDesktopEntryExtension)) {
        launchDesktopEntry(bundleURL);
        return;
    }
    const json::Json info = bundleInfoDictionary(bundleURL);
    const auto name = info.find("CFBundleExecutable");
    if (name == info.end() || !name->is_string()) return;
    const std::string executable = name->get<std::string>();
    // The name comes from the bundle's own file and is joined to a path below, so a "/" or ".."
    // must not lead out of the MacOS folder.
    if (!isPlainFileName(executable)) return;
    const std::string program = bundleURL + "/Contents/MacOS/" + executable;
    // Its standard streams on the null device: the application's own descriptors are not the
    // opened program's business.
    const UniqueFd nullDevice(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!nullDevice.valid()) return;
    // The program lives on its own, in a session of its own; it is reaped whenever it ends, so
    // that it leaves no zombie behind.
    ProgramChild opened(program, {program}, std::nullopt, nullDevice.get(), nullDevice.get());
    opened.error = nullDevice.get();
    opened.group = ChildGroup::session;
    startProgram(opened, {});
}

}  // namespace drivlet::platform
