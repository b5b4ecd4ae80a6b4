#pragma once
// The FUSE server of the tests: it serves volumes of a test's own, each mounted straight on its
// device as rclone's volume "//alice@fileserver/Media", and decides each request by its policy:
//
// - answer: every request is answered, as a plain disk would, `delay` after it was read (a slow
//   server when the delay is long);
// - hold these: requests of the kinds named (FUSE_RENAME, FUSE_FSYNC…) are read and held until
//   the test lets them go, each then answered with the error named for its kind; the rest are
//   answered;
// - hold all: every request is read and held, never answered, as by a network volume whose
//   server stopped midway: a process waiting for such a request cannot be killed out of it (the
//   kernel has handed the request to the server and waits for the answer);
// - read none: nothing is read off the devices, so that every request waits in the kernel's
//   queue, where a killed caller's request ends.
//
// The opening handshake is answered under every policy but the last. The volume's root holds
// folders, files of the test's own (whose data are a file of the test's) and files kept in
// memory; a file can be made, written, renamed and removed there, and the root listed.
//
// The server serves on a thread of its own, named threadName, or on the calling thread
// (serveHere) as the server of a child process (serveInAChild). Stopping it closes the devices:
// the connections end, and every wait with them, and the volumes stay mounted, dead, as after a
// server's death. The server's end detaches them, so that their folders can go. Mount them only
// in a mount namespace of the test's own.

#include <dirent.h>
#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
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
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/private_mounts.hpp"

namespace drivlet::testing {

class FuseTestServer {
  public:
    enum class Policy { answer, holdThese, holdAll, readNone };
    // Where the requests are read: on a thread of the server's own, or on the thread that calls
    // serveHere.
    enum class Thread { own, caller };
    // The name of the thread that serves.
    static constexpr const char* threadName = "fuse-test-srv";

    // A server of its own thread starts it at once.
    explicit FuseTestServer(Policy policy = Policy::holdAll, Thread thread = Thread::own)
        : policy_(policy), ownThread_(thread == Thread::own) {
        if (!ownThread_) return;
        thread_ = std::thread([this] { loop(-1); });
        ::pthread_setname_np(thread_.native_handle(), threadName);
    }
    FuseTestServer(const FuseTestServer&) = delete;
    FuseTestServer& operator=(const FuseTestServer&) = delete;
    // The volumes go with the server, so that their folders can go.
    ~FuseTestServer() {
        stop();
        for (const std::string& folder : mounted_) ::umount2(folder.c_str(), MNT_DETACH);
    }

    // Mounts one more volume at `folder`, owned by `owner` and `group` (this process's unless
    // given), that other accounts may enter when `othersMayEnter`, and serves it; false (errno
    // set) when it cannot.
    bool mount(const std::string& folder, uid_t owner = ::getuid(), gid_t group = ::getgid(),
               bool othersMayEnter = false) {
        const int device = mountFuseDevice(folder, "//alice@fileserver/Media", O_NONBLOCK, owner,
                                           group, othersMayEnter);
        if (device < 0) return false;
        {
            const std::lock_guard lock(mutex_);
            mounted_.push_back(folder);
        }
        serve(device, folder);
        return true;
    }
    // Serves a volume mounted elsewhere, on `device`, which the server holds from now on;
    // `folder` names it in the counts.
    void serve(int device, const std::string& folder = {}) {
        ::fcntl(device, F_SETFL, ::fcntl(device, F_GETFL) | O_NONBLOCK);
        const std::lock_guard lock(mutex_);
        devices_[device] = folder;
    }

    // The policy from now on. Answering, each request is answered `delay` after it was read.
    void answer(std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
        const std::lock_guard lock(mutex_);
        delay_ = delay;
        holding_.clear();
        policy_ = Policy::answer;
    }
    // Requests of the kind `opcode` are held from now on, besides those named before; each is
    // answered with `error` (0 or an errno) once let go.
    void hold(std::uint32_t opcode, int error = 0) {
        const std::lock_guard lock(mutex_);
        holding_[opcode] = error;
        policy_ = Policy::holdThese;
    }
    void holdAll() { setPolicy(Policy::holdAll); }
    void readNone() { setPolicy(Policy::readNone); }

