#pragma once
// FUSE volumes of a test's own whose server takes every request and never answers it: it answers
// the kernel's opening handshake, then reads each request off the device and keeps silent. A
// process waiting for such a request cannot be killed out of it (the kernel has handed the request
// to the server and waits for the answer), as with a network volume whose server stopped midway.
// Stopping the server closes the devices: the connections end, and every wait with them, and the
// volumes stay mounted, dead, as after a server's death. The server's end unmounts them, so that
// their folders can go. Mount them only in a mount namespace of the test's own.

#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/private_mounts.hpp"

namespace drivlet::testing {

class SilentFuseServer {
  public:
    SilentFuseServer() : thread_([this] { serve(); }) {}
    SilentFuseServer(const SilentFuseServer&) = delete;
    SilentFuseServer& operator=(const SilentFuseServer&) = delete;
    // The volumes go with the server, so that their folders can go.
    ~SilentFuseServer() {
        stop();
        for (const auto& [device, folder] : folders_) ::umount2(folder.c_str(), MNT_DETACH);
    }

    // Mounts one more volume at `folder`, owned by `owner` and `group` (this process's unless
    // given); false (errno set) when it cannot.
    bool mount(const std::string& folder, uid_t owner = ::getuid(), gid_t group = ::getgid()) {
        const int device =
            mountFuseDevice(folder, "//alice@fileserver/Media", O_NONBLOCK, owner, group);
        if (device < 0) return false;
        const std::lock_guard lock(mutex_);
        devices_.push_back(device);
        folders_[device] = folder;
        return true;
    }

    // The requests read and left unanswered so far (not counting what the kernel sends that
    // takes no answer: the interruption of a killed caller, forgotten names).
    int requestsHeld() const { return held_.load(); }
    // Those of the volume at `folder`.
    int requestsHeldAt(const std::string& folder) const {
        const std::lock_guard lock(mutex_);
        const auto found = heldAt_.find(folder);
        return found == heldAt_.end() ? 0 : found->second;
    }

    // The processes that made them (the kernel names each request's thread; a thread waiting for
    // its answer is there to be asked which process it belongs to).
    std::set<pid_t> requesters() const {
        const std::lock_guard lock(mutex_);
        return requesters_;
    }

    // Ends every connection: whatever waits in the volumes ends, and the volumes stay mounted,
    // dead, as when their server dies.
    void stop() {
        if (stopping_.exchange(true)) return;
        thread_.join();
        for (const int device : devices_) ::close(device);
        devices_.clear();
    }

  private:
    // The process of a thread (its thread group), or the thread's own number when it cannot be
    // read.
    static pid_t processOf(pid_t thread) {
        std::ifstream status("/proc/" + std::to_string(thread) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.starts_with("Tgid:")) return static_cast<pid_t>(std::stol(line.substr(5)));
        return thread;
    }

    void serve() {
        std::vector<char> buffer(FUSE_MIN_READ_BUFFER + (1 << 20));
        while (!stopping_) {
            std::vector<pollfd> watched;
            {
                const std::lock_guard lock(mutex_);
                for (const int device : devices_) watched.push_back(pollfd{device, POLLIN, 0});
            }
            if (watched.empty()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            if (::poll(watched.data(), watched.size(), 20) <= 0) continue;
            for (const pollfd& one : watched) {
                if ((one.revents & POLLIN) == 0) continue;
                const ssize_t read = ::read(one.fd, buffer.data(), buffer.size());
                if (read < static_cast<ssize_t>(sizeof(fuse_in_header))) continue;
                fuse_in_header in{};
                std::memcpy(&in, buffer.data(), sizeof in);
                if (in.opcode == FUSE_INTERRUPT || in.opcode == FUSE_FORGET ||
                    in.opcode == FUSE_BATCH_FORGET)
                    continue;
                if (in.opcode != FUSE_INIT) {
                    const pid_t process = processOf(static_cast<pid_t>(in.pid));
                    {
                        const std::lock_guard lock(mutex_);
                        requesters_.insert(process);
                    }
                    ++held_;
                    const std::lock_guard lock(mutex_);
                    ++heldAt_[folders_[one.fd]];
                    continue;
                }
                fuse_init_in request{};
                std::memcpy(&request, buffer.data() + sizeof in, sizeof request);
                struct {
                    fuse_out_header header;
                    fuse_init_out body;
                } answer{};
                answer.header.len = sizeof answer;
                answer.header.unique = in.unique;
                answer.body.major = FUSE_KERNEL_VERSION;
                answer.body.minor =
                    std::min<std::uint32_t>(request.minor, FUSE_KERNEL_MINOR_VERSION);
                answer.body.max_write = 4096;
                answer.body.max_readahead = request.max_readahead;
                [[maybe_unused]] const ssize_t written = ::write(one.fd, &answer, sizeof answer);
            }
        }
    }

    mutable std::mutex mutex_;
    std::vector<int> devices_;
    std::map<int, std::string> folders_;
    std::map<std::string, int> heldAt_;
    std::set<pid_t> requesters_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> held_{0};
    std::thread thread_;
};

}  // namespace drivlet::testing
