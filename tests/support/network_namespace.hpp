#pragma once
// Runs a scenario in a forked child inside a network namespace of its own, where it may add and
// change links freely: nothing it does reaches the host's network, and the namespace with all
// its links goes away with the child. Root unshares the network alone; anyone else unshares a
// user namespace with it, mapped to root inside, which is what lets `ip` change links there.

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace drivlet::testing {

inline constexpr const char* kIpTool = "/sbin/ip";

// A child's exit status that means "this machine cannot make the namespace".
inline constexpr int kNamespaceUnavailable = 77;

struct NamespaceChild {
    int exitStatus = -1;  // -1 when the child did not exit normally
    std::string output;   // everything the scenario wrote to its channel
};

namespace detail {

inline bool writeFile(const char* path, const std::string& text) {
    std::ofstream file(path);
    file << text;
    file.flush();
    return static_cast<bool>(file);
}

// In the child: the new namespace, or a reason why there is none.
inline std::string enterNetworkNamespace() {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (uid == 0) {
        if (::unshare(CLONE_NEWNET) == 0) return "";
        return std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
    }
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
        return std::string("unshare(CLONE_NEWUSER|CLONE_NEWNET): ") + std::strerror(errno);
    }
    if (!writeFile("/proc/self/setgroups", "deny") ||
        !writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
        !writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n")) {
        return "cannot map the user namespace";
    }
    return "";
}

}  // namespace detail

// Forks; the child enters a new network namespace and runs `scenario` with the write end of a
// channel, exiting with its result. The parent collects what the child wrote and how it ended.
inline NamespaceChild runInNetworkNamespace(const std::function<int(int channel)>& scenario) {
    NamespaceChild result;
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0) return result;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(channel[0]);
        ::close(channel[1]);
        return result;
    }
    if (child == 0) {
        ::close(channel[0]);
        const std::string refused = detail::enterNetworkNamespace();
        if (!refused.empty()) {
            (void)!::write(channel[1], refused.data(), refused.size());
            ::_exit(kNamespaceUnavailable);
        }
        const int status = scenario(channel[1]);
        ::close(channel[1]);
        ::_exit(status);
    }
    ::close(channel[1]);
    char buffer[1024];
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        result.output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(channel[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
    return result;
}

// In the child: runs `ip` with `arguments` and waits for it; its error output on failure, or
// nothing when it succeeded.
inline std::string runIp(const std::vector<std::string>& arguments) {
    int errors[2];
    if (::pipe2(errors, O_CLOEXEC) != 0) return "pipe2 failed";
    std::vector<char*> argv{const_cast<char*>(kIpTool)};
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(errors[1], 2);
        ::execv(kIpTool, argv.data());
        ::_exit(127);
    }
    ::close(errors[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = ::read(errors[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(errors[0]);
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return "cannot run ip";
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
    std::string command = "ip";
    for (const std::string& argument : arguments) command += " " + argument;
    return command + ": " + (text.empty() ? "failed" : text);
}

}  // namespace drivlet::testing
