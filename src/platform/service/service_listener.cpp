#include "platform/service/service_listener.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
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
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) fail("mkdir");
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

void ServiceListener::run(int listeningFd, std::stop_token stop,
                          const std::function<bool()>& keepAccepting) {
    std::stop_source connectionsStop;
    std::list<std::jthread> threads;
    std::list<std::shared_ptr<std::atomic<bool>>> finished;
    const auto reap = [&] {
        auto flag = finished.begin();
        for (auto thread = threads.begin(); thread != threads.end();) {
            if ((*flag)->load()) {
                thread->join();
                thread = threads.erase(thread);
                flag = finished.erase(flag);
            } else {
                ++thread;
                ++flag;
            }
        }
    };
    while (!stop.stop_requested()) {
        reap();
        struct pollfd entry {
            listeningFd, POLLIN, 0
        };
        const int ready = ::poll(&entry, 1, 20);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        if (keepAccepting && !keepAccepting()) break;
        UniqueFd connection(::accept4(listeningFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!connection.valid()) continue;
        Session session = acceptor_(std::move(connection));
        if (!session) continue;
        auto done = std::make_shared<std::atomic<bool>>(false);
        finished.push_back(done);
        threads.emplace_back(
            [done, token = connectionsStop.get_token(), session = std::move(session)]() mutable {
                session(token);
                session = nullptr;  // the session's resources go before it reports done
                done->store(true);
            });
    }
    connectionsStop.request_stop();
    for (auto& thread : threads) thread.join();
}

}  // namespace drivlet::platform
