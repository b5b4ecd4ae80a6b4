/*
 * Starts a program with both output streams connected to pipes, reads them until they close and
 * returns the text, the exit status and the time taken. The other helpers count ended children,
 * write and read whole files, and build the Info.plist of a temporary bundle. reapLeftBehind finds
 * processes that the started program left behind only if the calling process has made itself a
 * child subreaper, which the test fixtures do in SetUp.
 */
#pragma once
// Runs the real drivlet-cli as a child and collects what it wrote, and the small file helpers of
// the tests that copy it into temporary bundles.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace drivlet::testing {

namespace fs = std::filesystem;

struct ToolRun {
    std::string standardOutput;
    std::string standardError;
    // Stays -1 if the tool could not be started or was ended by a signal.
    int exitCode = -1;
    double seconds = 0;
};

// Runs the tool with the arguments and the environment plus `extra`, collecting both streams.
inline ToolRun runTool(const std::string& tool, const std::vector<std::string>& arguments,
                       const std::vector<std::string>& extra = {}) {
    int out[2];
    int err[2];
    // Close-on-exec keeps the pipe ends themselves out of the child; the copies that dup2 makes
    // for its standard streams stay open.
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    std::vector<std::string> argvStrings{tool};
    argvStrings.insert(argvStrings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : argvStrings) argv.push_back(argument.data());
    argv.push_back(nullptr);
    // The extra variables come first, because getenv returns the first match and they should win
    // over inherited ones.
    std::vector<std::string> environment(extra);
    for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
    std::vector<char*> envp;
    for (auto& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);

    const auto started = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int spawned =
        ::posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    ToolRun run;
    if (spawned != 0) {
        ADD_FAILURE() << "could not start " << tool;
        ::close(out[0]);
        ::close(err[0]);
        return run;
    }
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.standardOutput, &run.standardError};
    int open = 2;
    // Both pipes are read in one loop, so a full one cannot block the tool while the other is
    // waited for. The end comes when no process holds a write end, so a program left running with
    // the tool's streams would keep this waiting.
    while (open > 0) {
        ::poll(fds, 2, -1);
        for (int index = 0; index < 2; ++index) {
            if (fds[index].fd < 0 || fds[index].revents == 0) continue;
            char buffer[4096];
            const ssize_t count = ::read(fds[index].fd, buffer, sizeof buffer);
            if (count > 0) {
                sinks[index]->append(buffer, static_cast<std::size_t>(count));
            } else {
                ::close(fds[index].fd);
                // poll skips entries with a negative descriptor.
                fds[index].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Reaps and counts the processes the tool left behind (they were handed to this process).
inline int reapLeftBehind() {
    int count = 0;
    for (;;) {
        const pid_t pid = ::waitpid(-1, nullptr, WNOHANG);
        // 0 means that the remaining children still run, -1 that there are none. Only ended
        // children are counted.
        if (pid <= 0) return count;
        ++count;
    }
}

inline void writeFile(const fs::path& path, const std::string& bytes,
                      fs::perms perms = fs::perms(0644)) {
    // The temporary stream closes at the end of the statement, so the bytes are written before the
    // mode is set; setting it explicitly makes it independent of the umask.
    std::ofstream(path, std::ios::binary) << bytes;
    fs::permissions(path, perms);
}

inline std::string readFile(const fs::path& path) {
    // A missing file gives empty text, not an error; CliHostTest::hostPid relies on that.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::string infoPlist(const std::string& version) {
    std::string entries = "<key>CFBundleExecutable</key><string>Drivlet</string>\n";
    // An empty version leaves the key out altogether.
    if (!version.empty()) {
        entries += "<key>CFBundleShortVersionString</key><string>" + version + "</string>\n";
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" +
           entries + "</dict>\n</plist>\n";
}

}  // namespace drivlet::testing
