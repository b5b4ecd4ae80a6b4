#pragma once
// User-space SMB volumes of a test's own, in a mount namespace of its own (as root): volumes
// whose server is the test itself and never answers, volumes whose server no process can be
// seen holding, volumes that a real server (rclone, from a local folder) serves, and volumes
// whose device the tests' FUSE server answers in a child process, wherever it is handed. Every one
// is named "//alice@fileserver/<name>" of type fuse.rclone, as the SMB route mounts them, and
// belongs to this account.

#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/fuse_test_server.hpp"
#include "support/private_mounts.hpp"

namespace drivlet::testing {

// Sends the FUSE device over the socket with SCM_RIGHTS; whether it went. Safe in a child forked
// from a process with threads.
inline bool sendDevice(int socket, int device) {
    char byte = 0;
    iovec data{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &device, sizeof(int));
    return ::sendmsg(socket, &message, 0) == 1;
}

// Sends the FUSE device over a new pair of sockets, which keeps it in flight, and closes it here:
// its volume's connection lives on, held by no process, until both sockets are closed.
inline void putInFlight(int device, int (&sockets)[2]) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0)
        throw std::runtime_error(std::strerror(errno));
    if (!sendDevice(sockets[0], device)) throw std::runtime_error(std::strerror(errno));
    ::close(device);
}

