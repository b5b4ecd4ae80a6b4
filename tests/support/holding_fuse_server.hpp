/*
 * Speaks the FUSE kernel protocol from a single thread: serve reads a request from the device and
 * either parks it in held_ or passes it to handle, which works on the files in memory and writes
 * the reply. The test's own thread lets parked requests go, running the same handle code under the
 * same mutex. Files live in two maps, names to node numbers and node numbers to contents, so a
 * name can go away or move while its node stays readable. A kind of request must be put on hold
 * before the operation that sends it.
 */
#pragma once
// A FUSE volume of a test's own with one folder of files kept in memory, whose server answers
// every request as a plain disk would, except the kinds of request it is told to hold: those it
// reads and leaves unanswered until the test lets them go (answerHeld), as a network volume whose
// server stopped midway and came back. A process waiting for a held request cannot be killed out
// of it. Its folder can be listed. Mount it only in a mount namespace of the test's own.

#include <dirent.h>
#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <pthread.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/private_mounts.hpp"

namespace drivlet::testing {

// One object serves one mount: stop sets a flag that is never cleared. Methods whose names end in
// Locked, and handle with its helpers, expect the caller to hold mutex_.
class HoldingFuseServer {
  public:
    // The name of the thread that serves.
    static constexpr const char* threadName = "holding-fuse";

    HoldingFuseServer() = default;
    HoldingFuseServer(const HoldingFuseServer&) = delete;
    HoldingFuseServer& operator=(const HoldingFuseServer&) = delete;
    // Closing the device first fails whatever still waits in the volume; the detaching unmount
    // then succeeds even if a process has the folder in use. An empty folder_ means that nothing
    // was mounted.
    ~HoldingFuseServer() {
        stop();
        if (!folder_.empty()) ::umount2(folder_.c_str(), MNT_DETACH);
    }

    // Mounts the volume at `folder` and starts serving it; false (errno set) when it cannot.
    bool mount(const std::string& folder) {
        // Non-blocking, so that a read that finds nothing returns to the loop in serve, where the
        // stop flag is checked.
        device_ = mountFuseDevice(folder, "//alice@fileserver/Media", O_NONBLOCK);
        if (device_ < 0) return false;
        folder_ = folder;
        thread_ = std::thread([this] { serve(); });
        // So that a test can tell its servers from the threads of what it tests.
        ::pthread_setname_np(thread_.native_handle(), threadName);
        return true;
    }

    // Requests of the kind `opcode` (FUSE_RENAME, FUSE_FSYNC, ...) are held from now on; each
    // held one is answered with `error` (0 or an errno) once let go.
    void hold(std::uint32_t opcode, int error = 0) {
        // The error is looked up when the request is let go, so a second call for the same kind
        // also changes the outcome of requests already held.
        const std::lock_guard lock(mutex_);
        holding_[opcode] = error;
    }
    // Answers every held request and holds no more.
    void answerHeld() {
        const std::lock_guard lock(mutex_);
        answerHeldLocked();
    }
    // Answers every held request, as answerHeld does, and puts the file `name` before the next
    // request is read: another writer that replaces a file right after the volume answered.
    void answerHeldThenPut(const std::string& name, const std::string& contents) {
        // One lock spans both steps. serve needs it before it handles a request, so none can be
        // handled between the answers and the new file.
        const std::lock_guard lock(mutex_);
        answerHeldLocked();
        putFileLocked(name, contents);
    }
    // Carries out every held request without answering it, and holds no more: a server that did
    // the work and stopped before it could say so (stop() it next).
    void carryOutHeldUnanswered() {
        const std::lock_guard lock(mutex_);
        // handle changes the files as usual while answer returns early. The errors given to hold
        // play no part here, and the callers keep waiting until stop closes the device.
        silent_ = true;
        for (const Request& request : held_) handle(request);
        silent_ = false;
        held_.clear();
        holding_.clear();
    }
    // The requests held so far (answered or not).
    int requestsHeld() const { return heldCount_.load(); }

    // The files of the folder: name and contents.
    std::map<std::string, std::string> files() const {
        const std::lock_guard lock(mutex_);
        std::map<std::string, std::string> named;
        for (const auto& [name, node] : names_) named[name] = nodes_.at(node).contents;
        return named;
    }
    void putFile(const std::string& name, const std::string& contents) {
        const std::lock_guard lock(mutex_);
        putFileLocked(name, contents);
    }

