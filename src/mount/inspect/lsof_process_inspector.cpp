#include "mount/inspect/lsof_process_inspector.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>

#include "base/error.hpp"
#include "library/mount_identity.hpp"
#include "library/pondrix_error.hpp"
#include "library/system_mount_table.hpp"
#include "mount/inspect/lsof_scope.hpp"
#include "mount/inspect/mount_unchanged.hpp"
#include "mount/process/command_data_error.hpp"
#include "mount/process/command_data_runner.hpp"
#include "mount/process/tool_paths.hpp"

namespace drivlet {

namespace {

constexpr double toolTimeout = 3;
constexpr std::int64_t stdoutLimit = 2'097'152;
constexpr std::int64_t stderrLimit = 16'384;

// clang-format off
constexpr const char* listHeldElsewhereText =
    "The applications using this share cannot be listed: a program elsewhere on this computer "
    "holds up the list, most likely with a file on a volume that does not answer. Refresh to try "
    "again.";
// clang-format on

[[noreturn]] void unreadableListing() {
    throw PondrixError::message("Process details could not be read. Refresh to try again.");
}

// A signed 32-bit decimal (optional sign, digits only) greater than 0.
std::optional<std::int32_t> processIdentifier(std::string_view value) {
    std::string_view digits = value;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::int64_t magnitude = 0;
    for (char c : digits) {
        magnitude = magnitude * 10 + (c - '0');
        if (magnitude > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
    }
    if (negative || magnitude == 0) return std::nullopt;
    return static_cast<std::int32_t>(magnitude);
}

struct CurrentProcess {
    BusyProcess process;
    bool fileSeen = false;
    // The paths already listed, so that a process with many open files costs one lookup per
    // name rather than a walk over every earlier path.
    std::unordered_set<std::string> seenPaths;
};

}  // namespace

LSOFProcessInspector::LSOFProcessInspector()
    : LSOFProcessInspector(std::make_shared<CommandDataRunner>(),
                           std::make_shared<SystemMountTable>(),
                           std::make_shared<SystemVolumesAround>()) {}

LSOFProcessInspector::LSOFProcessInspector(std::shared_ptr<CommandDataRunning> runner,
                                           std::shared_ptr<MountTableReading> table,
                                           std::shared_ptr<VolumesAround> volumes)
    : runner(std::move(runner)), table(std::move(table)), volumes(std::move(volumes)) {}

BusyProcessReport LSOFProcessInspector::inspect(const MountRecord& record, std::stop_token stop) {
    ensureMountUnchanged(record, *table);
    const LsofScope scope = lsofScopeFor(volumes->mounts(), record.path);
    const std::vector<std::string> silent = volumes->notAnswering(scope.mustAnswer, toolTimeout);
    if (stop.stop_requested()) throw CancellationError();
    if (!silent.empty()) {
        throw PondrixError::message("The volume at " + MountIdentity::decodedUTF8(silent.front()) +
                                    " does not answer, so the applications using it cannot be "
                                    "listed.");
    }
    // "-n" and "-P" keep addresses and ports numeric; "-F0pcfn" asks for the process, command,
    // descriptor and name fields, each ended by a NUL; "+e" exempts a volume from every call
    // that may wait in it (its mount point and the files in it are never looked at); "+f --"
    // lists every file open on the file system mounted at the path. Linux lsof takes "-b" (avoid
    // blocking kernel calls) as a reason not to stat the mount point at all, and then lists
    // nothing, so it is not given. "-O" has lsof make its calls itself rather than in a child
    // process each under a timer: nothing it looks at may wait, and on a loaded machine those
    // children cost more than the listing.
    std::vector<std::string> arguments = {"-O", "-n", "-P", "-F0pcfn"};
    // "-p ^" leaves out the processes that ask the disk: one that waits in a volume holds a
    // private copy of it, which no exempted folder names. (Left out by their command name, lsof
    // would count the name as not found and exit 1.)
    std::string asking;
    for (const pid_t pid : volumes->askingProcesses())
        asking += (asking.empty() ? "^" : ",^") + std::to_string(pid);
    if (!asking.empty()) {
        arguments.emplace_back("-p");
        arguments.push_back(std::move(asking));
    }
    arguments.reserve(arguments.size() + 2 * scope.exempted.size() + 3);
    for (const std::string& mountPoint : scope.exempted) {
        arguments.push_back("+e");
        arguments.push_back(mountPoint);
    }
    for (const char* last : {"+f", "--"}) arguments.emplace_back(last);
    arguments.push_back(record.path);
    const CommandDataRequest request{
        .executable = ToolPaths::current().lsof,
        .arguments = std::move(arguments),
        .timeout = toolTimeout,
        .stdoutLimit = stdoutLimit,
        .stderrLimit = stderrLimit,
    };
    CommandDataResult result;
    try {
        result = runner->run(request, stop);
    } catch (const CommandDataError& error) {
        // Every volume it was told to look at answered, so what kept lsof past its time is a
        // file it had to look at elsewhere: one a program in another mount namespace holds on a
        // volume that does not answer, which no mount point of this one names.
        if (error.kind() == CommandDataError::Kind::timedOut)
            throw PondrixError::message(listHeldElsewhereText);
        throw;
    }
    if (stop.stop_requested()) throw CancellationError();
    ensureMountUnchanged(record, *table);
    const bool limited = result.status != 0 || result.truncated;
    return parseFieldOutput(result.stdout, limited);
}

BusyProcessReport LSOFProcessInspector::parseFieldOutput(std::string_view output, bool limited) {
    BusyProcessReport report;
    report.limited = limited;
    std::optional<CurrentProcess> current;

    std::size_t start = 0;
    for (std::size_t nul = output.find('\0'); nul != std::string_view::npos;
         start = nul + 1, nul = output.find('\0', start)) {
        std::string_view field = output.substr(start, nul - start);
        // Every process set and file set ends with a newline, which leads the next field.
        while (!field.empty() && field.front() == '\n') field.remove_prefix(1);
        if (field.empty()) continue;
        const char identifier = field.front();
        const std::string_view raw = field.substr(1);
        switch (identifier) {
            case 'p': {
                const std::optional<std::int32_t> pid = processIdentifier(raw);
                if (!pid) unreadableListing();
                if (current) report.processes.push_back(std::move(current->process));
                current = CurrentProcess{};
                current->process.pid = *pid;
                break;
            }
            case 'c':
                if (!current) unreadableListing();
                current->process.command = MountIdentity::decodedUTF8(raw);
                break;
            case 'f':
                if (!current) unreadableListing();
                current->fileSeen = true;
                break;
            case 'n': {
                if (!current || !current->fileSeen) unreadableListing();
                std::string path = MountIdentity::decodedUTF8(raw);
                if (current->seenPaths.insert(path).second)
                    current->process.paths.push_back(std::move(path));
                break;
            }
            default:
                break;  // fields not asked for are ignored with their values
        }
    }
    const std::string_view rest = output.substr(start);
    if (!limited && rest.find_first_not_of('\n') != std::string_view::npos) unreadableListing();
    if (current) report.processes.push_back(std::move(current->process));
    return report;
}

}  // namespace drivlet
