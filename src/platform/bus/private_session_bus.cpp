#include "platform/bus/private_session_bus.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "platform/places/session_places.hpp"

extern char** environ;

namespace drivlet::platform {

namespace {

using namespace std::chrono_literals;

// How long the bus has to end once told to, before it is killed, and then before it is left to
// the reaping thread.
constexpr auto endWait = 2000ms;

// Milliseconds on the monotonic clock.
long long nowMilliseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// The bus and what it started on demand (a service, in its group) are told to end; once the bus
// has, whatever is left of its group is killed: a service that had not reached the bus yet would
// not see it end, and has no use without it. Until the bus is reaped its group's ID is its own.
void endAndReap(OwnedChild& bus) {
    bus.signalGroup(SIGTERM);
    if (!bus.endedWithin(endWait)) bus.killGroup();
    if (!bus.endedWithin(endWait)) return;
    bus.killGroup();
    bus.reapIfEnded();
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

// What the child that becomes the bus needs, made before it is started.
struct BusStart {
    pid_t application;
    const char* daemon;
    char* const* arguments;
};

// In a copy of this process (children.hpp: system calls alone), whose standard output is the
// pipe the bus prints its address on and which holds no other descriptor: the bus, in a process
// group of its own, told to end when the thread that started it ends.
int becomeBus(void* context) noexcept {
    const auto* start = static_cast<const BusStart*>(context);
    if (::setpgid(0, 0) != 0) return 127;
    // The application may be gone already.
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != start->application) return 127;
    // The address on descriptor 3; the standard streams on the null device (it logs to the
    // system log).
    if (::dup2(STDOUT_FILENO, 3) != 3 || ::open("/dev/null", O_RDWR) != STDIN_FILENO ||
        ::dup2(STDIN_FILENO, STDOUT_FILENO) < 0 || ::dup2(STDIN_FILENO, STDERR_FILENO) < 0)
        return 127;
    // Ignored signals (a broken pipe) would stay ignored across the exec.
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &standard, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(start->daemon, start->arguments, environ);
    return 127;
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
    // Everything the child needs is made before it starts: it may only make system calls.
    std::string printAddress = "--print-address=3";
    std::string program = daemon;
    std::string session = "--session", noFork = "--nofork", noPidFile = "--nopidfile",
                syslogOnly = "--syslog-only";
    char* const arguments[] = {program.data(),   session.data(),    noFork.data(),
                               noPidFile.data(), syslogOnly.data(), printAddress.data(),
                               nullptr};
    BusStart start{::getpid(), program.c_str(), arguments};
    std::optional<OwnedChild> bus = startOwnedWork(becomeBus, &start, pipe[1]);
    ::close(pipe[1]);
    if (!bus) {
        ::close(pipe[0]);
        return refuse("no process");
    }
    std::string address = readAddress(pipe[0]);
    ::close(pipe[0]);
    if (address.empty()) {
        endAndReap(*bus);
        return refuse(daemon + " gave no address");
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    return std::unique_ptr<PrivateSessionBus>(
        new PrivateSessionBus(std::move(*bus), std::move(address)));
}

PrivateSessionBus::~PrivateSessionBus() {
    // Nothing may start a bus of its own in its place behind the application's back (the D-Bus
    // libraries would, for a session without one, and it would outlive the application). A
    // program started afterwards (a relaunch) is given an environment without it.
    const char* named = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (named != nullptr && address_ == named) ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    endAndReap(bus_);
}

}  // namespace drivlet::platform
