#pragma once
// Asks an application's control server for `status` every 100 ms from a thread of its own, as
// drivlet-cli would, and keeps the longest wait for an answer (a missing answer counts as
// forever). stop() runs the main thread's events meanwhile, for a server that answers there.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace drivlet::testing {

class StatusAsker {
  public:
    using Steady = std::chrono::steady_clock;

    explicit StatusAsker(std::string socket) : socket_(std::move(socket)) {
        thread_ = std::thread([this] {
            std::unique_lock lock(mutex_);
            while (!stopping_) {
                lock.unlock();
                const Steady::time_point asked = Steady::now();
                const bool answered = askOnce();
                const Steady::duration took =
                    answered ? Steady::now() - asked : Steady::duration::max();
                lock.lock();
                longest_ = std::max(longest_, took);
                ++asked_;
                wake_.wait_for(lock, std::chrono::milliseconds(100), [&] { return stopping_; });
            }
            ended_ = true;
        });
    }
    ~StatusAsker() { stop(); }

    // Main thread: the request under way is answered there meanwhile.
    void stop() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        while (!ended_) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (thread_.joinable()) thread_.join();
    }
    Steady::duration longest() {
        const std::lock_guard lock(mutex_);
        return longest_;
    }
    int asked() {
        const std::lock_guard lock(mutex_);
        return asked_;
    }

  private:
    bool askOnce() {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, socket_.data(), socket_.size());
        timeval limit{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        bool answered = false;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            const std::string line = "{\"command\":\"status\",\"schema\":1}\n";
            if (::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size())) {
                std::string answer;
                char buffer[512];
                ssize_t read = 0;
                while ((read = ::read(fd, buffer, sizeof buffer)) > 0) answer.append(buffer, read);
                answered = answer.find("\"ok\":true") != std::string::npos;
            }
        }
        ::close(fd);
        return answered;
    }

    std::string socket_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::atomic<bool> ended_{false};
    Steady::duration longest_{};
    int asked_ = 0;
    std::thread thread_;
};

}  // namespace drivlet::testing
