/*
 * Manages a socket and service pair of systemd units by running systemctl and interpreting its
 * exit status and output. The constructor derives the unit folder and label that the later calls
 * use. A status query runs systemctl directly and turns trouble into a status value, while both
 * changes go through one privileged runner that throws with a readable reason. Nothing is cached,
 * so each query asks systemctl anew.
 */
#include "platform/service/daemon_service.hpp"

#include <unistd.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "platform/service/installed_app.hpp"
#include "platform/service/system_command.hpp"

namespace drivlet::platform {

namespace {

constexpr double kQueryTimeout = 10.0;
// The privilege prompt waits for the user.
constexpr double kChangeTimeout = 300.0;

// " enabled\n" gives "enabled"; text of nothing but blanks gives an empty string, which callers
// use as the test for a blank line or missing output.
std::string firstWord(const std::string& text) {
    const auto start = text.find_first_not_of(" \t\r\n");
    if (start == std::string::npos) return {};
    const auto end = text.find_first_of(" \t\r\n", start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace

std::string systemctlFailureDetail(const std::string& errors) {
    // What systemctl says of each link it makes or takes away, and of the SysV scripts it keeps
    // in step, is its ordinary account of a change, not why the change failed.
    constexpr std::string_view ordinary[] = {"Created symlink ", "Removed ",
                                             "Synchronizing state of ", "Executing: "};
    std::string detail;
    // A last line without a newline ends at the text's size; start then lies one past it and the
    // loop stops.
    std::size_t start = 0;
    while (start < errors.size()) {
        auto end = errors.find('\n', start);
        if (end == std::string::npos) end = errors.size();
        std::string line = errors.substr(start, end - start);
        start = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (firstWord(line).empty()) continue;
        // The prefixes must stand at the very start of the line, so an indented line is kept. From
        // "Removed /etc/x.\nAccess denied\n" only "Access denied" remains.
        const bool isOrdinary =
            std::any_of(std::begin(ordinary), std::end(ordinary),
                        [&line](std::string_view prefix) { return line.starts_with(prefix); });
        if (isOrdinary) continue;
        detail += (detail.empty() ? "" : "\n") + line;
    }
    return detail;
}

// The words are matched whole. Others that systemctl can print, such as "static" or "indirect",
// become unknown.
DaemonServiceStatus daemonServiceStatusFromUnitState(const std::string& state) {
    if (state == "enabled" || state == "enabled-runtime") return DaemonServiceStatus::enabled;
    if (state == "disabled" || state == "linked" || state == "linked-runtime")
        return DaemonServiceStatus::notRegistered;
    if (state == "masked" || state == "masked-runtime")
        return DaemonServiceStatus::requiresApproval;
    if (state == "not-found") return DaemonServiceStatus::notFound;
    return DaemonServiceStatus::unknown;
}

SystemdTools systemTools() {
    // The test systemd itself makes, and sd_booted() reads.
    return {"/usr/bin/systemctl", "/usr/bin/pkexec",
            [] { return ::access("/run/systemd/system/", F_OK) == 0; }};
}

std::vector<std::string> unitChangeArguments(bool enable, const std::string& unitFolder,
                                             const std::string& label, bool systemdRuns) {
    // For label "a" in folder "/u" with systemd running, enabling gives: enable --now /u/a.socket
    // /u/a.service. Disabling without systemd gives: disable a.socket a.service.
    std::vector<std::string> arguments{enable ? "enable" : "disable"};
    if (systemdRuns) arguments.emplace_back("--now");
    // Linking by full path lets systemd find both units in the installed bundle.
    const std::string prefix = enable ? unitFolder + "/" : std::string();
    arguments.push_back(prefix + label + ".socket");
    arguments.push_back(prefix + label + ".service");
    return arguments;
}

SystemdDaemonService::SystemdDaemonService(std::string bundlePath, std::string plistName,
                                           SystemdTools tools)
    : tools_(std::move(tools)) {
    unitFolder_ = std::move(bundlePath) + "/Contents/Library/LaunchDaemons";
    const std::string suffix = ".plist";
    // "a.plist" gives the label "a". A name without the suffix, or one that is nothing but
    // ".plist", is kept whole, so the label is empty only when the name is.
    label_ = plistName.size() > suffix.size() &&
                     plistName.compare(plistName.size() - suffix.size(), suffix.size(), suffix) == 0
                 ? plistName.substr(0, plistName.size() - suffix.size())
                 : plistName;
}

// Only the socket unit is asked about, and its answer stands for the pair. The exit status is not
// consulted: is-enabled also exits with a failure for a unit that is merely disabled, so the
// printed word decides.
DaemonServiceStatus SystemdDaemonService::status() const {
    const auto result =
        runSystemCommand({tools_.systemctl, "is-enabled", label_ + ".socket"}, kQueryTimeout);
    if (!result.started || result.timedOut) return DaemonServiceStatus::unknown;
    const std::string state = firstWord(result.output);
    if (!state.empty()) return daemonServiceStatusFromUnitState(state);
    // Older systemctl versions explain a missing unit on standard error only.
    if (result.errors.find("No such file or directory") != std::string::npos)
        return DaemonServiceStatus::notFound;
    return DaemonServiceStatus::unknown;
}

void SystemdDaemonService::runPrivileged(const std::vector<std::string>& arguments,
                                         const std::string& what) {
    // pkexec goes in front only when the process is not root already, and then receives systemctl
    // and its arguments as its own.
    std::vector<std::string> command;
    if (::geteuid() != 0) command.push_back(tools_.pkexec);
    command.push_back(tools_.systemctl);
    command.insert(command.end(), arguments.begin(), arguments.end());
    const auto result = runSystemCommand(command, kChangeTimeout);
    // The program that did not start is named: without pkexec the change cannot be asked for,
    // though systemctl is there.
    if (!result.started)
        throw Error("The mount folder helper could not be " + what + " (" + command.front() +
                    " is not available).");
    if (result.timedOut) throw Error("The mount folder helper could not be " + what + " in time.");
    // A prompt the user dismisses also ends here, since pkexec then exits with a nonzero status.
    // If only ordinary lines were written, the message carries the status alone.
    if (result.status != 0) {
        const std::string detail = systemctlFailureDetail(result.errors);
        throw Error("The mount folder helper could not be " + what + " (status " +
                    std::to_string(result.status) + (detail.empty() ? "" : ": " + detail) + ").");
    }
}

// Whether systemd runs is asked at each change, not at construction. The function in the tools
// must be set, because calling an empty std::function throws.
void SystemdDaemonService::registerService() {
    runPrivileged(unitChangeArguments(true, unitFolder_, label_, tools_.systemdRuns()),
                  "registered");
}

// Passes bare unit names, so unlike registering it does not depend on the unit folder.
void SystemdDaemonService::unregisterService() {
    runPrivileged(unitChangeArguments(false, unitFolder_, label_, tools_.systemdRuns()),
                  "unregistered");
}

// The bundle path is the fixed installed one, wherever the calling executable lies.
std::unique_ptr<DaemonServiceManaging> installedDaemonService(const std::string& plistName) {
    return std::make_unique<SystemdDaemonService>(std::string(kInstalledAppBundlePath), plistName);
}

void openSystemSettingsLoginItems() {}

}  // namespace drivlet::platform
