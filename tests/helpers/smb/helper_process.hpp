#pragma once
// Runs a helper program as the application would: its request on standard input, its reply
// read from standard output until end of file, its exit status after it was reaped. The
// environment is exactly the one given.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace drivlet::testing {

struct HelperRun {
    int exitStatus = -1;
    std::string output;
};

inline HelperRun runHelper(const std::string& program, const std::string& input,
                           const std::vector<std::string>& arguments = {},
                           const std::vector<std::string>& environment = {}) {
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe failed";
        return {};
    }
    std::vector<std::string> argvText{program};
    argvText.insert(argvText.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envText = environment;
    std::vector<char*> envp;
    for (std::string& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);

    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    // The helper may stop reading early and close its end: the writer then sees EPIPE.
    std::thread writer([fd = in[1], &input] {
        std::size_t written = 0;
        while (written < input.size()) {
            const ssize_t count = ::write(fd, input.data() + written, input.size() - written);
            if (count < 0 && errno == EINTR) continue;
            if (count <= 0) break;
            written += static_cast<std::size_t>(count);
        }
        ::close(fd);
    });
    HelperRun run;
    char buffer[2048];
    for (;;) {
        const ssize_t count = ::read(out[0], buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        run.output.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(out[0]);
    writer.join();
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

// The reply as an object, after checking that it is exactly one line of the nine members.
inline nlohmann::json replyOf(const HelperRun& run) {
    EXPECT_FALSE(run.output.empty());
    EXPECT_EQ(run.output.find('\n'), run.output.size() - 1) << run.output;
    const nlohmann::json reply = nlohmann::json::parse(run.output, nullptr, false);
    EXPECT_TRUE(reply.is_object()) << run.output;
    if (!reply.is_object()) return nlohmann::json::object();
    std::set<std::string> keys;
    for (const auto& [key, value] : reply.items()) keys.insert(key);
    EXPECT_EQ(keys,
              (std::set<std::string>{"version", "code", "stage", "nativeStatus", "nativeErrno",
                                     "gateSeen", "gateAccepted", "gateReason", "gateErrno"}))
        << run.output;
    EXPECT_EQ(reply.value("version", 0), 1);
    return reply;
}

}  // namespace drivlet::testing
