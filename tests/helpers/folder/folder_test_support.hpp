#pragma once
// Shared pieces of the daemon tests: a private temporary folder, an idle queue on virtual time,
// a peer verifier whose answers the test sets, and an in-process daemon on a temporary socket.

#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "helpers/folder/folder_listener.hpp"
#include "helpers/folder/folder_service.hpp"
#include "helpers/folder/idle_monitor.hpp"
#include "helpers/folder/idle_scheduler.hpp"
#include "helpers/folder/peer_verifying.hpp"
#include "platform/service/service_listener.hpp"

namespace drivlet::testing {

// A folder in the temporary folder that every account may enter, removed with everything in it
// at the end.
class TemporaryFolder {
  public:
    TemporaryFolder() {
        std::string pattern = std::filesystem::temp_directory_path() / "drivlet-folder-test-XXXXXX";
        path_ = ::mkdtemp(pattern.data());
        ::chmod(path_.c_str(), 0755);
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// Jobs run only when the test moves virtual time forward.
class FakeIdleScheduler : public IdleScheduler {
  public:
    double now() override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    void after(double delay, std::function<void()> job) override {
        std::lock_guard lock(mutex_);
        jobs_.emplace(now_ + (delay > 0 ? delay : 0), std::move(job));
    }
    // Runs every job due up to now + seconds, in deadline order, with the clock at its deadline.
    void advance(double seconds) {
        std::unique_lock lock(mutex_);
        const double end = now_ + seconds;
        while (!jobs_.empty() && jobs_.begin()->first <= end) {
            now_ = std::max(now_, jobs_.begin()->first);
            auto job = std::move(jobs_.begin()->second);
            jobs_.erase(jobs_.begin());
            lock.unlock();
            job();
            lock.lock();
        }
        now_ = end;
    }
    std::size_t pending() {
        std::lock_guard lock(mutex_);
        return jobs_.size();
    }

  private:
    std::mutex mutex_;
    double now_ = 1000.0;
    std::multimap<double, std::function<void()>> jobs_;
};

class SettableVerifier : public PeerVerifying {
  public:
    bool isTrustedPeer(const platform::PeerCredentials&) const override {
        std::function<void()> hook;
        {
            std::lock_guard lock(hookMutex_);
            hook = std::exchange(beforeNextTrustCheck_, nullptr);
        }
        if (hook) hook();
        return trusted;
    }
    bool isVerifiedCaller(const platform::PeerCredentials&) const override {
        // A budget of n answers "verified" n more times, then "unverified"; -1 means always.
        int left = verifiedBudget.load();
        while (left > 0 && !verifiedBudget.compare_exchange_weak(left, left - 1)) {
        }
        return verified && left != 0;
    }
    // Runs once, inside the next peer check (on the thread that makes it).
    void beforeNextTrustCheck(std::function<void()> hook) {
        std::lock_guard lock(hookMutex_);
        beforeNextTrustCheck_ = std::move(hook);
    }
    std::atomic<bool> trusted{true};
    std::atomic<bool> verified{true};
    mutable std::atomic<int> verifiedBudget{-1};

  private:
    mutable std::mutex hookMutex_;
    mutable std::function<void()> beforeNextTrustCheck_;
};

// The daemon's library code serving a temporary socket, with a temporary base folder in place
// of /Volumes and an injected verifier. The socket's folder is root-owned and closed, as the
// client requires. As in the daemon, the idle exit stops the listener.
class InProcessDaemon {
  public:
    explicit InProcessDaemon(const PeerVerifying* verifier = nullptr,
                             double requestDeadline = kFolderRequestDeadline,
                             std::optional<uid_t> firstRegularUid = std::nullopt)
        : verifier_(verifier ? *verifier : ownVerifier),
          service_(settingsFor(folder_ / "base", firstRegularUid)),
          monitor_(
              scheduler, [this](std::string_view line) { logged.push_back(std::string(line)); },
              [this] {
                  exited = true;
                  stop_.request_stop();
              }),
          listener_(service_, verifier_, monitor_, requestDeadline) {
        ::mkdir(basePath().c_str(), 0755);
        socket_ = platform::bindServiceSocket(socketPath());
        monitor_.start();
        thread_ = std::jthread([this, token = stop_.get_token()] {
            platform::ServiceListener([this](platform::UniqueFd fd) {
                return listener_.accept(std::move(fd));
            }).run(socket_.get(), token, [this] { return listener_.holdForAcceptance(); });
        });
    }
    ~InProcessDaemon() {
        stop_.request_stop();
        thread_.join();
    }

    std::string basePath() const { return folder_ / "base"; }
    std::string socketPath() const { return folder_ / "run/helper"; }
    std::string folder(const std::string& name) const { return basePath() + "/" + name; }

    SettableVerifier ownVerifier;
    FakeIdleScheduler scheduler;
    std::vector<std::string> logged;
    std::atomic<bool> exited{false};

  private:
    static FolderServiceSettings settingsFor(const std::string& base,
                                             std::optional<uid_t> firstRegularUid) {
        FolderServiceSettings settings;
        settings.basePath = base;
        settings.recordFolder = std::filesystem::path(base).parent_path() / "record";
        if (firstRegularUid) settings.firstRegularUid = *firstRegularUid;
        return settings;
    }

    TemporaryFolder folder_;
    const PeerVerifying& verifier_;
    FolderService service_;
    IdleMonitor monitor_;
    FolderListener listener_;
    platform::UniqueFd socket_;
    std::stop_source stop_;
    std::jthread thread_;
};

// A blocking connection to the socket; invalid when the connect fails.
inline platform::UniqueFd connectTo(const std::string& socketPath) {
    platform::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return {};
    return fd;
}

// Sends raw bytes and returns what came back before the daemon closed the connection.
inline std::string rawAsk(const std::string& socketPath, const std::string& bytes,
                          int seconds = 5) {
    const platform::UniqueFd fd = connectTo(socketPath);
    if (!fd.valid()) return "connect failed";
    const timeval timeout{seconds, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (::send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0) return "send failed";
    ::shutdown(fd.get(), SHUT_WR);
    std::string received;
    char buffer[512];
    ssize_t count;
    while ((count = ::recv(fd.get(), buffer, sizeof buffer, 0)) > 0) received.append(buffer, count);
    // A reset (the daemon closed with the request unread) is a close without a reply too.
    return count < 0 && errno != ECONNRESET ? "timed out" : received;
}

// Runs `body` in a child process once `prepare` (system calls only) succeeded there; returns the
// child's exit status (`failedPreparing` when `prepare` failed, -1 when it did not exit normally).
inline int inChild(const std::function<bool()>& prepare, int failedPreparing,
                   const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (!prepare()) ::_exit(failedPreparing);
        // The child must never return into the test runner.
        int status = failedPreparing + 1;
        try {
            status = body();
        } catch (...) {
        }
        ::_exit(status);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Runs `body` in a child process that first switches to the given user and group.
inline int runAsUser(uid_t uid, gid_t gid, const std::function<int()>& body) {
    return inChild(
        [&] {
            return ::setgroups(0, nullptr) == 0 && ::setresgid(gid, gid, gid) == 0 &&
                   ::setresuid(uid, uid, uid) == 0;
        },
        100, body);
}

// Runs `body` in a child process with a private mount namespace.
inline int inPrivateMountNamespace(const std::function<int()>& body) {
    return inChild(
        [] {
            return ::unshare(CLONE_NEWNS) == 0 &&
                   ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        },
        90, body);
}

}  // namespace drivlet::testing
