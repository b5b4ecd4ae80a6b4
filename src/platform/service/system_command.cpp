#include "platform/service/system_command.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>

#include "platform/processes/child_wait.hpp"
#include "platform/processes/children.hpp"
#include "platform/system/pipes.hpp"
#include "platform/system/stop_wake.hpp"
#include "platform/system/unique_fd.hpp"

namespace drivlet::platform {

namespace {

constexpr std::size_t kOutputCap = 64 * 1024;
// How long a program killed at its deadline is waited for before the reaping thread takes it.
constexpr std::chrono::seconds kKilledWait{1};

// The plain environment, and what the privilege prompt of pkexec needs of the desktop session
// it runs in.
std::vector<std::string> commandEnvironment() {
    std::vector<std::string> environment{"PATH=/usr/bin:/bin:/usr/sbin:/sbin", "LC_ALL=C"};
    for (const char* name :
         {"DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS"}) {
        if (const char* value = std::getenv(name))
            environment.push_back(std::string(name) + "=" + value);
    }
    return environment;
}

}  // namespace

SystemCommandResult runSystemCommand(const std::vector<std::string>& arguments,
                                     double timeoutSeconds) {
    SystemCommandResult result;
    if (arguments.empty()) return result;
    UniqueFd outRead, outWrite, errRead, errWrite;
    if (!openPipe(outRead, outWrite) || !openPipe(errRead, errWrite)) return result;
    const UniqueFd nullDevice(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!nullDevice.valid()) return result;

    ProgramChild program(arguments.front(), arguments, commandEnvironment(), nullDevice.get(),
                         outWrite.get());
    program.error = errWrite.get();
    program.group = ChildGroup::own;
    std::optional<OwnedChild> child = startOwnedProgram(program);
    outWrite.reset();
    errWrite.reset();
    if (!child) return result;
    result.started = true;

    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(timeoutSeconds));
    // Nothing stops a command but its deadline.
    const StopWake noStop{std::stop_token()};
    std::optional<ChildEnd> end;
    // The streams to their end and the program to its own, until the deadline.
    while ((outRead.valid() || errRead.valid() || !end) && !result.timedOut) {
        pollfd entries[3] = {
            {outRead.get(), POLLIN, 0}, {errRead.get(), POLLIN, 0}, {child->pidfd(), POLLIN, 0}};
        const ChildWait woke = waitForChild(entries, noStop, deadline);
        if (woke == ChildWait::failed) break;
        if (woke == ChildWait::pastDeadline) {
            result.timedOut = true;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (entries[i].fd < 0 || entries[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t count = ::read(entries[i].fd, buffer, sizeof buffer);
            if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            auto& target = i == 0 ? result.output : result.errors;
            if (count <= 0) {
                (i == 0 ? outRead : errRead).reset();
                continue;
            }
            if (target.size() < kOutputCap)
                target.append(buffer, std::min<std::size_t>(count, kOutputCap - target.size()));
        }
        if (entries[2].revents != 0) end = child->reapIfEnded();
    }
    // Past its deadline, or no longer to be watched: it and everything it started end.
    if (result.timedOut || !end) child->killGroup();
    if (!end) end = child->reapWithin(kKilledWait);
    if (end) result.status = end->status();
    return result;
}

}  // namespace drivlet::platform
