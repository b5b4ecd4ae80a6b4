#include "platform/bus/private_session_bus.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/places/session_places.hpp"

namespace drivlet::platform {

namespace {

// Milliseconds on the monotonic clock.
long long nowMilliseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

void closeQuietly(int fd) {
    if (fd >= 0) ::close(fd);
}

// Waits up to `milliseconds` for the child to end; true once it is reaped.
bool reapWithin(pid_t pid, int milliseconds) {
    const long long deadline = nowMilliseconds() + milliseconds;
    while (true) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR)) return true;
        if (nowMilliseconds() >= deadline) return false;
        ::usleep(10'000);
    }
}

void endAndReap(pid_t pid) {
    ::kill(pid, SIGTERM);
    if (reapWithin(pid, 2000)) return;
    ::kill(pid, SIGKILL);
    reapWithin(pid, 2000);
}

// The first line the daemon prints on `fd`, within five seconds; empty when none comes.
std::string readAddress(int fd) {
    std::string text;
    const long long deadline = nowMilliseconds() + 5000;
    while (text.find('\n') == std::string::npos && text.size() < 4096) {
        const long long left = deadline - nowMilliseconds();
        if (left <= 0) return {};
        pollfd ready{fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(left));
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) return {};
        char buffer[512];
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        text.append(buffer, static_cast<std::size_t>(count));
    }
    const auto end = text.find('\n');
    return end == std::string::npos ? std::string() : text.substr(0, end);
}

}  // namespace

bool PrivateSessionBus::sessionHasBus() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && address[0] != '\0') return true;
    const auto runtime = currentSessionPlaces().runtimeDirectory;
    if (!runtime) return false;
    struct stat status {};
    return ::stat((*runtime + "/bus").c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

std::unique_ptr<PrivateSessionBus> PrivateSessionBus::startIfMissing(std::string* problem,
                                                                     const std::string& daemon) {
    if (sessionHasBus()) return nullptr;
    const auto refuse = [problem](const std::string& why) {
        // Named, so that no library starts a bus of its own that would outlive this process.
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
        if (problem != nullptr)
            *problem = "no session bus, and none could be started (" + why +
                       "): the keyring is unavailable.";
        return nullptr;
    };

    int pipe[2] = {-1, -1};
    if (::pipe2(pipe, O_CLOEXEC) != 0) return refuse("no pipe");
    // Everything the child needs is made before the fork: after it, only calls that are safe
    // between fork and exec.
    const std::string printAddress = "--print-address=3";
    std::vector<const char*> arguments = {daemon.c_str(), "--session",     "--nofork",
                                          "--nopidfile",  "--syslog-only", printAddress.c_str(),
                                          nullptr};
    const pid_t parent = ::getpid();
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const pid_t pid = ::fork();
    if (pid < 0) {
        closeQuietly(pipe[0]);
        closeQuietly(pipe[1]);
        closeQuietly(devNull);
        return refuse("no process");
    }
    if (pid == 0) {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(127);  // the application is already gone
        if (devNull >= 0) ::dup2(devNull, STDIN_FILENO);
        if (::dup2(pipe[1], 3) != 3) ::_exit(127);
        ::execv(daemon.c_str(), const_cast<char* const*>(arguments.data()));
        ::_exit(127);
    }
    closeQuietly(devNull);
    closeQuietly(pipe[1]);
    std::string address = readAddress(pipe[0]);
    closeQuietly(pipe[0]);
    if (address.empty()) {
        endAndReap(pid);
        return refuse(daemon + " gave no address");
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    return std::unique_ptr<PrivateSessionBus>(new PrivateSessionBus(pid, std::move(address)));
}

PrivateSessionBus::~PrivateSessionBus() {
    // A program started after this one (a relaunch) must not inherit a bus that is gone.
    const char* named = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (named != nullptr && address_ == named) ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    endAndReap(pid_);
}

}  // namespace drivlet::platform
