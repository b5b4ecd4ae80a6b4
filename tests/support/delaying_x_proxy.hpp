#pragma once
// A display reached through a slow link: an X display of its own number that passes every byte
// on to the display DISPLAY names, and every answer back, each a fixed time after it came (as a
// remote display's link delays them). A program given its name (display()) talks to the real
// server through it. It serves in a thread of its own until it goes.

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace drivlet::testing {

class DelayingXProxy {
  public:
    using Clock = std::chrono::steady_clock;

    explicit DelayingXProxy(std::chrono::milliseconds delay) : delay_(delay) {
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || display[0] != ':') return;
        target_ = std::atoi(display + 1);
        // The first free display number from 100 on.
        for (int number = 100; number < 200 && listening_ < 0; ++number) {
            const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const Address address = displayAddress(number);
            if (::bind(socket, reinterpret_cast<const sockaddr*>(&address.socket), address.size) ==
                    0 &&
                ::listen(socket, 16) == 0) {
                listening_ = socket;
                number_ = number;
            } else {
                ::close(socket);
            }
        }
        wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (listening_ >= 0) thread_ = std::thread([this] { serve(); });
    }
    DelayingXProxy(const DelayingXProxy&) = delete;
    DelayingXProxy& operator=(const DelayingXProxy&) = delete;
    ~DelayingXProxy() {
        if (thread_.joinable()) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof one);
            thread_.join();
        }
        for (const auto& link : links_) link->close();
        if (listening_ >= 0) ::close(listening_);
        if (wake_ >= 0) ::close(wake_);
    }

    // The display's name (":N"); empty when it could not be made.
    std::string display() const { return number_ < 0 ? "" : ":" + std::to_string(number_); }
    // The connections made to it so far.
    int connections() const { return connections_; }

  private:
    // Where the X server of display `number` listens: the abstract name its clients try first,
    // as long as the name (no more: an abstract name's length is part of it).
    struct Address {
        sockaddr_un socket{};
        socklen_t size = 0;
    };
    static Address displayAddress(int number) {
        Address address;
        address.socket.sun_family = AF_UNIX;
        const std::string name = "/tmp/.X11-unix/X" + std::to_string(number);
        std::memcpy(address.socket.sun_path + 1, name.data(), name.size());
        address.size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        return address;
    }

    // What came in one read: its bytes and the descriptors passed with them (the X server hands
    // some answers' shared memory over as descriptors, and takes some so).
    struct Chunk {
        Clock::time_point due;
        std::string bytes;
        std::vector<int> descriptors;
    };
    // Bytes on their way one way, in the order they came.
    struct Way {
        int from = -1;
        int to = -1;
        std::deque<Chunk> coming;
    };
    struct Link {
        Way up;    // client to server
        Way down;  // server to client
        bool open = true;
        void close() {
            if (!open) return;
            open = false;
            ::close(up.from);
            ::close(up.to);
            for (Way* way : {&up, &down})
                for (const Chunk& chunk : way->coming)
                    for (const int descriptor : chunk.descriptors) ::close(descriptor);
        }
    };

    void accept() {
        const int client = ::accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client < 0) return;
        const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const Address address = displayAddress(target_);
        if (::connect(server, reinterpret_cast<const sockaddr*>(&address.socket), address.size) !=
            0) {
            ::close(server);
            ::close(client);
            return;
        }
        ::fcntl(server, F_SETFL, O_NONBLOCK);
        auto link = std::make_unique<Link>();
        link->up = {client, server, {}};
        link->down = {server, client, {}};
        links_.push_back(std::move(link));
        ++connections_;
    }

    // Reads what came; false once the way has ended.
    bool read(Way& way) {
        char buffer[65536];
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 16)];
        iovec data{buffer, sizeof buffer};
        msghdr message{};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t count = ::recvmsg(way.from, &message, MSG_CMSG_CLOEXEC);
        if (count == 0 || (count < 0 && errno != EAGAIN && errno != EINTR)) return false;
        if (count < 0) return true;
        Chunk chunk{
            Clock::now() + delay_, std::string(buffer, static_cast<std::size_t>(count)), {}};
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
             header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
            const std::size_t passed = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t index = 0; index < passed; ++index) {
                int descriptor = -1;
                std::memcpy(&descriptor, CMSG_DATA(header) + index * sizeof(int), sizeof(int));
                chunk.descriptors.push_back(descriptor);
            }
        }
        way.coming.push_back(std::move(chunk));
        return true;
    }

    // Passes on what is due, its descriptors with its first byte; false once the way has ended.
    bool pass(Way& way, Clock::time_point now) {
        while (!way.coming.empty() && way.coming.front().due <= now) {
            Chunk& chunk = way.coming.front();
            iovec data{chunk.bytes.data(), chunk.bytes.size()};
            msghdr message{};
            message.msg_iov = &data;
            message.msg_iovlen = 1;
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 16)];
            if (!chunk.descriptors.empty()) {
                const std::size_t size = sizeof(int) * chunk.descriptors.size();
                message.msg_control = control;
                message.msg_controllen = CMSG_SPACE(size);
                cmsghdr* header = CMSG_FIRSTHDR(&message);
                header->cmsg_level = SOL_SOCKET;
                header->cmsg_type = SCM_RIGHTS;
                header->cmsg_len = CMSG_LEN(size);
                std::memcpy(CMSG_DATA(header), chunk.descriptors.data(), size);
            }
            const ssize_t count = ::sendmsg(way.to, &message, MSG_NOSIGNAL);
            if (count < 0 && errno == EINTR) continue;
            if (count < 0 && errno == EAGAIN) break;
            if (count <= 0) return false;
            for (const int descriptor : chunk.descriptors) ::close(descriptor);
            chunk.descriptors.clear();
            chunk.bytes.erase(0, static_cast<std::size_t>(count));
            if (chunk.bytes.empty()) way.coming.pop_front();
        }
        return true;
    }

    void serve() {
        for (;;) {
            std::vector<pollfd> watched = {{wake_, POLLIN, 0}, {listening_, POLLIN, 0}};
            const std::size_t watchedLinks = links_.size();
            Clock::time_point next = Clock::now() + std::chrono::seconds(1);
            for (const auto& link : links_) {
                if (!link->open) continue;
                for (Way* way : {&link->up, &link->down}) {
                    // Due already, and waiting for room at the other end.
                    const bool stuck =
                        !way->coming.empty() && way->coming.front().due <= Clock::now();
                    watched.push_back({way->from, POLLIN, 0});
                    watched.push_back({way->to, static_cast<short>(stuck ? POLLOUT : 0), 0});
                    if (!way->coming.empty() && way->coming.front().due < next)
                        next = way->coming.front().due;
                }
            }
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now());
            ::poll(watched.data(), watched.size(),
                   static_cast<int>(std::max<long long>(0, wait.count())));
            if (watched[0].revents != 0) return;
            std::size_t at = 2;
            const Clock::time_point now = Clock::now();
            for (std::size_t index = 0; index < watchedLinks; ++index) {
                Link* link = links_[index].get();
                if (!link->open) continue;
                bool alive = true;
                for (Way* way : {&link->up, &link->down}) {
                    if (watched[at].revents & (POLLIN | POLLHUP | POLLERR))
                        alive = alive && read(*way);
                    at += 2;
                    alive = alive && pass(*way, now);
                }
                if (!alive) link->close();
            }
            if (watched[1].revents & POLLIN) accept();
        }
    }

    std::chrono::milliseconds delay_;
    int target_ = -1;
    int number_ = -1;
    int listening_ = -1;
    int wake_ = -1;
    std::atomic<int> connections_ = 0;
    std::vector<std::unique_ptr<Link>> links_;
    std::thread thread_;
};

}  // namespace drivlet::testing
