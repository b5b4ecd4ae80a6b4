#pragma once
// A control server for client tests: a real listening UNIX socket and one thread that accepts
// connections one after another. For each, it reads the request line and hands it to the
// script, which answers on the descriptor however the test needs (or not at all).

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace drivlet::testing {

class ScriptedControlServer {
  public:
    // Called with the connection and the request line (without its line feed); the connection
    // is closed when it returns.
    using Script = std::function<void(int fd, const std::string& request)>;

    ScriptedControlServer(const std::string& path, Script script, int backlog = 16)
        : script_(std::move(script)), stop_(::eventfd(0, EFD_CLOEXEC)) {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (listener_ < 0 || stop_ < 0 ||
            ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, backlog) != 0) {
            ADD_FAILURE() << "could not listen at " << path << ": " << std::strerror(errno);
            return;
        }
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedControlServer() {
        const std::uint64_t one = 1;
        if (stop_ >= 0) (void)!::write(stop_, &one, sizeof one);
        if (thread_.joinable()) thread_.join();
        if (listener_ >= 0) ::close(listener_);
        if (stop_ >= 0) ::close(stop_);
    }
    ScriptedControlServer(const ScriptedControlServer&) = delete;
    ScriptedControlServer& operator=(const ScriptedControlServer&) = delete;

    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

    // Writes every byte, ignoring a peer that has gone.
    static void answer(int fd, const std::string& bytes) {
        std::size_t offset = 0;
        while (offset < bytes.size()) {
            const ssize_t written =
                ::send(fd, bytes.data() + offset, bytes.size() - offset, MSG_NOSIGNAL);
            if (written <= 0) return;
            offset += static_cast<std::size_t>(written);
        }
    }

  private:
    void serve() {
        for (;;) {
            pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents != 0) return;
            const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) continue;
            std::string line;
            char byte;
            while (::recv(connection, &byte, 1, 0) == 1 && byte != '\n') line += byte;
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(line);
            }
            script_(connection, line);
            ::close(connection);
        }
    }

    Script script_;
    int listener_ = -1;
    int stop_ = -1;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
};

}  // namespace drivlet::testing
