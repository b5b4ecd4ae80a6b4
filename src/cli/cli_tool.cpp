/*
 * Connects the command-line client core to the running system. cliMain finds the enclosing bundle
 * and the control folder, wraps the process-level work in a set of callbacks, and passes them to
 * cliOutput, which lets ControlCLIRunner carry out the command. The callbacks test the
 * running-copy locks, examine the control place, start the application and wait on its start
 * report. One StartReportReader ties the last steps together: its writing end goes to the new
 * process, and the waiting and refusal callbacks read from the same object.
 */
#include "cli/cli_tool.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <variant>

#include "base/clock.hpp"
#include "base/json.hpp"
#include "control/place/control_paths.hpp"
#include "control/place/control_place.hpp"
#include "control/wire/control_start_report.hpp"
#include "platform/bundle/bundle_info.hpp"
#include "platform/places/app_paths.hpp"
#include "platform/processes/running_app_lock.hpp"

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace drivlet {

namespace {

// Read once by the application, which then starts without showing a window.
constexpr std::string_view kStartHiddenVariable = "PONDRIX_START_HIDDEN";

// readlink adds no terminator and returns the number of bytes written, so the buffer is cut to
// that length. A link that cannot be read gives none.
std::optional<std::string> executablePath() {
    std::string buffer(PATH_MAX + 1, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length <= 0) return std::nullopt;
    buffer.resize(static_cast<std::size_t>(length));
    return buffer;
}

// A text entry of the bundle's information dictionary.
std::optional<std::string> bundleString(std::string_view bundle, std::string_view key) {
    const json::Json info = platform::bundleInfoDictionary(bundle);
    const auto entry = info.find(key);
    if (entry == info.end() || !entry->is_string()) return std::nullopt;
    return entry->get<std::string>();
}

// A name the bundle may give its executable: one file directly in Contents/MacOS.
bool isPlainFileName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

// Copies this process's environment with the start-hidden variable set to 1. An inherited entry of
// that name is dropped first, so the new process sees one value and not two.
std::vector<std::string> launchEnvironment() {
    std::vector<std::string> variables;
    const std::string prefix = std::string(kStartHiddenVariable) + "=";
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        if (std::string_view(*entry).starts_with(prefix)) continue;
        variables.emplace_back(*entry);
    }
    variables.push_back(prefix + "1");
    return variables;
}

// A write may take only part of the bytes, so the rest is offered again, and an interrupted call
// is repeated. Any other failure ends the output silently; the exit status is not affected.
void writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace

std::optional<std::string> enclosingAppURL() {
    const std::optional<std::string> executable = executablePath();
    if (!executable) return std::nullopt;
    // With a null buffer realpath allocates the result, which is freed once the path object has
    // its own copy.
    char* resolved = ::realpath(executable->c_str(), nullptr);
    if (resolved == nullptr) return std::nullopt;
    std::filesystem::path bundle(resolved);
    std::free(resolved);
    // The first step drops the tool's own name: /A/X.app/Contents/MacOS/tool becomes /A/X.app.
    for (int level = 0; level < 3; ++level) bundle = bundle.parent_path();
    if (bundle.extension() != ".app") return std::nullopt;
    return bundle.string();
}

std::optional<std::string> enclosingAppVersion(std::string_view bundle) {
    return bundleString(bundle, "CFBundleShortVersionString");
}

// Findings that do not stand in the way of a start are listed one by one; any other, including one
// added later, is reported with the verdict's sentence.
std::optional<std::string> startPlaceProblem(const std::optional<std::string>& controlFolder) {
    if (!controlFolder) return std::nullopt;
    const ControlPlaceVerdict verdict =
        examineControlPlace(ControlPlace::in(*controlFolder), ::getuid());
    switch (verdict.finding) {
        case ControlPlaceFinding::free:
        case ControlPlaceFinding::stale:
        case ControlPlaceFinding::missingFolder:  // the start makes it
        case ControlPlaceFinding::served:         // the start finds the copy that serves there
            return std::nullopt;
        default:
            return verdict.sentence;
    }
}

bool isAppRunning(std::string_view lockPath) {
    return platform::RunningAppLock::isHeld(lockPath);
}

// Takes the program name from the bundle's dictionary, prepares environment, session and
// descriptors, then spawns. True says only that the process was created: nothing here waits for it
// or learns whether it went on to serve.
bool launchApp(const std::optional<std::string>& bundle, int reportFd) {
    if (!bundle) return false;
    const std::optional<std::string> name = bundleString(*bundle, "CFBundleExecutable");
    // A name with a slash, or "..", could lead out of Contents/MacOS, so it is refused before the
    // path is built.
    if (!name || !isPlainFileName(*name)) return false;
    const std::string program = *bundle + "/Contents/MacOS/" + *name;

    std::vector<std::string> environment = launchEnvironment();
    // The start's report reaches this process on descriptor 3 of the new one.
    constexpr int kReportFd = 3;
    // The number in this text must stay equal to kReportFd, which is where the descriptor is
    // placed below.
    if (reportFd >= 0) environment.push_back(std::string(kStartReportVariable) + "=3");
    std::vector<char*> environmentPointers;
    // These pointers lead into the strings of `environment`, so no entry may be added after this
    // loop: a reallocation would leave them dangling. Both must live until posix_spawn returns.
    for (std::string& variable : environment) environmentPointers.push_back(variable.data());
    environmentPointers.push_back(nullptr);
    std::string programArgument = program;
    char* argv[] = {programArgument.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (posix_spawn_file_actions_init(&actions) != 0) return false;
    // From here on each way out must destroy whatever was initialised.
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return false;
    }
    // `prepared` gathers the result of every setup step. After the first failure the remaining
    // steps are skipped and nothing is spawned, but the cleanup below still runs.
    bool prepared = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID) == 0;
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        const int mode = fd == STDIN_FILENO ? O_RDONLY : O_WRONLY;
        prepared =
            prepared && posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", mode, 0) == 0;
    }
    // The new process performs the actions in the order added, so the report descriptor is
    // duplicated after the standard streams are opened. A duplicate made by dup2 does not inherit
    // close-on-exec, so it stays open in the started program.
    if (reportFd >= 0)
        prepared = prepared && posix_spawn_file_actions_adddup2(&actions, reportFd, kReportFd) == 0;
    pid_t pid = -1;
    // posix_spawn returns an error number instead of setting errno, so zero is the only success.
    // The path is used as given, without a search through PATH.
    const bool started = prepared && posix_spawn(&pid, program.c_str(), &actions, &attributes, argv,
                                                 environmentPointers.data()) == 0;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return started;
}

