#pragma once
// Asks an application's control server for `status` every 100 ms from a thread of its own, as
// drivlet-cli would, and keeps the longest wait for an answer (a missing answer counts as
// forever) with what that request met, so that a failure says why. stop() runs the main thread's
// events meanwhile, for a server that answers there.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <algorithm>
#include <atomic>
#include <cerrno>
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
                const Ask ask = askOnce();
                lock.lock();
                if (asked_ == 0 || ask.took > longest_) {
                    longest_ = ask.took;
                    longestWhy_ = ask.why;
                }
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
    // What the longest request met: how long its steps took, or the step that failed and why.
    std::string longestWhy() {
        const std::lock_guard lock(mutex_);
        return longestWhy_;
    }
    int asked() {
        const std::lock_guard lock(mutex_);
        return asked_;
    }

  private:
    // One request: how long it waited for its answer (max when none came) and what it met.
    struct Ask {
        Steady::duration took = Steady::duration::max();
        std::string why;
    };

    static long long millisecondsSince(Steady::time_point from) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - from).count();
    }

    Ask askOnce() {
        const Steady::time_point asked = Steady::now();
        const auto failed = [&](const std::string& step, int error) {
            return Ask{Steady::duration::max(), step + ": " + std::strerror(error) + " after " +
                                                    std::to_string(millisecondsSince(asked)) +
                                                    " ms"};
        };
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return failed("socket", errno);
        const Ask ask = converse(fd, asked, failed);
        ::close(fd);
        return ask;
    }

    // Reads up to the answer's line feed, as drivlet-cli does, not up to the end of the
    // connection: the server's end of it may live on a while in a child the application forked
    // meanwhile (a copy of every descriptor, closed only once the child runs), which delays the
    // end but not the answer.
    template <typename Failed>
    Ask converse(int fd, Steady::time_point asked, const Failed& failed) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, socket_.data(),
                    std::min(socket_.size(), sizeof address.sun_path - 1));
        while (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            if (errno != EINTR) return failed("connect", errno);
        }
        const long long connected = millisecondsSince(asked);
        const std::string line = "{\"command\":\"status\",\"schema\":1}\n";
        for (std::size_t sent = 0; sent < line.size();) {
            const ssize_t count = ::write(fd, line.data() + sent, line.size() - sent);
            if (count < 0 && errno == EINTR) continue;
            if (count < 0) return failed("write", errno);
            sent += static_cast<std::size_t>(count);
        }
        const long long written = millisecondsSince(asked);
        const Steady::time_point giveUp = Steady::now() + answerLimit;
        std::string answer;
        while (answer.find('\n') == std::string::npos) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(giveUp - Steady::now()).count();
            pollfd entry{fd, POLLIN, 0};
            const int ready = left <= 0 ? 0 : ::poll(&entry, 1, static_cast<int>(left));
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) return failed("poll", errno);
            if (ready == 0)
                return failed("no answer within " + std::to_string(answerLimit.count()) + " s",
                              ETIMEDOUT);
            char buffer[512];
            const ssize_t read = ::read(fd, buffer, sizeof buffer);
            if (read < 0 && errno == EINTR) continue;
            if (read < 0) return failed("read", errno);
            if (read == 0) {
                return Ask{Steady::duration::max(), "closed without an answer line after " +
                                                        std::to_string(millisecondsSince(asked)) +
                                                        " ms: " + answer};
            }
            answer.append(buffer, static_cast<std::size_t>(read));
        }
        const Steady::duration took = Steady::now() - asked;
        const std::string steps = "connected after " + std::to_string(connected) +
                                  " ms, sent after " + std::to_string(written) +
                                  " ms, answered after " +
                                  std::to_string(millisecondsSince(asked)) + " ms";
        if (answer.find("\"ok\":true") == std::string::npos)
            return Ask{Steady::duration::max(), "not answered ok (" + steps + "): " + answer};
        return Ask{took, "answered (" + steps + ")"};
    }

    // How long a request waits for its answer before it counts as never answered: past every
    // bound the tests set on it, so that a late answer counts as the time it took instead of as
    // forever.
    static constexpr std::chrono::seconds answerLimit{30};

    std::string socket_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::atomic<bool> ended_{false};
    Steady::duration longest_{};
    std::string longestWhy_;
    int asked_ = 0;
    std::thread thread_;
};

}  // namespace drivlet::testing