// Takes a FUSE device sent with SCM_RIGHTS from the socket; -1 when none came.
inline int receiveDevice(int socket) {
    char byte = 0;
    iovec data{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    if (::recvmsg(socket, &message, MSG_CMSG_CLOEXEC) != 1) return -1;
    const cmsghdr* header = CMSG_FIRSTHDR(&message);
    if (header == nullptr || header->cmsg_type != SCM_RIGHTS) return -1;
    int device = -1;
    std::memcpy(&device, CMSG_DATA(header), sizeof device);
    return device;
}

class FuseVolumes {
  public:
    // Enters a mount namespace of this process's own; the reason why not, or empty.
    static std::string enterPrivateNamespace() {
        if (::geteuid() != 0) return "mounting a volume needs root";
        if (::access("/dev/fuse", R_OK | W_OK) != 0) return "no usable /dev/fuse";
        return enterPrivateMountNamespace();
    }

    static bool canServe() { return ::access(rclone, X_OK) == 0; }

    explicit FuseVolumes(std::string folder) : folder_(std::move(folder)) {
        std::filesystem::create_directories(folder_);
    }
    FuseVolumes(const FuseVolumes&) = delete;
    FuseVolumes& operator=(const FuseVolumes&) = delete;

    ~FuseVolumes() {
        for (auto& [path, volume] : volumes_) {
            ::umount2(path.c_str(), MNT_DETACH);
            closeAll(volume);
            if (volume.server > 0) {
                ::kill(volume.server, SIGKILL);
                ::waitpid(volume.server, nullptr, 0);
            }
        }
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    // A volume whose server is this process, holding its device, which nobody reads: every
    // request to it waits. Its mount point.
    // `source`: the name it is mounted by, "//alice@fileserver/<name>" when empty.
    std::string hang(const std::string& name, const std::string& source = {}) {
        const std::string path = pointFor(name);
        Volume& volume = volumes_[path];
        volume.device =
            mountFuseDevice(path, source.empty() ? "//alice@fileserver/" + name : source);
        if (volume.device < 0)
            throw std::runtime_error(std::string("mount: ") + std::strerror(errno));
        return path;
    }

    // Leaves the hung volume's device in flight on a socket that this process holds, and
    // closes it: no process holds the device, so no server of the volume can be seen, and it
    // still never answers.
    void hideServer(const std::string& path) {
        Volume& volume = volumes_.at(path);
        putInFlight(volume.device, volume.sockets);
        volume.device = -1;
    }

    // Leaves the hung volume's device to a child process of this one that answers it; the
    // device is no longer held here. The child's ID.
    pid_t answerElsewhere(const std::string& path) {
        Volume& volume = volumes_.at(path);
        int control[2], sockets[2];
        if (::pipe2(control, O_CLOEXEC) != 0 ||
            ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0)
            throw std::runtime_error(std::strerror(errno));
        // Told to, it hands the device on over the socket and exits.
        FuseTestServer server(FuseTestServer::Policy::answer, FuseTestServer::Thread::caller);
        server.serve(volume.device, path);
        const int device = volume.device, handOver = sockets[0];
        const pid_t child = server.serveInAChild(
            control[0], [&] { ::_exit(sendDevice(handOver, device) ? 0 : 1); }, {handOver});
        ::close(control[0]);
        ::close(sockets[0]);
        volume.device = -1;
        volume.server = child;
        volume.handOver = control[1];
        volume.sockets[1] = sockets[1];
        return child;
    }

    // Has the answering server hand its device to a successor over a socket and exit, as a
    // server hands over: the successor takes it off the socket only once `release` gets a
    // byte, and the device is in flight meanwhile, held by no process. The successor's ID; the
    // old server has ended when this returns.
    pid_t handOverWithAGap(const std::string& path, int& release) {
        Volume& volume = volumes_.at(path);
        int gate[2];
        if (::pipe2(gate, O_CLOEXEC) != 0) throw std::runtime_error(std::strerror(errno));
        const pid_t successor = ::fork();
        if (successor == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            char byte = 0;
            if (::read(gate[0], &byte, 1) != 1) ::_exit(1);
            const int device = receiveDevice(volume.sockets[1]);
            if (device < 0) ::_exit(1);
            ::close(volume.sockets[1]);
            FuseTestServer server(FuseTestServer::Policy::answer, FuseTestServer::Thread::caller);
            server.serve(device, path);
            server.serveHere();
            ::_exit(0);
        }
        ::close(gate[0]);
        const char byte = 1;
        if (::write(volume.handOver, &byte, 1) != 1) throw std::runtime_error("no hand-over");
        ::waitpid(volume.server, nullptr, 0);
        ::close(volume.handOver);
        volume.handOver = -1;
        // The successor holds the socket the device waits on.
        ::close(volume.sockets[1]);
        volume.sockets[1] = -1;
        volume.server = successor;
        release = gate[1];
        return successor;
    }

    // Cuts the volume's connection, as its server's death does: every access answers ENOTCONN.
    void cut(const std::string& path) { closeAll(volumes_.at(path)); }

    // A volume that rclone serves from a folder of its own: a server that answers, a child of
    // this process (killed when this process dies). Its mount point.
    std::string serve(const std::string& name) {
        const std::string path = pointFor(name);
        const std::string source = folder_ + "/." + name;
        std::filesystem::create_directories(source);
        std::ofstream(source + "/greeting.txt") << "hello\n";
        Volume& volume = volumes_[path];
        volume.server = ::fork();
        if (volume.server == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, STDIN_FILENO);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
            const std::string device = "//alice@fileserver/" + name;
            ::execl(rclone, "rclone", "mount", source.c_str(), path.c_str(), "--config",
                    "/dev/null", "--devname", device.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!isMounted(path)) {
            if (std::chrono::steady_clock::now() > deadline)
                throw std::runtime_error("rclone did not mount " + path);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return path;
    }

    pid_t serverOf(const std::string& path) const { return volumes_.at(path).server; }

    // Kills the volume's server as a crash would, and waits until it has ended whole (its
    // threads close the device one after another; only then is its connection cut).
    void killServer(const std::string& path) {
        Volume& volume = volumes_.at(path);
        ::kill(volume.server, SIGKILL);
        ::waitpid(volume.server, nullptr, 0);
        volume.server = -1;
    }

    // Detaches the volume from its folder.
    void detach(const std::string& path) {
        ::umount2(path.c_str(), MNT_DETACH);
        Volume& volume = volumes_.at(path);
        closeAll(volume);
        if (volume.server > 0) {
            ::kill(volume.server, SIGKILL);
            ::waitpid(volume.server, nullptr, 0);
        }
        volumes_.erase(path);
    }

    static bool isMounted(const std::string& path) {
        std::ifstream table("/proc/self/mountinfo");
        for (std::string line; std::getline(table, line);) {
            std::istringstream fields(line);
            std::string field;
            for (int index = 0; index < 5 && fields >> field; ++index) {
            }
            if (field == path) return true;
        }
        return false;
    }

  private:
    static constexpr const char* rclone = "/usr/bin/rclone";

    struct Volume {
        int device = -1;
        int handOver = -1;
        int sockets[2] = {-1, -1};
        pid_t server = -1;
    };

    std::string pointFor(const std::string& name) const {
        const std::string path = folder_ + "/" + name;
        std::filesystem::create_directories(path);
        return path;
    }

    static void closeAll(Volume& volume) {
        for (int* fd : {&volume.device, &volume.sockets[0], &volume.sockets[1], &volume.handOver}) {
            if (*fd >= 0) ::close(*fd);
            *fd = -1;
        }
    }

    std::string folder_;
    std::map<std::string, Volume> volumes_;
};

}  // namespace drivlet::testing
