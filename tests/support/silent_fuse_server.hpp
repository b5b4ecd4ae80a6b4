#pragma once
// FUSE volumes of a test's own whose server takes every request and never answers it: it answers
// the kernel's opening handshake, then reads each request off the device and keeps silent. A
// process waiting for such a request cannot be killed out of it (the kernel has handed the request
// to the server and waits for the answer), as with a network volume whose server stopped midway.
// Stopping the server closes the devices: the connections end, and every wait with them, and the
// volumes stay mounted, dead, as after a server's death. The server's end unmounts them, so that
// their folders can go. Mount them only in a mount namespace of the test's own.
//
// Told to (answerAfter), it answers instead, each request a given time after it read it (a slow
// server that answers), as a volume whose root holds the folders and files given (addFolder,
// addFile: a file's data are those of a file of the test's own); told to fall silent again
// (silence), it holds every request from then on.

#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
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

    // From now on every request is answered `delay` after it was read.
    void answerAfter(std::chrono::milliseconds delay) {
        delay_ = delay.count();
        answering_ = true;
    }
    // From now on every request is held and never answered.
    void silence() { answering_ = false; }
    // As answerAfter, and every request held so far is answered too, `delay` from now: the
    // server was only slow.
    void answerEverythingAfter(std::chrono::milliseconds delay) {
        const std::lock_guard lock(mutex_);
        delay_ = delay.count();
        answering_ = true;
        for (Held& held : heldRequests_)
            replies_.push_back({std::chrono::steady_clock::now() + delay, held.device,
                                answerTo(held.header, held.body.data(), held.body.size())});
        heldRequests_.clear();
    }
    // A folder, or a file whose data are those of the file at `backing`, at each volume's root.
    void addFolder(const std::string& name) { addEntry(name, -1); }
    void addFile(const std::string& name, const std::string& backing) {
        addEntry(name, ::open(backing.c_str(), O_RDWR | O_CLOEXEC));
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

    // The requests read at the volume at `folder`, answered or not (the opening handshake aside).
    int requestsReadAt(const std::string& folder) const {
        const std::lock_guard lock(mutex_);
        const auto found = readAt_.find(folder);
        return found == readAt_.end() ? 0 : found->second;
    }

    // The kinds of the requests read at the volume at `folder` (FUSE_LOOKUP, FUSE_CREATE…), each
    // as often as it was read.
    std::multiset<std::uint32_t> opcodesReadAt(const std::string& folder) const {
        const std::lock_guard lock(mutex_);
        const auto found = opcodesAt_.find(folder);
        return found == opcodesAt_.end() ? std::multiset<std::uint32_t>{} : found->second;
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
        for (const Entry& entry : entries_)
            if (entry.data >= 0) ::close(entry.data);
        entries_.clear();
    }

  private:
    // An entry at the root: node ID its index + 2 (the root is 1); a folder has no data.
    struct Entry {
        std::string name;
        int data = -1;
    };
    struct Reply {
        std::chrono::steady_clock::time_point due;
        int device;
        std::vector<char> bytes;
    };
    struct Held {
        int device;
        fuse_in_header header;
        std::vector<char> body;
    };

    void addEntry(const std::string& name, int data) {
        const std::lock_guard lock(mutex_);
        entries_.push_back({name, data});
    }

    fuse_attr attributesOf(std::uint64_t node) const {
        fuse_attr attr{};
        attr.ino = node;
        attr.uid = ::getuid();
        attr.gid = ::getgid();
        attr.blksize = 4096;
        attr.mode = S_IFDIR | 0755;
        attr.nlink = 2;
        if (node >= 2 && node - 2 < entries_.size() && entries_[node - 2].data >= 0) {
            struct stat status {};
            ::fstat(entries_[node - 2].data, &status);
            attr.mode = S_IFREG | 0644;
            attr.nlink = 1;
            attr.size = static_cast<std::uint64_t>(status.st_size);
            attr.blocks = (attr.size + 511) / 512;
        }
        return attr;
    }

    // The answer to one request, as a volume of the entries answers it. Under the lock.
    std::vector<char> answerTo(const fuse_in_header& in, const char* body, std::size_t size) {
        std::vector<char> payload;
        int error = 0;
        const auto put = [&payload](const auto& value) {
            const char* bytes = reinterpret_cast<const char*>(&value);
            payload.insert(payload.end(), bytes, bytes + sizeof value);
        };
        switch (in.opcode) {
            case FUSE_LOOKUP: {
                const std::string name(body, strnlen(body, size));
                error = ENOENT;
                for (std::size_t index = 0; in.nodeid == 1 && index < entries_.size(); ++index) {
                    if (entries_[index].name != name) continue;
                    fuse_entry_out entry{};
                    entry.nodeid = index + 2;
                    entry.entry_valid = entry.attr_valid = 3600;
                    entry.attr = attributesOf(entry.nodeid);
                    put(entry);
                    error = 0;
                }
                break;
            }
            case FUSE_GETATTR: {
                fuse_attr_out out{};
                out.attr_valid = 3600;
                out.attr = attributesOf(in.nodeid);
                put(out);
                break;
            }
            case FUSE_STATFS: {
                fuse_statfs_out out{};
                out.st.blocks = out.st.bfree = out.st.bavail = 1 << 20;
                out.st.files = out.st.ffree = 1 << 20;
                out.st.bsize = out.st.frsize = 4096;
                out.st.namelen = 255;
                put(out);
                break;
            }
            case FUSE_OPEN:
            case FUSE_OPENDIR: {
                fuse_open_out out{};
                out.fh = in.nodeid;
                put(out);
                break;
            }
            case FUSE_READ: {
                fuse_read_in read{};
                std::memcpy(&read, body, std::min(size, sizeof read));
                const std::uint64_t node = read.fh;
                if (node < 2 || node - 2 >= entries_.size() || entries_[node - 2].data < 0) {
                    error = EIO;
                    break;
                }
                payload.resize(read.size);
                const ssize_t got = ::pread(entries_[node - 2].data, payload.data(), read.size,
                                            static_cast<off_t>(read.offset));
                payload.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
                break;
            }
            case FUSE_WRITE: {
                fuse_write_in write{};
                std::memcpy(&write, body, std::min(size, sizeof write));
                const std::uint64_t node = write.fh;
                if (node < 2 || node - 2 >= entries_.size() || entries_[node - 2].data < 0 ||
                    size < sizeof write + write.size) {
                    error = EIO;
                    break;
                }
                const ssize_t wrote = ::pwrite(entries_[node - 2].data, body + sizeof write,
                                               write.size, static_cast<off_t>(write.offset));
                fuse_write_out out{};
                out.size = wrote > 0 ? static_cast<std::uint32_t>(wrote) : 0;
                put(out);
                break;
            }
            case FUSE_READDIR:
            case FUSE_RELEASE:
            case FUSE_RELEASEDIR:
            case FUSE_FLUSH:
            case FUSE_FSYNC:
            case FUSE_FSYNCDIR:
                break;
            case FUSE_GETXATTR:
                error = ENODATA;
                break;
            default:
                error = ENOSYS;
        }
        fuse_out_header header{};
        header.len = static_cast<std::uint32_t>(sizeof header + (error ? 0 : payload.size()));
        header.error = -error;
        header.unique = in.unique;
        std::vector<char> reply(header.len);
        std::memcpy(reply.data(), &header, sizeof header);
        if (!error && !payload.empty())
            std::memcpy(reply.data() + sizeof header, payload.data(), payload.size());
        return reply;
    }

    // Sends the replies that are due; the milliseconds until the next one (20 at most).
    int sendDue() {
        const std::lock_guard lock(mutex_);
        const auto now = std::chrono::steady_clock::now();
        int wait = 20;
        while (!replies_.empty() && replies_.front().due <= now) {
            const Reply& reply = replies_.front();
            [[maybe_unused]] const ssize_t written =
                ::write(reply.device, reply.bytes.data(), reply.bytes.size());
            replies_.pop_front();
        }
        if (!replies_.empty())
            wait = static_cast<int>(std::clamp<long long>(
                std::chrono::ceil<std::chrono::milliseconds>(replies_.front().due - now).count(), 1,
                20));
        return wait;
    }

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
            if (::poll(watched.data(), watched.size(), sendDue()) <= 0) {
                sendDue();
                continue;
            }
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
                    const std::lock_guard lock(mutex_);
                    ++readAt_[folders_[one.fd]];
                    opcodesAt_[folders_[one.fd]].insert(in.opcode);
                }
                if (in.opcode != FUSE_INIT && answering_) {
                    const std::lock_guard lock(mutex_);
                    // In the order read: every reply is delayed alike.
                    replies_.push_back({std::chrono::steady_clock::now() +
                                            std::chrono::milliseconds(delay_.load()),
                                        one.fd,
                                        answerTo(in, buffer.data() + sizeof in,
                                                 static_cast<std::size_t>(read) - sizeof in)});
                    continue;
                }
                if (in.opcode != FUSE_INIT) {
                    const pid_t process = processOf(static_cast<pid_t>(in.pid));
                    {
                        const std::lock_guard lock(mutex_);
                        requesters_.insert(process);
                    }
                    ++held_;
                    const std::lock_guard lock(mutex_);
                    ++heldAt_[folders_[one.fd]];
                    heldRequests_.push_back(
                        {one.fd, in,
                         std::vector<char>(buffer.data() + sizeof in, buffer.data() + read)});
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
    std::map<std::string, int> readAt_;
    std::map<std::string, std::multiset<std::uint32_t>> opcodesAt_;
    std::vector<Held> heldRequests_;
    std::set<pid_t> requesters_;
    std::vector<Entry> entries_;
    std::deque<Reply> replies_;  // under the lock
    std::atomic<bool> answering_{false};
    std::atomic<long long> delay_{0};
    std::atomic<bool> stopping_{false};
    std::atomic<int> held_{0};
    std::thread thread_;
};

}  // namespace drivlet::testing
