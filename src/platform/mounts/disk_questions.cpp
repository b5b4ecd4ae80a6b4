#include "platform/mounts/disk_questions.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/bundle/bundle_location.hpp"
#include "platform/mounts/block_device_backing.hpp"
#include "platform/mounts/kept_mount_table.hpp"
#include "platform/processes/children.hpp"

namespace drivlet::platform {

struct DiskQuestion::Outcome {
    // The child, once started (-1 before).
    pid_t pid = -1;
    // The child as started: killed through it, which is safe whenever its end comes.
    std::optional<ChildProcess> process;
    // Let go, or taken away: a child not started yet never starts, a started one is killed.
    bool cancelled = false;
    // When its child was started, and when it was killed, if it was.
    Clock::time_point started{};
    std::optional<Clock::time_point> killed;
    // Answered at once as not answering, with no child.
    bool notAnswering = false;
    bool ended = false;
    std::optional<int> answer;
    std::optional<DiskWalkReport> walk;
};

namespace {

using Outcome = DiskQuestion::Outcome;
using Clock = DiskQuestion::Clock;

// How long the exit of this process waits for its outstanding children to end once killed.
constexpr auto exitGrace = std::chrono::seconds(2);

Clock::duration secondsOf(double seconds) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

Clock::duration letGoGrace() {
    return secondsOf(DiskQuestion::letGoGraceSeconds);
}

// A question to put, and then its child.
struct Child {
    DiskQuestionKind kind = DiskQuestionKind::attributes;
    AskedVolume volume;
    std::string path;
    DiskQuestion::Program program;  // absent: the bundle's asking program, as it is then
    bool bundled = true;
    int report = -1;  // a walk's report pipe
    std::shared_ptr<Outcome> outcome;
    // Its volume is taken again from the table as it is before its child starts.
    bool volumeAgainAtStart = false;

