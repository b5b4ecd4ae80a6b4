#include "platform/service/service_listener.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <thread>

#include "base/error.hpp"

namespace drivlet::platform {

namespace {

constexpr int kFirstPassedDescriptor = 3;

std::optional<long> environmentNumber(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    long number = 0;
    const auto end = value + std::strlen(value);
    const auto [last, error] = std::from_chars(value, end, number);
    if (error != std::errc() || last != end) return std::nullopt;
    return number;
}

[[noreturn]] void fail(const std::string& step) {
    throw Error("The helper socket could not be set up (" + step + ": " + std::strerror(errno) +
                ").");
}

}  // namespace

std::optional<UniqueFd> listeningSocketFromSystemd() {
    const auto pid = environmentNumber("LISTEN_PID");
    const auto count = environmentNumber("LISTEN_FDS");
    ::unsetenv("LISTEN_PID");
    ::unsetenv("LISTEN_FDS");
    ::unsetenv("LISTEN_FDNAMES");
    if (!pid || !count || *pid != ::getpid() || *count < 1) return std::nullopt;
    int type = 0, listening = 0;
    socklen_t size = sizeof type;
    if (::getsockopt(kFirstPassedDescriptor, SOL_SOCKET, SO_TYPE, &type, &size) != 0 ||
        type != SOCK_STREAM)
        return std::nullopt;
    size = sizeof listening;
    if (::getsockopt(kFirstPassedDescriptor, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 ||
        !listening)
        return std::nullopt;
    sockaddr_un address{};
    socklen_t length = sizeof address;
    if (::getsockname(kFirstPassedDescriptor, reinterpret_cast<sockaddr*>(&address), &length) !=
            0 ||
        address.sun_family != AF_UNIX)
        return std::nullopt;
    ::fcntl(kFirstPassedDescriptor, F_SETFD, FD_CLOEXEC);
    return UniqueFd(kFirstPassedDescriptor);
}

UniqueFd bindServiceSocket(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const auto slash = path.rfind('/');
    if (path.size() >= sizeof address.sun_path || slash == std::string::npos || slash == 0) {
        errno = ENAMETOOLONG;
        fail("path");
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    const std::string folder = path.substr(0, slash);
    if (::mkdir(folder.c_str(), 0755) == 0) {
        // The daemon runs with umask 077, which would close the folder to every client.
        if (::chmod(folder.c_str(), 0755) != 0) fail("chmod");
    } else if (errno != EEXIST) {
        fail("mkdir");
    }
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) fail("lstat");
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH))) {
        errno = EACCES;
        fail("folder");
    }
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            errno = EEXIST;
            fail("path");
        }
        if (::unlink(path.c_str()) != 0) fail("unlink");
    }
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) fail("socket");
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        fail("bind");
    if (::chmod(path.c_str(), 0666) != 0) fail("chmod");
    if (::listen(fd.get(), SOMAXCONN) != 0) fail("listen");
    return fd;
}

namespace {

// How long the accept loop rests after the descriptors ran out, unless a session ends first.
constexpr int kBackOffMilliseconds = 250;

bool outOfResources(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

void signal(int eventFd) {
    const std::uint64_t one = 1;
    // A full counter still wakes the reader; nothing else can fail here.
    [[maybe_unused]] const auto written = ::write(eventFd, &one, sizeof one);
}

void drain(int eventFd) {
    std::uint64_t count = 0;
    [[maybe_unused]] const auto read = ::read(eventFd, &count, sizeof count);
}

struct RunningSession {
    uid_t uid = 0;
    std::atomic<bool> done{false};
    std::jthread thread;
};

}  // namespace

void ServiceListener::run(int listeningFd, std::stop_token stop,
                          const std::function<bool()>& keepAccepting) {
    run(listeningFd, std::move(stop), [&keepAccepting]() -> std::shared_ptr<void> {
        if (keepAccepting && !keepAccepting()) return nullptr;
        return std::make_shared<int>(0);
    });
}

void ServiceListener::run(int listeningFd, std::stop_token stop, const Gate& gate) {
    // One descriptor wakes the loop for a stop and for every session that ends, so the loop
    // sleeps in poll until there is something to do.
    const UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake.valid()) fail("eventfd");
    const std::stop_callback wakeOnStop(stop, [fd = wake.get()] { signal(fd); });
    // Held back so that a connection can still be taken and closed at the descriptor limit: a
    // pending connection left in the queue would keep the socket ready and the loop spinning.
    UniqueFd reserve(::open("/dev/null", O_RDONLY | O_CLOEXEC));

    std::stop_source sessionsStop;
    std::list<RunningSession> sessions;
    const auto reap = [&] {
        std::erase_if(sessions, [](RunningSession& session) {
            if (!session.done.load()) return false;
            session.thread.join();
            return true;
        });
    };
    const auto admits = [&](uid_t uid) {
        if (sessions.size() >= limits_.sessions) return false;
        std::size_t sameUser = 0;
        for (const auto& session : sessions) sameUser += session.uid == uid ? 1 : 0;
        return sameUser < limits_.sessionsPerUser;
    };

    bool backingOff = false;
    while (!stop.stop_requested()) {
        reap();
        struct pollfd entries[2] = {{wake.get(), POLLIN, 0}, {listeningFd, POLLIN, 0}};
        const int ready =
            ::poll(entries, backingOff ? 1 : 2, backingOff ? kBackOffMilliseconds : -1);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) {
            backingOff = false;
            continue;
        }
        if (entries[0].revents & POLLIN) {
            drain(wake.get());
            backingOff = false;
            continue;
        }
        if (!(entries[1].revents & POLLIN)) continue;

        const std::shared_ptr<void> hold = gate ? gate() : std::make_shared<int>(0);
        if (!hold) break;
        UniqueFd connection(::accept4(listeningFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!connection.valid()) {
            if (!outOfResources(errno)) continue;
            if (reserve.valid()) {
                reserve.reset();
                UniqueFd refused(::accept4(listeningFd, nullptr, nullptr, SOCK_CLOEXEC));
                refused.reset();
                reserve.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
            }
            backingOff = true;
            continue;
        }
        ucred peer{};
        socklen_t size = sizeof peer;
        if (::getsockopt(connection.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
            !admits(peer.uid))
            continue;

        try {
            Session session = acceptor_(std::move(connection));
            if (!session) continue;
            auto& running = sessions.emplace_back();
            running.uid = peer.uid;
            try {
                running.thread =
                    std::jthread([&running, wakeFd = wake.get(), token = sessionsStop.get_token(),
                                  session = std::move(session)]() mutable {
                        try {
                            session(token);
                        } catch (...) {
                            // Only this connection ends; its resources go with the session.
                        }
                        // Its place is free before its connection closes, so that a client
                        // who sees the close and connects again finds it free; the listener's
                        // join waits for the rest.
                        running.done.store(true);
                        signal(wakeFd);
                        session = nullptr;
                    });
            } catch (...) {
                sessions.pop_back();
                throw;
            }
        } catch (...) {
            // No thread or no memory for this connection: it is refused (closed with its
            // session), and the service goes on with the ones it has.
        }
    }
    sessionsStop.request_stop();
    for (auto& session : sessions) session.thread.join();
}

}  // namespace drivlet::platform