    // Ends the connection: whatever waits in the volume ends.
    void stop() {
        // The exchange lets only one call go on to join and close. The thread is joined before the
        // device is closed, so it never polls a closed or reused descriptor; an idle loop notices
        // the flag within about 20 ms.
        if (device_ < 0 || stopping_.exchange(true)) return;
        thread_.join();
        ::close(device_);
    }

  private:
    // The mode includes the file type bits, not just the permissions.
    struct Node {
        std::uint32_t mode = 0;
        std::string contents;
    };
    struct Request {
        fuse_in_header header{};
        std::vector<char> body;
    };

    void answerHeldLocked() {
        // Both containers are emptied before the first answer, so the holds are over by then. The
        // explicit clear is needed because a moved-from container has no guaranteed contents.
        std::vector<Request> held = std::move(held_);
        held_.clear();
        std::map<std::uint32_t, int> errors = std::move(holding_);
        holding_.clear();
        for (const Request& request : held) {
            // The kind is found here because holding_ and held_ are only ever emptied together.
            const int error = errors[request.header.opcode];
            if (error != 0) {
                // A request let go with an error is not carried out: a rename held with EIO leaves
                // both names as they were.
                answer(request.header, -error, nullptr, 0);
            } else {
                handle(request);
            }
        }
    }
    // An existing name is pointed at a new node, as when a file is replaced by rename. Whoever has
    // the old file open goes on reading the old contents.
    void putFileLocked(const std::string& name, const std::string& contents) {
        const std::uint64_t node = nextNode_++;
        nodes_[node] = Node{S_IFREG | 0644, contents};
        names_[name] = node;
    }

    void serve() {
        // The kernel refuses a read into a buffer that cannot take its largest request, so this
        // must stay above the max_write announced in FUSE_INIT plus the headers.
        std::vector<char> buffer(FUSE_MIN_READ_BUFFER + (1 << 20));
        while (!stopping_) {
            // The 20 ms limit is what lets the loop see stopping_ when no request arrives.
            pollfd watched{device_, POLLIN, 0};
            if (::poll(&watched, 1, 20) <= 0) continue;
            const ssize_t read = ::read(device_, buffer.data(), buffer.size());
            if (read < static_cast<ssize_t>(sizeof(fuse_in_header))) continue;
            Request request;
            std::memcpy(&request.header, buffer.data(), sizeof request.header);
            request.body.assign(buffer.data() + sizeof request.header, buffer.data() + read);
            const std::uint32_t opcode = request.header.opcode;
            // Forget messages take no reply, and nodes are kept anyway. Ignoring an interrupt is
            // what leaves a process waiting on its held request.
            if (opcode == FUSE_INTERRUPT || opcode == FUSE_FORGET || opcode == FUSE_BATCH_FORGET)
                continue;
            // Taken only after the read, so an idle server does not block the test's calls.
            const std::lock_guard lock(mutex_);
            if (holding_.contains(opcode)) {
                held_.push_back(std::move(request));
                // Only ever goes up: two requests held and answered, then a third held, gives 3.
                ++heldCount_;
                continue;
            }
            handle(request);
        }
    }

    void answer(const fuse_in_header& in, int error, const void* body, std::size_t size) {
        if (silent_) return;
        // The kernel expects a reply in a single write, so header and body are joined first. An
        // open reply is 16 bytes of header and 16 of body, and len says 32.
        std::vector<char> out(sizeof(fuse_out_header) + (error == 0 ? size : 0));
        fuse_out_header header{};
        header.len = static_cast<std::uint32_t>(out.size());
        header.error = error;
        // The kernel matches a reply to its request by this number alone, which is why held
        // requests can be answered late and in another order.
        header.unique = in.unique;
        std::memcpy(out.data(), &header, sizeof header);
        if (error == 0 && size > 0) std::memcpy(out.data() + sizeof header, body, size);
        [[maybe_unused]] const ssize_t written = ::write(device_, out.data(), out.size());
    }
    template <class T>
    void answer(const fuse_in_header& in, const T& body) {
        answer(in, 0, &body, sizeof body);
    }
    // Takes a positive errno; the protocol wants it negated.
    void fail(const fuse_in_header& in, int error) { answer(in, -error, nullptr, 0); }