    // Whether it counts against the volume: the one it asks about, or one on its way.
    bool countsAgainst(const std::string& key) const {
        return volume.key == key || std::find(volume.onTheWay.begin(), volume.onTheWay.end(),
                                              key) != volume.onTheWay.end();
    }
};

// Every question not ended yet. Their children are started and their ends heard on the thread
// that reaps every child of this process (children.hpp), in passes over the list: one is asked
// for whenever a question comes or is let go, one runs after each child's end, and one at the
// next moment a volume's state changes by time alone. Only a pass, or a child's end, takes
// questions off the list.
struct Children {
    std::mutex mutex;
    std::condition_variable changed;  // a child was started, reaped or answered
    std::list<Child> outstanding;
    // A pass is asked for and has not run yet.
    bool passAskedFor = false;
    // The earliest moment a pass is due for by time.
    std::optional<Clock::time_point> timedPass;
    // Children started and not reaped yet.
    std::size_t alive = 0;
};

void endQuestions();
void passAsked();

Children& children() {
    // Never destroyed: questions may be let go while the process exits.
    static Children* const all = [] {
        auto* made = new Children;
        std::atexit(endQuestions);
        return made;
    }();
    return *all;
}

// Asks for a pass on the reaping thread, unless one is asked for already; false when that thread
// cannot be had. Under the lock.
bool askForPass(Children& all) {
    if (all.passAskedFor) return true;
    all.passAskedFor = soon(Clock::now(), passAsked);
    return all.passAskedFor;
}

// Kills the child of a question that is let go, unless it has ended; one not started yet never
// starts. Under the lock.
void cancel(Children& all, Outcome& outcome) {
    outcome.cancelled = true;
    if (outcome.process && !outcome.ended && !outcome.killed) {
        outcome.process->kill();
        outcome.killed = Clock::now();
    }
    askForPass(all);
    all.changed.notify_all();
}

bool isAlive(const Outcome& outcome) {
    // A child being started counts from the moment its place is taken (pid 0).
    return outcome.pid >= 0 && !outcome.ended;
}

// What the outstanding children say of the volumes a question counts against. Under the lock.
struct VolumeState {
    // A child of one of them is alive.
    bool busy = false;
    // From when a child let go there shows that one of them does not answer: the earliest
    // start of such a child that is still alive, and the time it may ask.
    std::optional<Clock::time_point> silentFrom;
};

VolumeState stateOf(const Children& all, const AskedVolume& volume) {
    VolumeState state;
    for (const Child& child : all.outstanding) {
        const Outcome& outcome = *child.outcome;
        if (!isAlive(outcome)) continue;
        const bool shared =
            child.countsAgainst(volume.key) ||
            std::any_of(volume.onTheWay.begin(), volume.onTheWay.end(),
                        [&](const std::string& key) { return child.countsAgainst(key); });
        if (!shared) continue;
        state.busy = true;
        if (!outcome.killed) continue;
        const Clock::time_point from =
            outcome.started + secondsOf(DiskQuestion::notAnsweringSeconds);
        if (!state.silentFrom || from < *state.silentFrom) state.silentFrom = from;
    }
    return state;
}

bool doesNotAnswer(const VolumeState& state, Clock::time_point now) {
    return state.silentFrom && now >= *state.silentFrom;
}

// Whether the child, let go, has not ended within the grace after its kill: a server holds it.
bool heldByAServer(const Outcome& outcome, Clock::time_point now) {
    return outcome.killed && now - *outcome.killed >= letGoGrace();
}

// The children that count against the bound, and the first moment one of them stops counting
// (a child let go whose grace runs out). Under the lock.
std::size_t boundChildren(const Children& all, Clock::time_point now,
                          std::optional<Clock::time_point>& nextChange) {
    std::size_t count = 0;
    for (const Child& child : all.outstanding) {
        const Outcome& outcome = *child.outcome;
        if (!isAlive(outcome) || heldByAServer(outcome, now)) continue;
        ++count;
        if (outcome.killed) {
            const Clock::time_point due = *outcome.killed + letGoGrace();
            if (!nextChange || due < *nextChange) nextChange = due;
        }
    }
    return count;
}

// The report of a walk, when the child wrote one whole.
std::optional<DiskWalkReport> readReport(int pipe) {
    DiskWalkReport report;
    const ssize_t read = ::read(pipe, &report, sizeof report);
    if (read < static_cast<ssize_t>(walkReportSize(0)) || report.steps > maximumWalkSteps ||
        static_cast<std::size_t>(read) != walkReportSize(report.steps))
        return std::nullopt;
    return report;
}

// A question let go or answered as not answering before its child started ends without one.
bool endedUnstarted(Child& child) {
    Outcome& outcome = *child.outcome;
    if (outcome.pid >= 0) return false;
    outcome.ended = outcome.cancelled || outcome.notAnswering;
    return outcome.ended;
}

// The asking program beside this one in its bundle, as it is now; none for a program outside a
// bundle, or when the program is not there (any more).
std::optional<std::string> askingProgram() {
    const std::optional<std::string> bundle = mainBundleFolder();
    if (!bundle) return std::nullopt;
    std::string path = bundleHelperPath(*bundle, diskQuestionsProgramName);
    if (::access(path.c_str(), X_OK) != 0) return std::nullopt;
    return path;
}

// The fork's question, made before it: the child may only read it.
struct Asking {
    DiskQuestionKind kind;
    const char* mountPoint;
    const char* path;
};

int askInChild(void* context) noexcept {
    const auto* asking = static_cast<const Asking*>(context);
    return answerDiskQuestion(asking->kind, asking->mountPoint, asking->path);
}

// Starts the child: the asking program, which the kernel starts without copying this process
// (its memory and page tables, which copying makes costly), or, when there is none or it cannot
// be started, a copy of this process.
// `report`: the write end of the report's pipe, which becomes the child's standard output; -1
// for none.
std::optional<ChildProcess> startAsking(const Child& child,
                                        const std::optional<std::string>& program, int report,
                                        const ChildEnded& ended) {
    if (program) {
        ProgramChild asking{*program,
                            {std::string(diskQuestionsProgramName), diskQuestionWord(child.kind),
                             child.volume.mountPoint, child.path},
                            std::vector<std::string>{},
                            -1,
                            report};
        if (std::optional<ChildProcess> started = startProgram(asking, ended)) return started;
    }
    Asking asking{child.kind, child.volume.mountPoint.c_str(), child.path.c_str()};
    return startWork(askInChild, &asking, report, ended);
}

void pass(Children& all, std::unique_lock<std::mutex>& lock);

// The end of a question's child, on the reaping thread: its answer, and a pass, for its volume
// and its place are free.
void childEnded(const std::shared_ptr<Outcome>& outcome, const ChildEnd& end) {
    Children& all = children();
    std::unique_lock lock(all.mutex);
    const auto found = std::find_if(all.outstanding.begin(), all.outstanding.end(),
                                    [&](const Child& child) { return child.outcome == outcome; });
    if (found == all.outstanding.end()) return;
    outcome->ended = true;
    if (end.exitStatus && *end.exitStatus != volumeNotAsked) outcome->answer = end.exitStatus;
    if (found->report >= 0) {
        // Written whole before the child exited, or not at all.
        if (outcome->answer == 0) outcome->walk = readReport(found->report);
        if (outcome->answer == 0 && !outcome->walk) outcome->answer.reset();
        ::close(found->report);
    }
    --all.alive;
    all.outstanding.erase(found);
    all.changed.notify_all();
    pass(all, lock);
}

// The volume `path` lies on, as `rows` list it; the root, unknown, when the table could not be
// read (counted with every other question whose volume is unknown).
AskedVolume volumeOfPath(const KeptMountTable::Rows& rows, const std::string& path) {
    return rows ? volumeOf(*rows, path) : AskedVolume{"", "/"};
}

// Starts the child of a question, without the lock: starting a child waits for it to be
// started, which no caller waits for. A child that cannot be started ends the question without
// an answer; one whose question was let go meanwhile is killed at once. On the reaping thread,
// so the child's end is heard only once this is done.
void start(Children& all, std::unique_lock<std::mutex>& lock, Child& child) {
    const Child asked{child.kind,    child.volume, child.path, child.program,
                      child.bundled, -1,           nullptr};
    // Its place is taken from now on: no other child of its volume starts meanwhile.
    child.outcome->pid = 0;
    child.outcome->started = Clock::now();
    ++all.alive;
    lock.unlock();
    const std::optional<std::string> program = asked.bundled ? askingProgram() : asked.program;
    int report[2] = {-1, -1};
    std::optional<ChildProcess> process;
    if (asked.kind != DiskQuestionKind::walk ||
        (::pipe2(report, O_CLOEXEC) == 0 && ::fcntl(report[0], F_SETFL, O_NONBLOCK) == 0))
        process = startAsking(
            asked, program, report[1],
            [outcome = child.outcome](const ChildEnd& end) { childEnded(outcome, end); });
    if (report[1] >= 0) ::close(report[1]);
    lock.lock();
    if (!process) {
        if (report[0] >= 0) ::close(report[0]);
        --all.alive;
        child.outcome->pid = -1;
        child.outcome->cancelled = true;
        all.changed.notify_all();
        return;
    }
    child.outcome->pid = process->pid();
    child.outcome->process = std::move(process);
    child.report = report[0];
    if (child.outcome->cancelled) {
        child.outcome->process->kill();
        child.outcome->killed = Clock::now();
    }
    all.changed.notify_all();
}

// One pass, on the reaping thread, under the lock.
void pass(Children& all, std::unique_lock<std::mutex>& lock) {
    // In the order put: a question whose volumes have no child alive starts one while the bound
    // allows; one whose volumes hold a child let go that shows they do not answer is answered at
    // once.
    std::optional<Clock::time_point> nextLook;
    for (Child& child : all.outstanding) {
        Outcome& outcome = *child.outcome;
        if (outcome.pid >= 0 || outcome.cancelled || outcome.notAnswering) continue;
        if (std::exchange(child.volumeAgainAtStart, false)) {
            // The table may be read here, on this thread, never on the caller's.
            lock.unlock();
            AskedVolume volume = volumeOfPath(KeptMountTable::freshRows(), child.path);
            lock.lock();
            child.volume = std::move(volume);
            if (outcome.cancelled) continue;
        }
        const VolumeState state = stateOf(all, child.volume);
        const Clock::time_point now = Clock::now();
        if (doesNotAnswer(state, now)) {
            outcome.notAnswering = true;
            all.changed.notify_all();
            continue;
        }
        if (state.silentFrom && (!nextLook || *state.silentFrom < *nextLook))
            nextLook = state.silentFrom;
        if (state.busy) continue;
        std::optional<Clock::time_point> placeFreed;
        if (boundChildren(all, now, placeFreed) < DiskQuestion::maximumAskers) {
            start(all, lock, child);
        } else if (placeFreed && (!nextLook || *placeFreed < *nextLook)) {
            nextLook = placeFreed;
        }
    }
    if (std::erase_if(all.outstanding, endedUnstarted) > 0 || all.outstanding.empty())
        all.changed.notify_all();
    if (nextLook && (!all.timedPass || *nextLook < *all.timedPass) && soon(*nextLook, [] {
            Children& all = children();
            std::unique_lock lock(all.mutex);
            if (all.timedPass && *all.timedPass <= Clock::now()) all.timedPass.reset();
            pass(all, lock);
        }))
        all.timedPass = nextLook;
}

void passAsked() {
    Children& all = children();
    std::unique_lock lock(all.mutex);
    all.passAskedFor = false;
    pass(all, lock);
}

// At the exit of this process: every outstanding question is let go, its child killed and reaped
// once it has ended.
void endQuestions() {
    Children& all = children();
    std::unique_lock lock(all.mutex);
    for (Child& child : all.outstanding) cancel(all, *child.outcome);
    all.changed.wait_for(lock, exitGrace, [&] { return all.outstanding.empty(); });
}

// Adds a question for a pass to start; absent when no pass can run. A question about a volume
// that does not answer is answered at once, and no pass sees it.
std::shared_ptr<Outcome> add(Child child) {
    Children& all = children();
    const std::lock_guard lock(all.mutex);
    child.outcome = std::make_shared<Outcome>();
    if (doesNotAnswer(stateOf(all, child.volume), Clock::now())) {
        child.outcome->notAnswering = true;
        child.outcome->ended = true;
        return child.outcome;
    }
    if (!askForPass(all)) return nullptr;
    std::shared_ptr<Outcome> outcome = child.outcome;
    all.outstanding.push_back(std::move(child));
    return outcome;
}

}  // namespace

namespace {

// Whether the mount at `point` lies on the way to `path`: at it, or at a folder it starts with,
// component by component.
bool onTheWay(const std::string& point, const std::string& path) {
    if (point == "/") return true;
    return path.starts_with(point) && (path.size() == point.size() || path[point.size()] == '/');
}

}  // namespace

bool mayWaitForAServer(const MountedFileSystem& row) {
    static constexpr std::string_view local[] = {"ext2",  "ext3", "ext4",  "xfs",
                                                 "btrfs", "f2fs", "tmpfs", "ramfs"};
    if (row.userSpace || std::find(std::begin(local), std::end(local), row.type) == std::end(local))
        return true;
    return blockDeviceLiesInAFile(row.device);
}

AskedVolume volumeOf(const std::vector<MountedFileSystem>& rows, const std::string& path) {
    AskedVolume volume{"", "/"};
    std::vector<std::string> waiting;
    const MountedFileSystem* last = nullptr;
    for (const MountedFileSystem& row : rows) {
        if (!onTheWay(row.path, path)) continue;
        if (last && mayWaitForAServer(*last)) waiting.push_back(volumeKey(*last));
        last = &row;
    }
    if (last) volume = {volumeKey(*last), last->path, std::move(waiting)};
    return volume;
}

bool onlyLocalVolumesOnTheWay(const std::vector<MountedFileSystem>& rows, const std::string& path) {
    // Even a mount that a later one hides counts: a walk may pass through its folders first.
    return std::none_of(rows.begin(), rows.end(), [&](const MountedFileSystem& row) {
        return onTheWay(row.path, path) && mayWaitForAServer(row);
    });
}

std::shared_ptr<DiskQuestion> DiskQuestion::ask(DiskQuestionKind kind, const AskedVolume& volume,
                                                const std::string& path, const Program& program) {
    std::shared_ptr<Outcome> outcome =
        add(Child{kind, volume, path, program, !program, -1, nullptr});
    if (!outcome) return nullptr;
    return std::make_shared<DiskQuestion>(std::move(outcome));
}

std::shared_ptr<DiskQuestion> DiskQuestion::whetherVolumeLives(const AskedVolume& volume) {
    return ask(DiskQuestionKind::attributes, volume, volume.mountPoint);
}

std::optional<int> DiskQuestion::readVolumeRootWithin(const AskedVolume& volume, double seconds) {
    const auto question = ask(DiskQuestionKind::listing, volume, volume.mountPoint);
    if (!question) return std::nullopt;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(seconds));
    if (const auto answer = question->answerBy(deadline)) return answer;
    if (question->notAnswering()) return ETIMEDOUT;
    if (question->ended()) return std::nullopt;
    // Nothing of this process stays in the volume but the child, which holds no other mount.
    question->withdraw();
    return ETIMEDOUT;
}

