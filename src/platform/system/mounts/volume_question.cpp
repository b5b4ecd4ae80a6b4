#include "platform/system/mounts/volume_question.hpp"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/system/bundle_location.hpp"

namespace drivlet::platform {

struct VolumeQuestion::Outcome {
    bool ended = false;
    std::optional<int> answer;
};

namespace {

using Outcome = VolumeQuestion::Outcome;

// How long the exit of this process waits for its outstanding children to end once killed.
constexpr auto exitGrace = std::chrono::seconds(2);
// How often the reaper looks at a child it could not get a descriptor for.
constexpr int unwatchedLookMilliseconds = 100;

struct Child {
    pid_t pid = -1;
    int pidfd = -1;  // readable once the child has ended; -1 when none could be had
    std::shared_ptr<Outcome> outcome;
};

// Every child that has not been reaped yet, and the one thread that reaps them. The thread runs
// while there are children, and only then; every child is added under the lock while it runs.
struct Children {
    std::mutex mutex;
    std::condition_variable ended;  // a child was reaped
    std::vector<Child> outstanding;
    int wake = -1;  // an eventfd: the list changed
    bool reaping = false;
};

void endQuestions();

Children& children() {
    // Never destroyed: questions may be let go while the process exits.
    static Children* const all = [] {
        auto* made = new Children;
        made->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        std::atexit(endQuestions);
        return made;
    }();
    return *all;
}

void wakeReaper(const Children& all) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(all.wake, &one, sizeof one);
}

// Reaps the child if it has ended (a child that is no longer this process's to reap counts as
// ended); true then. Under the lock, by the reaper alone, which alone closes the descriptors it
// waits on.
bool reapIfEnded(Child& child) {
    int status = 0;
    pid_t result = 0;
    do {
        result = ::waitpid(child.pid, &status, WNOHANG);
    } while (result < 0 && errno == EINTR);
    if (result == 0) return false;
    child.outcome->ended = true;
    if (result == child.pid && WIFEXITED(status) && WEXITSTATUS(status) != volumeNotAsked)
        child.outcome->answer = WEXITSTATUS(status);
    if (child.pidfd >= 0) ::close(child.pidfd);
    return true;
}

void reap() {
    Children& all = children();
    std::vector<pollfd> watched;
    std::unique_lock lock(all.mutex);
    for (;;) {
        const std::size_t before = all.outstanding.size();
        std::erase_if(all.outstanding, reapIfEnded);
        if (all.outstanding.size() != before) all.ended.notify_all();
        if (all.outstanding.empty()) {
            all.reaping = false;
            return;
        }
        watched.assign(1, pollfd{all.wake, POLLIN, 0});
        bool unwatched = false;
        for (const Child& child : all.outstanding) {
            if (child.pidfd >= 0)
                watched.push_back(pollfd{child.pidfd, POLLIN, 0});
            else
                unwatched = true;
        }
        lock.unlock();
        ::poll(watched.data(), watched.size(), unwatched ? unwatchedLookMilliseconds : -1);
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t read = ::read(all.wake, &count, sizeof count);
        lock.lock();
    }
}

// At the exit of this process: every outstanding child is killed, and reaped once it has ended.
void endQuestions() {
    Children& all = children();
    std::unique_lock lock(all.mutex);
    for (const Child& child : all.outstanding) ::kill(child.pid, SIGKILL);
    all.ended.wait_for(lock, exitGrace, [&] { return all.outstanding.empty(); });
}

// The asking program beside this one in its bundle, as it is now; none for a program outside a
// bundle, or when the program is not there (any more).
std::optional<std::string> askingProgram() {
    const std::optional<std::string> bundle = mainBundleFolder();
    if (!bundle) return std::nullopt;
    std::string path = bundleHelperPath(*bundle, volumeQuestionProgramName);
    if (::access(path.c_str(), X_OK) != 0) return std::nullopt;
    return path;
}

// Starts the child: the asking program, which the kernel starts without copying this process
// (its memory and page tables, which copying makes costly), or, when there is none or it cannot
// be started, a copy of this process.
pid_t startAsking(const std::string& path, VolumeQuestionKind kind,
                  const std::optional<std::string>& program) {
    if (program) {
        std::string name(volumeQuestionProgramName), word(volumeQuestionWord(kind)), target(path);
        char* argv[] = {name.data(), word.data(), target.data(), nullptr};
        char* envp[] = {nullptr};
        pid_t pid = -1;
        if (::posix_spawn(&pid, program->c_str(), nullptr, nullptr, argv, envp) == 0) return pid;
    }
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(answerVolumeQuestion(path.c_str(), kind));
    return pid;
}

}  // namespace

std::shared_ptr<VolumeQuestion> VolumeQuestion::ask(const std::string& path,
                                                    VolumeQuestionKind kind) {
    return ask(path, kind, askingProgram());
}

std::shared_ptr<VolumeQuestion> VolumeQuestion::ask(const std::string& path,
                                                    VolumeQuestionKind kind,
                                                    const std::optional<std::string>& program) {
    Children& all = children();
    if (all.wake < 0) return nullptr;
    // The reaper is made sure of first: no child is started that nothing would reap.
    const std::lock_guard lock(all.mutex);
    if (!all.reaping) {
        try {
            std::thread(reap).detach();
        } catch (const std::system_error&) {
            return nullptr;
        }
        all.reaping = true;
    }
    const pid_t pid = startAsking(path, kind, program);
    if (pid < 0) return nullptr;
    Child child{pid, static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)),
                std::make_shared<Outcome>()};
    // Without a descriptor the child is not worth its wait: it is killed, and reaped all the
    // same.
    const bool watched = child.pidfd >= 0;
    if (!watched) ::kill(pid, SIGKILL);
    std::shared_ptr<Outcome> outcome = child.outcome;
    all.outstanding.push_back(std::move(child));
    wakeReaper(all);
    if (!watched) return nullptr;
    return std::shared_ptr<VolumeQuestion>(new VolumeQuestion(pid, std::move(outcome)));
}

VolumeQuestion::~VolumeQuestion() {
    Children& all = children();
    const std::lock_guard lock(all.mutex);
    // Not reaped yet, so the ID is still this child's.
    if (!outcome_->ended) ::kill(pid_, SIGKILL);
}

std::optional<int> VolumeQuestion::answerBy(Clock::time_point deadline) {
    Children& all = children();
    std::unique_lock lock(all.mutex);
    all.ended.wait_until(lock, deadline, [&] { return outcome_->ended; });
    return outcome_->answer;
}

bool VolumeQuestion::ended() {
    Children& all = children();
    const std::lock_guard lock(all.mutex);
    return outcome_->ended;
}

void VolumeQuestion::withdraw(Clock::time_point deadline) {
    Children& all = children();
    std::unique_lock lock(all.mutex);
    if (!outcome_->ended) ::kill(pid_, SIGKILL);
    all.ended.wait_until(lock, deadline, [&] { return outcome_->ended; });
}

}  // namespace drivlet::platform