    // Answers every request held so far, `delay` from now, and answers every request from then
    // on: the server was only slow.
    void answerHeld(std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
        const std::lock_guard lock(mutex_);
        answerHeldLocked(delay);
    }
    // Answers every held request, as answerHeld does, and puts the file `name` before the next
    // request is read: another writer that replaces a file right after the volume answered.
    void answerHeldThenPut(const std::string& name, const std::string& contents) {
        const std::lock_guard lock(mutex_);
        answerHeldLocked(std::chrono::milliseconds(0));
        putFileLocked(name, contents);
    }
    // Carries out every held request without answering it, and holds no more: a server that did
    // the work and stopped before it could say so (stop() it next).
    void carryOutHeldUnanswered() {
        const std::lock_guard lock(mutex_);
        for (const Request& request : held_) handle(request);
        held_.clear();
        holding_.clear();
        policy_ = Policy::answer;
    }

    // A folder of `owner` (this process's user unless given), a file whose data are those of the
    // file at `backing`, or a file kept in memory, at each volume's root. The first two are
    // there for good, and the kernel may keep what it was told of them.
    void addFolder(const std::string& name, uid_t owner = ::getuid()) {
        const std::lock_guard lock(mutex_);
        Node& node = add(name, S_IFDIR | 0755);
        node.owner = owner;
        node.keep = true;
    }
    void addFile(const std::string& name, const std::string& backing) {
        const std::lock_guard lock(mutex_);
        Node& node = add(name, S_IFREG | 0644);
        node.backing = ::open(backing.c_str(), O_RDWR | O_CLOEXEC);
        node.keep = true;
    }
    void putFile(const std::string& name, const std::string& contents) {
        const std::lock_guard lock(mutex_);
        putFileLocked(name, contents);
    }
    // The files kept in memory at the root: name and contents.
    std::map<std::string, std::string> files() const {
        const std::lock_guard lock(mutex_);
        std::map<std::string, std::string> named;
        for (const auto& [name, node] : names_)
            if (S_ISREG(nodes_.at(node).mode) && nodes_.at(node).backing < 0)
                named[name] = nodes_.at(node).contents;
        return named;
    }

    // The requests held so far, let go since or not (not counting what the kernel sends that
    // takes no answer: the interruption of a killed caller, forgotten names).
    int requestsHeld() const { return heldCount_.load(); }
    // Those of the volume at `folder`.
    int requestsHeldAt(const std::string& folder) const { return countAt(heldAt_, folder); }
    // The requests read at the volume at `folder`, answered or not (the opening handshake aside).
    int requestsReadAt(const std::string& folder) const { return countAt(readAt_, folder); }
    // The kinds of the requests read at the volume at `folder`, each as often as it was read.
    std::multiset<std::uint32_t> opcodesReadAt(const std::string& folder) const {
        const std::lock_guard lock(mutex_);
        const auto found = opcodesAt_.find(folder);
        return found == opcodesAt_.end() ? std::multiset<std::uint32_t>{} : found->second;
    }
    // The processes that made the requests held (the kernel names each request's thread; a
    // thread waiting for its answer is there to be asked which process it belongs to).
    std::set<pid_t> requesters() const {
        const std::lock_guard lock(mutex_);
        return requesters_;
    }

    // Serves on the calling thread until every connection has ended (false) or `control` has a
    // byte to read (true; the byte is left there).
    bool serveHere(int control = -1) { return loop(control); }

    // Serves the volumes given so far in a child process of this one, which holds nothing of
    // the test's but their devices, `control` and the descriptors `kept` (killed when this
    // process dies), and exits once every connection has ended. Told by a byte on `control`, it
    // calls `told` and serves no more: unless `told` ends it, it holds the devices, and every
    // request waits unread. The devices are closed here. The child's ID, for the caller to end
    // and reap. Only for a server that serves on the caller's thread, which has none of its own
    // to be copied midway.
    pid_t serveInAChild(int control = -1, const std::function<void()>& told = {},
                        const std::set<int>& kept = {}) {
        const pid_t child = ::fork();
        if (child == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            for (int file = 3; file < 1024; ++file)
                if (file != control && !devices_.contains(file) && !kept.contains(file))
                    ::close(file);
            if (serveHere(control)) {
                if (told) told();
                for (;;) ::pause();
            }
            ::_exit(0);
        }
        const std::lock_guard lock(mutex_);
        for (const auto& [device, folder] : devices_) ::close(device);
        devices_.clear();
        return child;
    }
    // The devices being served (in a child of serveInAChild, to hand one on).
    std::vector<int> devices() const {
        const std::lock_guard lock(mutex_);
        std::vector<int> all;
        for (const auto& [device, folder] : devices_) all.push_back(device);
        return all;
    }