std::shared_ptr<DiskQuestion> DiskQuestion::walkTo(const std::string& path,
                                                   const Program& program) {
    std::shared_ptr<Outcome> outcome =
        add(Child{DiskQuestionKind::walk, volumeOfPath(KeptMountTable::rows(), path), path, program,
                  !program, -1, nullptr, true});
    if (!outcome) return nullptr;
    return std::make_shared<DiskQuestion>(std::move(outcome));
}

std::shared_ptr<DiskQuestion> DiskQuestion::walkTo(const AskedVolume& volume,
                                                   const std::string& path,
                                                   const Program& program) {
    return ask(DiskQuestionKind::walk, volume, path, program);
}

DiskQuestion::~DiskQuestion() {
    Children& all = children();
    const std::lock_guard lock(all.mutex);
    if (!outcome_->ended) cancel(all, *outcome_);
}

std::optional<int> DiskQuestion::answerBy(Clock::time_point deadline) {
    Children& all = children();
    std::unique_lock lock(all.mutex);
    // A question taken back gets no answer any more: nobody waits for its child's end.
    all.changed.wait_until(lock, deadline, [&] {
        return outcome_->ended || outcome_->cancelled || outcome_->notAnswering;
    });
    return outcome_->answer;
}

bool DiskQuestion::ended() {
    Children& all = children();
    const std::lock_guard lock(all.mutex);
    return outcome_->ended || outcome_->notAnswering;
}

