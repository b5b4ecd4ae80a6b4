#include "platform/service/system_command.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "platform/system/unique_fd.hpp"

namespace drivlet::platform {

namespace {

constexpr std::size_t kOutputCap = 64 * 1024;

bool openPipe(UniqueFd& readEnd, UniqueFd& writeEnd) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    readEnd.reset(fds[0]);
    writeEnd.reset(fds[1]);
    return true;
}

}  // namespace

SystemCommandResult runSystemCommand(const std::vector<std::string>& arguments,
                                     double timeoutSeconds) {
    SystemCommandResult result;
    if (arguments.empty()) return result;
    UniqueFd outRead, outWrite, errRead, errWrite;
    if (!openPipe(outRead, outWrite) || !openPipe(errRead, errWrite)) return result;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outWrite.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, errWrite.get(), 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    char path[] = "PATH=/usr/bin:/bin:/usr/sbin:/sbin";
    char locale[] = "LC_ALL=C";
    // The privilege prompt of pkexec needs the desktop session it runs in.
    std::vector<char*> environment{path, locale};
    std::string display, wayland, runtime, bus;
    for (auto [name, holder] :
         {std::pair{"DISPLAY", &display}, std::pair{"WAYLAND_DISPLAY", &wayland},
          std::pair{"XDG_RUNTIME_DIR", &runtime}, std::pair{"DBUS_SESSION_BUS_ADDRESS", &bus}}) {
        if (const char* value = std::getenv(name)) {
            *holder = std::string(name) + "=" + value;
            environment.push_back(holder->data());
        }
    }
    environment.push_back(nullptr);

    pid_t pid = -1;
    const int spawned =
        ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environment.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    outWrite.reset();
    errWrite.reset();
    if (spawned != 0) return result;
    result.started = true;

    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(timeoutSeconds));
    while (outRead.valid() || errRead.valid()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            ::kill(-pid, SIGKILL);
            break;
        }
        struct pollfd entries[2] = {{outRead.get(), POLLIN, 0}, {errRead.get(), POLLIN, 0}};
        const int ready = ::poll(entries, 2, static_cast<int>(std::min<long>(left.count(), 100)));
        if (ready < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            if (entries[i].fd < 0 || entries[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t count = ::read(entries[i].fd, buffer, sizeof buffer);
            if (count < 0 && errno == EINTR) continue;
            auto& target = i == 0 ? result.output : result.errors;
            if (count <= 0) {
                (i == 0 ? outRead : errRead).reset();
                continue;
            }
            if (target.size() < kOutputCap)
                target.append(buffer, std::min<std::size_t>(count, kOutputCap - target.size()));
        }
    }
    // A program that closed its output may still run: it gets the rest of the time, no more.
    int status = 0;
    while (true) {
        const pid_t done = ::waitpid(pid, &status, result.timedOut ? 0 : WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) return result;
        if (!result.timedOut && std::chrono::steady_clock::now() >= deadline) {
            result.timedOut = true;
            ::kill(-pid, SIGKILL);
        } else if (!result.timedOut) {
            ::usleep(10000);
        }
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

}  // namespace drivlet::platform