    fuse_attr attributes(std::uint64_t node) const {
        fuse_attr attr{};
        attr.ino = node;
        if (node == FUSE_ROOT_ID) {
            attr.mode = S_IFDIR | 0755;
            attr.nlink = 2;
        } else {
            // Throws for an unknown node, so callers check with known or take the number from
            // names_.
            const Node& file = nodes_.at(node);
            attr.mode = file.mode;
            attr.nlink = 1;
            attr.size = file.contents.size();
        }
        attr.blksize = 4096;
        return attr;
    }
    fuse_entry_out entry(std::uint64_t node) const {
        // The validity times stay zero, so the kernel does not rely on cached names and attributes
        // and asks again. That makes a file put by the test visible at once.
        fuse_entry_out out{};
        out.nodeid = node;
        out.attr = attributes(node);
        return out;
    }
    bool known(std::uint64_t node) const { return node == FUSE_ROOT_ID || nodes_.contains(node); }

    // Each path through the switch answers exactly once; a request without an answer would leave
    // its caller waiting. Bodies start with a fixed structure, a name or both, and the structures
    // are copied out because the bytes need not be aligned for them.
    void handle(const Request& request) {
        const fuse_in_header& in = request.header;
        const char* body = request.body.data();
        switch (in.opcode) {
            case FUSE_INIT: {
                fuse_init_in init{};
                std::memcpy(&init, body, sizeof init);
                fuse_init_out out{};
                out.major = FUSE_KERNEL_VERSION;
                // The lower of both minor versions is used: 31 from the kernel and 38 in the
                // header gives 31. The flags stay zero, so optional features are off and
                // truncation on open arrives as a separate FUSE_SETATTR.
                out.minor = std::min<std::uint32_t>(init.minor, FUSE_KERNEL_MINOR_VERSION);
                out.max_write = 1 << 16;
                out.max_readahead = init.max_readahead;
                answer(in, out);
                return;
            }
            case FUSE_LOOKUP: {
                const auto found = names_.find(body);
                if (in.nodeid != FUSE_ROOT_ID || found == names_.end()) return fail(in, ENOENT);
                return answer(in, entry(found->second));
            }
            case FUSE_GETATTR: {
                if (!known(in.nodeid)) return fail(in, ENOENT);
                fuse_attr_out out{};
                out.attr = attributes(in.nodeid);
                return answer(in, out);
            }
            case FUSE_SETATTR: {
                if (!known(in.nodeid) || in.nodeid == FUSE_ROOT_ID) return fail(in, EPERM);
                fuse_setattr_in set{};
                std::memcpy(&set, body, sizeof set);
                Node& node = nodes_[in.nodeid];
                // The file type is put back because only the permission bits are taken: 0600 is
                // stored as 0100600.
                if ((set.valid & FATTR_MODE) != 0) node.mode = S_IFREG | (set.mode & 07777);
                if ((set.valid & FATTR_SIZE) != 0) node.contents.resize(set.size);
                fuse_attr_out out{};
                out.attr = attributes(in.nodeid);
                return answer(in, out);
            }
            case FUSE_CREATE: {
                fuse_create_in create{};
                std::memcpy(&create, body, sizeof create);
                const std::string name = body + sizeof create;
                if (names_.contains(name)) return fail(in, EEXIST);
                const std::uint64_t node = nextNode_++;
                // A mode of 0666 with a umask of 022 becomes 0644. The node must be stored before
                // entry reads its attributes below.
                nodes_[node] = Node{S_IFREG | (create.mode & 07777 & ~create.umask), {}};
                names_[name] = node;
                // The reply to a create is a lookup reply followed directly by an open reply.
                struct {
                    fuse_entry_out entry;
                    fuse_open_out open;
                } out{entry(node), {node, 0, 0}};
                return answer(in, out);
            }
            case FUSE_OPEN: {
                if (!known(in.nodeid)) return fail(in, ENOENT);
                fuse_open_out out{in.nodeid, 0, 0};
                return answer(in, out);
            }
            case FUSE_WRITE: {
                fuse_write_in write{};
                std::memcpy(&write, body, sizeof write);
                // Looked up by node and not by name, so an open file stays writable after it was
                // unlinked or replaced.
                if (!nodes_.contains(in.nodeid)) return fail(in, EBADF);
                std::string& contents = nodes_[in.nodeid].contents;
                // Writing 3 bytes at offset 10 into a 5-byte file grows it to 13, with zeros in
                // bytes 5 to 9.
                if (contents.size() < write.offset + write.size)
                    contents.resize(write.offset + write.size);
                std::memcpy(contents.data() + write.offset, body + sizeof write, write.size);
                fuse_write_out out{write.size, 0};
                return answer(in, out);
            }
            case FUSE_READ: {
                fuse_read_in read{};
                std::memcpy(&read, body, sizeof read);
                if (!nodes_.contains(in.nodeid)) return fail(in, EBADF);
                const std::string& contents = nodes_[in.nodeid].contents;
                // Clamped to the contents: in a 100-byte file, offset 90 gives 10 bytes, and
                // offset 200 gives none, which the reader sees as end of file.
                const std::size_t from = std::min<std::size_t>(read.offset, contents.size());
                const std::size_t count = std::min<std::size_t>(read.size, contents.size() - from);
                return answer(in, 0, contents.data() + from, count);
            }
            case FUSE_UNLINK: {
                const auto found = names_.find(body);
                if (found == names_.end()) return fail(in, ENOENT);
                names_.erase(found);
                return answer(in, 0, nullptr, 0);
            }
            case FUSE_RENAME:
            case FUSE_RENAME2: {
                const std::size_t skip =
                    in.opcode == FUSE_RENAME ? sizeof(fuse_rename_in) : sizeof(fuse_rename2_in);
                const std::string from = body + skip;
                // The two names follow each other, each ended by a zero byte: after "a.part" the
                // new name starts 7 bytes further on.
                const std::string to = body + skip + from.size() + 1;
                const auto found = names_.find(from);
                if (found == names_.end()) return fail(in, ENOENT);
                // Copied before the erase invalidates the iterator. An existing target name is
                // simply pointed at this node.
                const std::uint64_t node = found->second;
                names_.erase(found);
                names_[to] = node;
                return answer(in, 0, nullptr, 0);
            }
            case FUSE_OPENDIR: {
                if (in.nodeid != FUSE_ROOT_ID) return fail(in, ENOTDIR);
                fuse_open_out out{in.nodeid, 0, 0};
                return answer(in, out);
            }
            case FUSE_READDIR: {
                // ".", "..", then the files, from the entry the offset counts to.
                fuse_read_in read{};
                std::memcpy(&read, body, sizeof read);
                std::vector<std::pair<std::string, std::uint64_t>> entries = {{".", FUSE_ROOT_ID},
                                                                              {"..", FUSE_ROOT_ID}};
                for (const auto& [name, node] : names_) entries.emplace_back(name, node);
                std::vector<char> out;
                for (std::size_t index = read.offset; index < entries.size(); ++index) {
                    const auto& [name, node] = entries[index];
                    // Records are padded to 8 bytes: a 5-character name after the 24-byte header
                    // takes 32.
                    const std::size_t size = FUSE_DIRENT_ALIGN(FUSE_NAME_OFFSET + name.size());
                    if (out.size() + size > read.size) break;
                    std::vector<char> record(size, '\0');
                    fuse_dirent entry{};
                    entry.ino = node;
                    // The offset to resume from: if a reply ends with the third entry, the kernel
                    // asks next from 3. Past the last entry the reply is empty, which ends the
                    // listing.
                    entry.off = index + 1;
                    entry.namelen = static_cast<std::uint32_t>(name.size());
                    entry.type = node == FUSE_ROOT_ID ? DT_DIR : DT_REG;
                    std::memcpy(record.data(), &entry, FUSE_NAME_OFFSET);
                    std::memcpy(record.data() + FUSE_NAME_OFFSET, name.data(), name.size());
                    out.insert(out.end(), record.begin(), record.end());
                }
                return answer(in, 0, out.data(), out.size());
            }
            // Nothing is kept per open file and the data is already in memory, so success is all
            // there is to report. These kinds can still be held by serve.
            case FUSE_RELEASEDIR:
            case FUSE_FLUSH:
            case FUSE_FSYNC:
            case FUSE_RELEASE:
            case FUSE_ACCESS:
                return answer(in, 0, nullptr, 0);
            default:
                return fail(in, ENOSYS);
        }
    }

    int device_ = -1;
    std::string folder_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    // Guards the holds, the held requests, silent_ and the file maps; stopping_ and heldCount_ are
    // atomic and read without it.
    mutable std::mutex mutex_;
    std::map<std::uint32_t, int> holding_;
    std::vector<Request> held_;
    std::atomic<int> heldCount_{0};
    bool silent_ = false;
    // Entries are never erased, so a node number stays valid for the life of the server.
    std::map<std::uint64_t, Node> nodes_;
    std::map<std::string, std::uint64_t> names_;
    std::uint64_t nextNode_ = FUSE_ROOT_ID + 1;
};

}  // namespace drivlet::testing
