#include "platform/processes/piped_child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/processes/child_reaper.hpp"
#include "platform/processes/pidfd.hpp"
#include "platform/processes/process_stat.hpp"
#include "platform/processes/process_status.hpp"

extern char** environ;

namespace drivlet::platform {

std::optional<PipedChild> PipedChild::start(const std::string& program,
                                            const std::vector<std::string>& arguments) {
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return std::nullopt;
    UniqueFd inRead(in[0]), inWrite(in[1]);
    if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    UniqueFd outRead(out[0]), outWrite(out[1]);

    posix_spawn_file_actions_t actions;
    if (::posix_spawn_file_actions_init(&actions) != 0) return std::nullopt;
    ::posix_spawn_file_actions_adddup2(&actions, inRead.get(), 0);
    ::posix_spawn_file_actions_adddup2(&actions, outWrite.get(), 1);
    // The child keeps its standard error and nothing else of this process: a child that a
    // volume keeps in the kernel holds no socket or lock of ours.
    ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int failed =
        ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        errno = failed;
        return std::nullopt;
    }
    PipedChild child;
    child.pid_ = pid;
    // Nobody else reaps our children, so the process ID names this child until it is reaped.
    child.pidfd_.reset(::pidfd_open(pid, 0));
    if (!child.pidfd_.valid()) {
        const int error = errno;
        ::kill(pid, SIGKILL);
        errno = error;
        return std::nullopt;
    }
    child.input_ = std::move(inWrite);
    ::fcntl(outRead.get(), F_SETFL, O_NONBLOCK);
    child.output_ = std::move(outRead);
    return child;
}

bool PipedChild::mainThreadGone() const {
    if (!pidfd_.valid()) return true;
    pollfd ended{pidfd_.get(), POLLIN, 0};
    if (::poll(&ended, 1, 0) > 0) return true;
    // While a thread waits in a volume the process lives on, its leader a zombie.
    const std::optional<std::string> text = readProcessStatText(pid_);
    if (!text) return true;
    const std::optional<ProcessStat> stat = processStatFromText(*text);
    return !stat || stat->state == 'Z' || stat->state == 'X';
}

bool PipedChild::killed() const {
    return pidfd_.valid() && killPending(pid_);
}

void PipedChild::letGo() noexcept {
    input_.reset();
    output_.reset();
    if (pidfd_.valid()) killAndReapInBackground(pidfd_.release());
    pid_ = -1;
}

}  // namespace drivlet::platform
