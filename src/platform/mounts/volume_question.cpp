#include "platform/mounts/volume_question.hpp"

#include <fcntl.h>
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
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/bundle/bundle_location.hpp"

namespace drivlet::platform {

struct VolumeQuestion::Outcome {
    // The child, once started (-1 before).
    pid_t pid = -1;
    // Let go, or taken away: a child not started yet never starts, a started one is killed.
    bool cancelled = false;
    bool ended = false;
    std::optional<int> answer;
    std::optional<VolumeQuestionReport> report;
    // The group it was put in, if any (only compared, never followed).
    const VolumeQuestionGroup* group = nullptr;
};

namespace {

using Outcome = VolumeQuestion::Outcome;

// How long the exit of this process waits for its outstanding children to end once killed.
constexpr auto exitGrace = std::chrono::seconds(2);
// How often the reaper looks at a child it could not get a descriptor for.
constexpr int unwatchedLookMilliseconds = 100;

// A question to put, and then its child.
struct Child {
    std::string path;
    VolumeQuestionKind kind = VolumeQuestionKind::attributes;
    std::optional<std::string> program;  // absent: the bundle's asking program, as it is then
    bool bundled = true;
    int pidfd = -1;   // readable once the child has ended; -1 when none could be had
    int report = -1;  // the report's pipe, for a kind that reports back
    std::shared_ptr<Outcome> outcome;
};

// Every question not ended yet, and the one thread that starts their children and reaps them.
// The thread runs while there are questions, and only then; every question is added under the
// lock while it runs. Only the thread takes questions off the list.
struct Children {
    std::mutex mutex;
    std::condition_variable changed;  // a child was started or reaped
    std::list<Child> outstanding;
    int wake = -1;  // an eventfd: the list or a question changed
    bool reaping = false;
    // Children started and not reaped yet.
    std::size_t alive = 0;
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

// Kills the child of a question that is let go, unless it has ended; one not started yet never
// starts. Under the lock: the ID is still the child's until the reaper has reaped it.
void cancel(Children& all, Outcome& outcome) {
    outcome.cancelled = true;
    if (outcome.pid > 0 && !outcome.ended) ::kill(outcome.pid, SIGKILL);
    wakeReaper(all);
    all.changed.notify_all();
}

// Reaps the child if it has ended (a child that is no longer this process's to reap counts as
// ended); true then. A question let go before its child started ends without one. Under the
// lock, by the reaper alone, which alone closes the descriptors it waits on.
bool reapIfEnded(Child& child) {
    Outcome& outcome = *child.outcome;
    if (outcome.pid < 0) {
        outcome.ended = outcome.cancelled;
        return outcome.ended;
    }
    int status = 0;
    pid_t result = 0;
    do {
        result = ::waitpid(outcome.pid, &status, WNOHANG);
    } while (result < 0 && errno == EINTR);
    if (result == 0) return false;
    outcome.ended = true;
    if (result == outcome.pid && WIFEXITED(status) && WEXITSTATUS(status) != volumeNotAsked)
        outcome.answer = WEXITSTATUS(status);
    if (child.report >= 0) {
        // Written whole before the child exited, or not at all.
        VolumeQuestionReport report;
        if (outcome.answer && ::read(child.report, &report, sizeof report) == sizeof report)
            outcome.report = report;
        ::close(child.report);
    }
    if (child.pidfd >= 0) ::close(child.pidfd);
    --children().alive;
    return true;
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
// `report`: the write end of the report's pipe, which becomes the child's standard output; -1
// for none.
pid_t startAsking(const std::string& path, VolumeQuestionKind kind,
                  const std::optional<std::string>& program, int report) {
    if (program) {
        std::string name(volumeQuestionProgramName), word(volumeQuestionWord(kind)), target(path);
        char* argv[] = {name.data(), word.data(), target.data(), nullptr};
        char* envp[] = {nullptr};
        posix_spawn_file_actions_t actions;
        if (::posix_spawn_file_actions_init(&actions) == 0) {
            pid_t pid = -1;
            const bool ready =
                report < 0 || ::posix_spawn_file_actions_adddup2(&actions, report, 1) == 0;
            const bool spawned =
                ready && ::posix_spawn(&pid, program->c_str(), &actions, nullptr, argv, envp) == 0;
            ::posix_spawn_file_actions_destroy(&actions);
            if (spawned) return pid;
        }
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (report >= 0 && ::dup2(report, 1) < 0) ::_exit(volumeNotAsked);
        ::_exit(answerVolumeQuestion(path.c_str(), kind));
    }
    return pid;
}

// Starts the child of a question added since the last look, without the lock: starting a child
// waits for it to be started, which no caller waits for. A child that cannot be started ends the
// question without an answer; one whose question was let go meanwhile is killed at once.
void start(Children& all, std::unique_lock<std::mutex>& lock, Child& child) {
    const std::string path = child.path;
    const VolumeQuestionKind kind = child.kind;
    std::optional<std::string> program = child.program;
    const bool bundled = child.bundled;
    lock.unlock();
    if (bundled) program = askingProgram();
    int report[2] = {-1, -1};
    if (reportsBack(kind) &&
        (::pipe2(report, O_CLOEXEC) != 0 || ::fcntl(report[0], F_SETFL, O_NONBLOCK) != 0)) {
        for (const int end : report)
            if (end >= 0) ::close(end);
        lock.lock();
        child.outcome->cancelled = true;
        return;
    }
    const pid_t pid = startAsking(path, kind, program, report[1]);
    const int pidfd = pid > 0 ? static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)) : -1;
    if (report[1] >= 0) ::close(report[1]);
    lock.lock();
    if (pid < 0) {
        if (report[0] >= 0) ::close(report[0]);
        child.outcome->cancelled = true;
        return;
    }
    ++all.alive;
    child.outcome->pid = pid;
    child.pidfd = pidfd;
    child.report = report[0];
    // Without a descriptor the child is not worth its wait: it is killed, and reaped all the
    // same.
    if (pidfd < 0 || child.outcome->cancelled) ::kill(pid, SIGKILL);
    all.changed.notify_all();
}

void reap() {
    Children& all = children();
    std::vector<pollfd> watched;
    std::unique_lock lock(all.mutex);
    for (;;) {
        // In the order put, while there is a place: a child still alive holds its place, even
        // one whose question was let go.
        for (Child& child : all.outstanding)
            if (child.outcome->pid < 0 && !child.outcome->cancelled &&
                all.alive < VolumeQuestion::maximumAskers)
                start(all, lock, child);
        const std::size_t before = all.outstanding.size();
        std::erase_if(all.outstanding, reapIfEnded);
        if (all.outstanding.size() != before) all.changed.notify_all();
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

// At the exit of this process: every outstanding question is let go, its child killed and reaped
// once it has ended.
void endQuestions() {
    Children& all = children();
    std::unique_lock lock(all.mutex);
    for (Child& child : all.outstanding) cancel(all, *child.outcome);
    all.changed.wait_for(lock, exitGrace, [&] { return all.outstanding.empty(); });
}

// Adds a question for the reaper to start; absent when no reaper can run, or when `group` is
// closed.
std::shared_ptr<Outcome> add(Child child, const VolumeQuestionGroup* group = nullptr,
                             const bool* closed = nullptr) {
    Children& all = children();
    if (all.wake < 0) return nullptr;
    const std::lock_guard lock(all.mutex);
    if (closed != nullptr && *closed) return nullptr;
    if (!all.reaping) {
        try {
            std::thread(reap).detach();
        } catch (const std::system_error&) {
            return nullptr;
        }
        all.reaping = true;
    }
    child.outcome = std::make_shared<Outcome>();
    child.outcome->group = group;
    std::shared_ptr<Outcome> outcome = child.outcome;
    all.outstanding.push_back(std::move(child));
    wakeReaper(all);
    return outcome;
}

}  // namespace

std::shared_ptr<VolumeQuestion> VolumeQuestion::ask(const std::string& path,
                                                    VolumeQuestionKind kind) {
    std::shared_ptr<Outcome> outcome = add(Child{path, kind, std::nullopt, true, -1, -1, nullptr});
    if (!outcome) return nullptr;
    return std::shared_ptr<VolumeQuestion>(new VolumeQuestion(std::move(outcome)));
}

std::shared_ptr<VolumeQuestion> VolumeQuestion::ask(const std::string& path,
                                                    VolumeQuestionKind kind,
                                                    const std::optional<std::string>& program) {
    std::shared_ptr<Outcome> outcome = add(Child{path, kind, program, false, -1, -1, nullptr});
    if (!outcome) return nullptr;
    return std::shared_ptr<VolumeQuestion>(new VolumeQuestion(std::move(outcome)));
}

VolumeQuestion::~VolumeQuestion() {
    Children& all = children();
    const std::lock_guard lock(all.mutex);
    if (!outcome_->ended) cancel(all, *outcome_);
}

std::optional<int> VolumeQuestion::answerBy(Clock::time_point deadline) {
    Children& all = children();
    std::unique_lock lock(all.mutex);
    // A question taken back gets no answer any more: nobody waits for its child's end.
    all.changed.wait_until(lock, deadline, [&] { return outcome_->ended || outcome_->cancelled; });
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
    if (!outcome_->ended) cancel(all, *outcome_);
    all.changed.wait_until(lock, deadline, [&] { return outcome_->ended; });
}

pid_t VolumeQuestion::child() {
    Children& all = children();
    std::unique_lock lock(all.mutex);
    all.changed.wait(lock, [&] { return outcome_->pid > 0 || outcome_->ended; });
    return outcome_->pid;
}

std::optional<VolumeQuestionReport> VolumeQuestion::report() {
    Children& all = children();
    const std::lock_guard lock(all.mutex);
    return outcome_->report;
}

bool VolumeQuestion::withdrawAt(const std::string& folder, Clock::time_point deadline) {
    Children& all = children();
    std::unique_lock lock(all.mutex);
    const std::string below = folder.ends_with('/') ? folder : folder + "/";
    std::vector<std::shared_ptr<Outcome>> taken;
    for (Child& child : all.outstanding) {
        if (child.path != folder && !child.path.starts_with(below)) continue;
        if (!child.outcome->ended) cancel(all, *child.outcome);
        taken.push_back(child.outcome);
    }
    return all.changed.wait_until(lock, deadline, [&] {
        for (const auto& outcome : taken)
            if (!outcome->ended) return false;
        return true;
    });
}

std::size_t VolumeQuestion::askersAlive() {
    Children& all = children();
    const std::lock_guard lock(all.mutex);
    return all.alive;
}

VolumeQuestionGroup::~VolumeQuestionGroup() {
    close();
}

std::shared_ptr<VolumeQuestion> VolumeQuestionGroup::ask(const std::string& path,
                                                         VolumeQuestionKind kind) {
    std::shared_ptr<Outcome> outcome =
        add(Child{path, kind, std::nullopt, true, -1, -1, nullptr}, this, &closed_);
    if (!outcome) return nullptr;
    return std::shared_ptr<VolumeQuestion>(new VolumeQuestion(std::move(outcome)));
}

void VolumeQuestionGroup::close() {
    Children& all = children();
    const std::lock_guard lock(all.mutex);
    closed_ = true;
    for (Child& child : all.outstanding)
        if (child.outcome->group == this && !child.outcome->ended) cancel(all, *child.outcome);
}

}  // namespace drivlet::platform