    // Ends every connection: whatever waits in the volumes ends, and the volumes stay mounted,
    // dead, as when their server dies. Any thread may call it, once or more.
    void stop() {
        const std::lock_guard stopping(stopMutex_);
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
        const std::lock_guard lock(mutex_);
        for (const auto& [device, folder] : devices_) ::close(device);
        devices_.clear();
        for (auto& [id, node] : nodes_)
            if (node.backing >= 0) ::close(std::exchange(node.backing, -1));
    }

  private:
    // A name at the root (the root is FUSE_ROOT_ID).
    struct Node {
        std::uint32_t mode = 0;
        uid_t owner = ::getuid();
        std::string contents;
        int backing = -1;
        bool keep = false;
    };
    struct Request {
        int device = -1;
        fuse_in_header header{};
        std::vector<char> body;
    };
    struct Reply {
        std::chrono::steady_clock::time_point due;
        int device;
        std::vector<char> bytes;
    };

    void setPolicy(Policy policy) {
        const std::lock_guard lock(mutex_);
        policy_ = policy;
    }
    int countAt(const std::map<std::string, int>& counts, const std::string& folder) const {
        const std::lock_guard lock(mutex_);
        const auto found = counts.find(folder);
        return found == counts.end() ? 0 : found->second;
    }
    Node& add(const std::string& name, std::uint32_t mode) {
        const std::uint64_t node = nextNode_++;
        names_[name] = node;
        Node& added = nodes_[node];
        added.mode = mode;
        return added;
    }
    void putFileLocked(const std::string& name, const std::string& contents) {
        add(name, S_IFREG | 0644).contents = contents;
    }

    void answerHeldLocked(std::chrono::milliseconds delay) {
        const std::vector<Request> held = std::exchange(held_, {});
        const std::map<std::uint32_t, int> errors = std::exchange(holding_, {});
        for (const Request& request : held) {
            const auto error = errors.find(request.header.opcode);
            sendAfter(delay, request.device,
                      error != errors.end() && error->second != 0
                          ? reply(request.header, error->second, {})
                          : handle(request));
        }
        delay_ = delay;
        policy_ = Policy::answer;
    }

    // Sends a reply now, or `delay` from now, never before a reply queued earlier. Under the lock.
    void sendAfter(std::chrono::milliseconds delay, int device, std::vector<char> bytes) {
        if (delay.count() == 0 && replies_.empty()) {
            send(device, bytes);
            return;
        }
        replies_.push_back({std::chrono::steady_clock::now() + delay, device, std::move(bytes)});
    }

    // The process of a thread (its thread group), or the thread's own number when it cannot be
    // read.
    static pid_t processOf(pid_t thread) {
        std::ifstream status("/proc/" + std::to_string(thread) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.starts_with("Tgid:")) return static_cast<pid_t>(std::stol(line.substr(5)));
        return thread;
    }

    // Sends the replies that are due; the milliseconds until the next one (20 at most).
    int sendDue() {
        const std::lock_guard lock(mutex_);
        const auto now = std::chrono::steady_clock::now();
        while (!replies_.empty() && replies_.front().due <= now) {
            const Reply& due = replies_.front();
            if (devices_.contains(due.device)) [[maybe_unused]]
                const ssize_t written = ::write(due.device, due.bytes.data(), due.bytes.size());
            replies_.pop_front();
        }
        if (replies_.empty()) return 20;
        return static_cast<int>(std::clamp<long long>(
            std::chrono::ceil<std::chrono::milliseconds>(replies_.front().due - now).count(), 1,
            20));
    }