void DiskQuestion::withdraw() {
    Children& all = children();
    const std::lock_guard lock(all.mutex);
    if (!outcome_->ended) cancel(all, *outcome_);
}

bool DiskQuestion::notAnswering() {
    Children& all = children();
    const std::lock_guard lock(all.mutex);
    return outcome_->notAnswering;
}

pid_t DiskQuestion::child() {
    Children& all = children();
    std::unique_lock lock(all.mutex);
    all.changed.wait(lock, [&] {
        return outcome_->pid > 0 || outcome_->ended || outcome_->notAnswering ||
               (outcome_->cancelled && outcome_->pid < 0);
    });
    return outcome_->pid > 0 ? outcome_->pid : -1;
}

std::optional<DiskWalkReport> DiskQuestion::walk() {
    Children& all = children();
    const std::lock_guard lock(all.mutex);
    return outcome_->walk;
}

void DiskQuestion::withdrawVolume(const std::string& key) {
    Children& all = children();
    const std::lock_guard lock(all.mutex);
    for (Child& child : all.outstanding)
        if (child.countsAgainst(key) && !child.outcome->ended) cancel(all, *child.outcome);
}

std::size_t DiskQuestion::askersAlive() {
    Children& all = children();
    const std::lock_guard lock(all.mutex);
    return all.alive;
}

std::size_t DiskQuestion::askersAliveFor(const std::string& key) {
    Children& all = children();
    const std::lock_guard lock(all.mutex);
    std::size_t count = 0;
    for (const Child& child : all.outstanding)
        if (child.countsAgainst(key) && isAlive(*child.outcome)) ++count;
    return count;
}

std::size_t DiskQuestion::askersBound() {
    Children& all = children();
    const std::lock_guard lock(all.mutex);
    std::optional<Clock::time_point> ignored;
    return boundChildren(all, Clock::now(), ignored);
}

}  // namespace drivlet::platform