// With a control folder the runner does everything. Without one, the arguments are parsed here
// just to choose between the runner and a fixed failure.
ControlCLIOutput cliOutput(const std::vector<std::string>& arguments,
                           const std::optional<std::string>& controlFolder,
                           std::string_view version,
                           const ControlCLIRunner::Operations& operations) {
    if (controlFolder) {
        return ControlCLIRunner::run(arguments, ControlPaths::socketURL(*controlFolder), version,
                                     operations);
    }
    // Without a control folder there is no socket to reach; help, version and usage errors need
    // none, so only a request fails.
    const auto parsed = ControlCLIArguments::parse(arguments);
    // A null pointer means that parsing ended in a usage error. The runner is given the raw
    // arguments again and words that error itself.
    const auto* parsedArguments = std::get_if<ControlCLIArguments>(&parsed);
    if (parsedArguments == nullptr ||
        parsedArguments->command.kind == ControlCLIArguments::Command::Kind::help ||
        parsedArguments->command.kind == ControlCLIArguments::Command::Kind::version) {
        return ControlCLIRunner::run(arguments, "", version, operations);
    }
    // The failure goes through the runner's own formatting with the parsed command and JSON
    // choice, so it takes the form the caller asked for.
    return ControlCLIRunner::output(
        ControlResponse::failure(
            ControlError(ControlErrorCode::appUnavailable, "The home folder could not be found.")),
        parsedArguments->command, parsedArguments->json, std::nullopt);
}

// The callbacks below capture by reference, so the bundle, place, report and clock are declared
// before them and stay alive until cliOutput has returned.
int cliMain(int argc, char** argv) {
    const std::optional<std::string> bundle = enclosingAppURL();
    std::optional<std::string> version;
    if (bundle) version = enclosingAppVersion(*bundle);

    std::vector<std::string> arguments;
    // The program's own name, argv[0], is left out.
    for (int index = 1; index < argc; ++index) arguments.emplace_back(argv[index]);

    const ControlPaths::ClientPlace place = ControlPaths::clientPlace();
    const std::optional<std::string>& controlFolder = place.controlFolder;
    StartReportReader report;
    const MonotonicClock clock;
    ControlCLIRunner::Operations operations;
    operations.isAppRunning = [&] {
        // There may be several lock paths; one held lock is enough to count as running.
        return std::any_of(place.locks.begin(), place.locks.end(),
                           [](const std::string& lock) { return isAppRunning(lock); });
    };
    // A copy that records where its socket is has the control channel.
    operations.runningCopyServesControl = [&] {
        return ControlPaths::recordedControlFolder(place.locks).has_value();
    };
    operations.placeProblem = [&] { return startPlaceProblem(controlFolder); };
    operations.launchApp = [&] {
        const bool launched = launchApp(bundle, report.writingEnd());
        // Closed whether or not the start succeeded, but only after launchApp has had the chance
        // to duplicate it into the new process.
        report.closeWritingEnd();
        return launched;
    };
    // The runner's pauses are spent in the report reader, the same object that refusal is asked
    // from.
    operations.sleep = [&](double seconds) { report.wait(seconds); };
    operations.startRefusal = [&] { return report.refusal(); };
    operations.now = [&] { return clock.now(); };

    // A tool outside a bundle, or a bundle without a version text, reports "unknown".
    const ControlCLIOutput output =
        cliOutput(arguments, controlFolder, version.value_or("unknown"), operations);
    writeAll(STDOUT_FILENO, output.standardOutput);
    writeAll(STDERR_FILENO, output.standardError);
    return output.exitCode;
}

}  // namespace drivlet