    // The request loop: reads each request off the devices and decides it by the policy, until
    // the server stops, every connection has ended (false) or `control` has a byte (true).
    bool loop(int control) {
        std::vector<char> buffer(FUSE_MIN_READ_BUFFER + (1 << 20));
        std::set<int> ended;
        while (!stopping_) {
            std::vector<pollfd> watched;
            {
                const std::lock_guard lock(mutex_);
                if (!ownThread_ && !devices_.empty() && ended.size() == devices_.size())
                    return false;
                if (policy_ != Policy::readNone)
                    for (const auto& [device, folder] : devices_)
                        if (!ended.contains(device)) watched.push_back(pollfd{device, POLLIN, 0});
            }
            if (control >= 0) watched.push_back(pollfd{control, POLLIN, 0});
            if (watched.empty()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            if (::poll(watched.data(), watched.size(), sendDue()) <= 0) continue;
            // Told to stop serving, it reads no request more, not even one that came before.
            if (control >= 0 && watched.back().revents != 0) return true;
            for (const pollfd& one : watched) {
                if (one.revents == 0 || one.fd == control) continue;
                const ssize_t read = ::read(one.fd, buffer.data(), buffer.size());
                if (read < 0 && (errno == EAGAIN || errno == EINTR || errno == ENOENT)) continue;
                // The connection has ended: unmounted, or aborted.
                if (read < static_cast<ssize_t>(sizeof(fuse_in_header))) {
                    ended.insert(one.fd);
                    continue;
                }
                Request request{one.fd, {}, {}};
                std::memcpy(&request.header, buffer.data(), sizeof request.header);
                request.body.assign(buffer.data() + sizeof request.header, buffer.data() + read);
                take(std::move(request));
            }
        }
        return false;
    }

    // Decides one request by the policy.
    void take(Request request) {
        const std::uint32_t opcode = request.header.opcode;
        if (opcode == FUSE_INTERRUPT || opcode == FUSE_FORGET || opcode == FUSE_BATCH_FORGET)
            return;
        if (opcode == FUSE_INIT) {
            const std::lock_guard lock(mutex_);
            send(request.device, handle(request));
            return;
        }
        bool holds = false;
        {
            const std::lock_guard lock(mutex_);
            const std::string& folder = devices_[request.device];
            ++readAt_[folder];
            opcodesAt_[folder].insert(opcode);
            holds = policy_ == Policy::holdAll ||
                    (policy_ == Policy::holdThese && holding_.contains(opcode));
            if (!holds) {
                // In the order read: every reply is delayed alike.
                sendAfter(delay_, request.device, handle(request));
                return;
            }
        }
        const pid_t process = processOf(static_cast<pid_t>(request.header.pid));
        const std::lock_guard lock(mutex_);
        requesters_.insert(process);
        ++heldAt_[devices_[request.device]];
        held_.push_back(std::move(request));
        ++heldCount_;
    }

    static void send(int device, const std::vector<char>& bytes) {
        [[maybe_unused]] const ssize_t written = ::write(device, bytes.data(), bytes.size());
    }

    // A reply: `error` (an errno) alone, or the payload.
    static std::vector<char> reply(const fuse_in_header& in, int error,
                                   const std::vector<char>& payload) {
        fuse_out_header header{};
        header.len = static_cast<std::uint32_t>(sizeof header + (error ? 0 : payload.size()));
        header.error = -error;
        header.unique = in.unique;
        std::vector<char> bytes(header.len);
        std::memcpy(bytes.data(), &header, sizeof header);
        if (!error && !payload.empty())
            std::memcpy(bytes.data() + sizeof header, payload.data(), payload.size());
        return bytes;
    }
    template <class T>
    static void put(std::vector<char>& payload, const T& value) {
        const char* bytes = reinterpret_cast<const char*>(&value);
        payload.insert(payload.end(), bytes, bytes + sizeof value);
    }

    bool known(std::uint64_t node) const { return node == FUSE_ROOT_ID || nodes_.contains(node); }
    bool isFile(std::uint64_t node) const {
        return node != FUSE_ROOT_ID && nodes_.contains(node) && S_ISREG(nodes_.at(node).mode);
    }
    // How long the kernel may keep what it is told of a node: the root and what is there for good
    // do not change behind its back.
    std::uint64_t keptFor(std::uint64_t node) const {
        return node == FUSE_ROOT_ID || nodes_.at(node).keep ? 3600 : 0;
    }
    fuse_attr attributes(std::uint64_t node) const {
        fuse_attr attr{};
        attr.ino = node;
        attr.uid = ::getuid();
        attr.gid = ::getgid();
        attr.blksize = 4096;
        attr.mode = S_IFDIR | 0755;
        attr.nlink = 2;
        if (node == FUSE_ROOT_ID) return attr;
        const Node& named = nodes_.at(node);
        attr.mode = named.mode;
        attr.uid = attr.gid = named.owner;
        if (S_ISREG(named.mode)) {
            attr.nlink = 1;
            attr.size = named.contents.size();
            if (named.backing >= 0) {
                struct stat status {};
                ::fstat(named.backing, &status);
                attr.size = static_cast<std::uint64_t>(status.st_size);
            }
            attr.blocks = (attr.size + 511) / 512;
        }
        return attr;
    }
    fuse_entry_out entry(std::uint64_t node) const {
        fuse_entry_out out{};
        out.nodeid = node;
        out.entry_valid = out.attr_valid = keptFor(node);
        out.attr = attributes(node);
        return out;
    }

    // What the volume answers to one request. Under the lock.
    std::vector<char> handle(const Request& request) {
        const fuse_in_header& in = request.header;
        const char* body = request.body.data();
        const std::size_t size = request.body.size();
        std::vector<char> out;
        const auto with = [&](const auto& value) {
            put(out, value);
            return reply(in, 0, out);
        };
        const auto fail = [&](int error) { return reply(in, error, {}); };
        const auto nameAt = [&](std::size_t offset) {
            return offset < size ? std::string(body + offset, strnlen(body + offset, size - offset))
                                 : std::string();
        };
        switch (in.opcode) {
            case FUSE_INIT: {
                fuse_init_in init{};
                std::memcpy(&init, body, std::min(size, sizeof init));
                fuse_init_out answer{};
                answer.major = FUSE_KERNEL_VERSION;
                answer.minor = std::min<std::uint32_t>(init.minor, FUSE_KERNEL_MINOR_VERSION);
                answer.max_write = 1 << 16;
                answer.max_readahead = init.max_readahead;
                return with(answer);
            }
            case FUSE_LOOKUP: {
                const auto found = names_.find(nameAt(0));
                if (in.nodeid != FUSE_ROOT_ID || found == names_.end()) return fail(ENOENT);
                return with(entry(found->second));
            }
            case FUSE_GETATTR: {
                if (!known(in.nodeid)) return fail(ENOENT);
                fuse_attr_out answer{};
                answer.attr_valid = keptFor(in.nodeid);
                answer.attr = attributes(in.nodeid);
                return with(answer);
            }
            case FUSE_SETATTR: {
                if (!isFile(in.nodeid)) return fail(EPERM);
                fuse_setattr_in set{};
                std::memcpy(&set, body, std::min(size, sizeof set));
                Node& node = nodes_[in.nodeid];
                if ((set.valid & FATTR_MODE) != 0) node.mode = S_IFREG | (set.mode & 07777);
                if ((set.valid & FATTR_SIZE) != 0) {
                    if (node.backing >= 0) {
                        if (::ftruncate(node.backing, static_cast<off_t>(set.size)) != 0)
                            return fail(EIO);
                    } else {
                        node.contents.resize(set.size);
                    }
                }
                fuse_attr_out answer{};
                answer.attr = attributes(in.nodeid);
                return with(answer);
            }
            case FUSE_CREATE: {
                fuse_create_in create{};
                std::memcpy(&create, body, std::min(size, sizeof create));
                const std::string name = nameAt(sizeof create);
                if (in.nodeid != FUSE_ROOT_ID) return fail(ENOENT);
                if (names_.contains(name)) return fail(EEXIST);
                add(name, S_IFREG | (create.mode & 07777 & ~create.umask));
                const std::uint64_t node = names_.at(name);
                struct {
                    fuse_entry_out entry;
                    fuse_open_out open;
                } answer{entry(node), {node, 0, 0}};
                return with(answer);
            }
            case FUSE_OPEN:
            case FUSE_OPENDIR: {
                if (!known(in.nodeid)) return fail(ENOENT);
                if (in.opcode == FUSE_OPENDIR && isFile(in.nodeid)) return fail(ENOTDIR);
                return with(fuse_open_out{in.nodeid, 0, 0});
            }
            case FUSE_READ: {
                fuse_read_in read{};
                std::memcpy(&read, body, std::min(size, sizeof read));
                if (!isFile(in.nodeid)) return fail(EBADF);
                const Node& node = nodes_.at(in.nodeid);
                if (node.backing >= 0) {
                    out.resize(read.size);
                    const ssize_t got = ::pread(node.backing, out.data(), read.size,
                                                static_cast<off_t>(read.offset));
                    if (got < 0) return fail(EIO);
                    out.resize(static_cast<std::size_t>(got));
                    return reply(in, 0, out);
                }
                const std::size_t from = std::min<std::size_t>(read.offset, node.contents.size());
                const std::size_t count =
                    std::min<std::size_t>(read.size, node.contents.size() - from);
                out.assign(node.contents.data() + from, node.contents.data() + from + count);
                return reply(in, 0, out);
            }
            case FUSE_WRITE: {
                fuse_write_in write{};
                std::memcpy(&write, body, std::min(size, sizeof write));
                if (!isFile(in.nodeid) || size < sizeof write + write.size) return fail(EBADF);
                Node& node = nodes_[in.nodeid];
                fuse_write_out answer{write.size, 0};
                if (node.backing >= 0) {
                    const ssize_t wrote = ::pwrite(node.backing, body + sizeof write, write.size,
                                                   static_cast<off_t>(write.offset));
                    if (wrote < 0) return fail(EIO);
                    answer.size = static_cast<std::uint32_t>(wrote);
                } else {
                    if (node.contents.size() < write.offset + write.size)
                        node.contents.resize(write.offset + write.size);
                    std::memcpy(node.contents.data() + write.offset, body + sizeof write,
                                write.size);
                }
                return with(answer);
            }
            case FUSE_UNLINK: {
                const auto found = names_.find(nameAt(0));
                if (in.nodeid != FUSE_ROOT_ID || found == names_.end()) return fail(ENOENT);
                names_.erase(found);
                return reply(in, 0, {});
            }
            case FUSE_RENAME:
            case FUSE_RENAME2: {
                const std::size_t skip =
                    in.opcode == FUSE_RENAME ? sizeof(fuse_rename_in) : sizeof(fuse_rename2_in);
                const std::string from = nameAt(skip);
                const std::string to = nameAt(skip + from.size() + 1);
                const auto found = names_.find(from);
                if (found == names_.end()) return fail(ENOENT);
                const std::uint64_t node = found->second;
                names_.erase(found);
                names_[to] = node;
                return reply(in, 0, {});
            }
            case FUSE_READDIR: {
                // ".", "..", then the names at the root, from the entry the offset counts to.
                fuse_read_in read{};
                std::memcpy(&read, body, std::min(size, sizeof read));
                if (in.nodeid != FUSE_ROOT_ID) return reply(in, 0, {});
                std::vector<std::pair<std::string, std::uint64_t>> entries = {{".", FUSE_ROOT_ID},
                                                                              {"..", FUSE_ROOT_ID}};
                for (const auto& [name, node] : names_) entries.emplace_back(name, node);
                for (std::size_t index = read.offset; index < entries.size(); ++index) {
                    const auto& [name, node] = entries[index];
                    const std::size_t length = FUSE_DIRENT_ALIGN(FUSE_NAME_OFFSET + name.size());
                    if (out.size() + length > read.size) break;
                    std::vector<char> record(length, '\0');
                    fuse_dirent dirent{};
                    dirent.ino = node;
                    dirent.off = index + 1;
                    dirent.namelen = static_cast<std::uint32_t>(name.size());
                    dirent.type = isFile(node) ? DT_REG : DT_DIR;
                    std::memcpy(record.data(), &dirent, FUSE_NAME_OFFSET);
                    std::memcpy(record.data() + FUSE_NAME_OFFSET, name.data(), name.size());
                    out.insert(out.end(), record.begin(), record.end());
                }
                return reply(in, 0, out);
            }
            case FUSE_STATFS: {
                fuse_statfs_out answer{};
                answer.st.blocks = answer.st.bfree = answer.st.bavail = 1 << 20;
                answer.st.files = answer.st.ffree = 1 << 20;
                answer.st.bsize = answer.st.frsize = 4096;
                answer.st.namelen = 255;
                return with(answer);
            }
            case FUSE_RELEASE:
            case FUSE_RELEASEDIR:
            case FUSE_FLUSH:
            case FUSE_FSYNC:
            case FUSE_FSYNCDIR:
            case FUSE_ACCESS:
                return reply(in, 0, {});
            case FUSE_GETXATTR:
                return fail(ENODATA);
            default:
                return fail(ENOSYS);
        }
    }

    mutable std::mutex mutex_;
    std::mutex stopMutex_;
    Policy policy_;
    bool ownThread_;
    std::chrono::milliseconds delay_{0};
    std::map<std::uint32_t, int> holding_;
    std::map<int, std::string> devices_;  // and the folder of each
    std::vector<std::string> mounted_;
    std::vector<Request> held_;
    std::deque<Reply> replies_;
    std::map<std::string, int> heldAt_;
    std::map<std::string, int> readAt_;
    std::map<std::string, std::multiset<std::uint32_t>> opcodesAt_;
    std::set<pid_t> requesters_;
    std::map<std::uint64_t, Node> nodes_;
    std::map<std::string, std::uint64_t> names_;
    std::uint64_t nextNode_ = FUSE_ROOT_ID + 1;
    std::atomic<int> heldCount_{0};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace drivlet::testing
